// Service requests and interrupts behind the gateway reaching the
// handlers through the driver's callback service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lan_fixture.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

using namespace lantest;

namespace {

// What the handlers saw; each run also sets ran.
std::atomic<int> srq_runs{0}, intr_runs{0};
std::atomic<INST> last_id{0};
std::atomic<int32_t> last_reason{0}, last_value{0};
HANDLE ran = CreateEventA(nullptr, FALSE, FALSE, nullptr);

void on_srq(INST id) {
    last_id = id;
    ++srq_runs;
    SetEvent(ran);
}

void on_intr(INST id, int32_t reason, int32_t value) {
    last_id = id;
    last_reason = reason;
    last_value = value;
    ++intr_runs;
    SetEvent(ran);
}

// Waits until the handlers ran n times in all.  Bounded: a handler that
// never runs fails the test instead of hanging it.
bool runs_reach(int n) {
    while (srq_runs + intr_runs < n)
        if (WaitForSingleObject(ran, 10000) != WAIT_OBJECT_0) return false;
    return true;
}

void send(INST id, const char *text) {
    uint32_t n = 0;
    ASSERT_EQ(isend(id, text, static_cast<uint32_t>(std::strlen(text)), 1, &n), 0) << text;
}

// Reads the reply a query queued, so the request for service falls and
// the next reply raises it again.
void take_reply(INST id) {
    char buf[128];
    int reason = 0;
    uint32_t n = 0;
    ASSERT_EQ(irecv(id, buf, sizeof buf, &reason, &n), 0);
}

// Makes the instrument behind id ask for service once: *SRE 16 was sent,
// a query queues its reply.
void raise_srq(INST id) { send(id, "*IDN?\n"); }

}  // namespace

TEST_F(Lan, AServiceRequestRunsTheSessionsHandlerOnceAndWaitsWhileDeliveryIsHeld) {
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    EXPECT_EQ(count(kdsim::LanGateway::kSetCallback), 1u);
    send(dev, "*SRE 16\n");
    raise_srq(dev);
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(last_id, dev);
    take_reply(dev);

    ASSERT_EQ(iholdintr(), 0);
    raise_srq(dev);
    take_reply(dev);  // the callback was sent before this reply
    EXPECT_EQ(srq_runs, 1);
    ASSERT_EQ(ireleaseintr(), 0);
    ASSERT_TRUE(runs_reach(2));

    ASSERT_EQ(ionsrq(dev, nullptr), 0);
    EXPECT_EQ(count(kdsim::LanGateway::kSetCallback), 2u);  // disabled again
    EXPECT_EQ(iclose(dev), 0);
}

TEST_F(Lan, CallbacksWithABadHandleCallNothingAndWriteTheirLines) {
    struct Case {
        int32_t handle_bytes;
        bool wrong;
        const char *line;
    } cases[] = {{3, false, "ilan<> Error, server returned invalid handle with SRQ\n"},
                 {-1, true, "ilan<> Error 4, bad ID\n"}};
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    send(dev, "*SRE 16\n");
    int runs = 0;
    for (const auto &c : cases) {
        gw->callback_handle_bytes(c.handle_bytes);
        gw->callback_wrong_handle(c.wrong);
        raise_srq(dev);
        take_reply(dev);
        gw->callback_handle_bytes(-1);
        gw->callback_wrong_handle(false);
        raise_srq(dev);  // a good one after it: the bad one was served first
        ASSERT_TRUE(runs_reach(++runs));
        take_reply(dev);
        EXPECT_EQ(srq_runs, runs) << c.line;
        EXPECT_NE(log().find(c.line), std::string::npos) << c.line;
    }
    EXPECT_EQ(iclose(dev), 0);
}

TEST_F(Lan, TwoCallbacksInARowRunTheHandlerTwice) {
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    send(dev, "*SRE 16\n");
    gw->callbacks_twice(true);
    raise_srq(dev);
    ASSERT_TRUE(runs_reach(2));
    EXPECT_EQ(iclose(dev), 0);
}

TEST_F(Lan, InterruptCallbacksCarryTheReasonAndValue) {
    INST dev = open_device();
    ASSERT_EQ(ionintr(dev, on_intr), 0);
    ASSERT_EQ(isetintr(dev, 5, 0x30), 0);
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(intr_runs, 1);
    EXPECT_EQ(last_id, dev);
    EXPECT_EQ(last_reason, 5);
    EXPECT_EQ(last_value, 0x30);
    EXPECT_EQ(iclose(dev), 0);
}

TEST_F(Lan, AnInterfaceSrqHandlerHearsTheLanDevicesThroughOneConnectionPerHost) {
    auto srq_connections = [&] {
        size_t n = 0;
        for (const auto &c : gw->calls()) n += c.proc == kdsim::LanGateway::kConnect && c.size == 0;
        return n;
    };
    for (bool handler_first : {true, false}) {
        SCOPED_TRACE(handler_first ? "handler before the device" : "handler after the device");
        gw->clear_calls();
        INST intf = iopen("lan");
        ASSERT_NE(intf, 0);
        if (handler_first) {
            ASSERT_EQ(ionsrq(intf, on_srq), 0);
        }
        INST dev = open_device(kLanDevice);
        INST dev2 = open_device("lan[localhost]:lan_inst0");
        INST gpib = open_device();  // a device behind the gateway counts for nothing
        if (!handler_first) {
            ASSERT_EQ(ionsrq(intf, on_srq), 0);
        }
        EXPECT_EQ(srq_connections(), 1u);

        const int before = srq_runs;
        send(dev, "*SRE 16\n");
        raise_srq(dev);
        ASSERT_TRUE(runs_reach(before + 1));
        EXPECT_EQ(last_id, intf);
        take_reply(dev);

        const size_t disconnects = count(kdsim::LanGateway::kDisconnect);
        ASSERT_EQ(ionsrq(intf, nullptr), 0);  // the connection goes with the handler
        EXPECT_EQ(count(kdsim::LanGateway::kDisconnect), disconnects + 1);
        for (INST id : {dev, dev2, gpib, intf}) EXPECT_EQ(iclose(id), 0);
    }
}

TEST_F(Lan, TheLastLanDeviceSessionTakesTheInterfaceSrqConnectionAlong) {
    INST intf = iopen("lan");
    ASSERT_NE(intf, 0);
    ASSERT_EQ(ionsrq(intf, on_srq), 0);
    INST dev = open_device(kLanDevice);
    const size_t disconnects = count(kdsim::LanGateway::kDisconnect);
    EXPECT_EQ(iclose(dev), 0);
    EXPECT_EQ(count(kdsim::LanGateway::kDisconnect), disconnects + 2);  // the device's and the connection's link
    EXPECT_EQ(ionsrq(intf, nullptr), 0);  // no host with LAN devices: nothing to remove
    EXPECT_EQ(iclose(intf), 0);
}

// A removal of the LAN interface session's handler that the server
// refuses leaves the handler, still counted: removed again later, it does
// not take the callbacks of the other sessions along.
TEST_F(Lan, AFailedRemovalOfTheInterfaceSrqHandlerKeepsTheOtherSessionsCallbacks) {
    INST intf = iopen("lan");
    ASSERT_NE(intf, 0);
    ASSERT_EQ(ionsrq(intf, on_srq), 0);
    INST lan_dev = open_device(kLanDevice);  // the interface SRQ connection
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    gw->unavailable(kdsim::LanGateway::kSetCallback);
    EXPECT_NE(ionsrq(intf, nullptr), 0);
    gw->unavailable(0);
    EXPECT_EQ(ionsrq(intf, nullptr), 0);
    const int runs = srq_runs;
    send(dev, "*SRE 16\n");
    raise_srq(dev);
    ASSERT_TRUE(runs_reach(runs + 1));
    EXPECT_EQ(last_id, dev);
    for (INST id : {dev, lan_dev, intf}) EXPECT_EQ(iclose(id), 0);
}

TEST_F(Lan, AnOpenWhoseInterfaceSrqConnectionFailsGivesBackItsHostRecord) {
    INST intf = iopen("lan");
    ASSERT_NE(intf, 0);
    ASSERT_EQ(ionsrq(intf, on_srq), 0);
    gw->unavailable(kdsim::LanGateway::kSetCallback);
    EXPECT_EQ(iopen(kLanDevice), 0);
    EXPECT_EQ(igeterrno(), I_ERR_NOTIMPL);
    EXPECT_NE(log().find("lan_add_intf_srq_conns_for_device() failed"), std::string::npos);
    EXPECT_EQ(count(kdsim::LanGateway::kDisconnect), 2u);  // the device's link and the connection's
    gw->unavailable(0);
    // No session uses the host any more: the next open connects anew and
    // makes the interface SRQ connection.
    INST dev = open_device(kLanDevice);
    ASSERT_NE(dev, 0);
    EXPECT_EQ(gw->core_connections(), 2u);
    for (INST id : {dev, intf}) EXPECT_EQ(iclose(id), 0);
}

TEST_F(Lan, TheCallbackServiceListensOnTheConnectionsAddressAndServesOnlyItsHosts) {
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    const auto where = gw->callback_address();
    EXPECT_EQ(where.address, INADDR_LOOPBACK);
    ASSERT_NE(where.port, 0);

    // Not on every interface: 127.0.0.2 is not listened on.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(where.port);
    a.sin_addr.s_addr = htonl(0x7F000002);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(fd);

    // A callback from an address no host record has is refused; the next
    // one from the server's address is served.
    send(dev, "*SRE 16\n");
    gw->callback_source(0x7F000002);
    raise_srq(dev);
    take_reply(dev);
    gw->callback_source(0);
    raise_srq(dev);
    ASSERT_TRUE(runs_reach(1));
    EXPECT_EQ(srq_runs, 1);
    EXPECT_EQ(iclose(dev), 0);
}

// A handler that runs on the driver's callback thread and stays until
// close has begun (the driver withdraws its enable function there).
struct Seen {
    std::atomic<DWORD> thread{0};
    std::atomic<bool> finished{false}, saw_close_return{false}, close_returned{false};
    HANDLE ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE closing = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};
Seen seen;

TEST_F(Lan, TheDriverRunsTheHandlerOnItsCallbackThreadAndCloseWaitsForIt) {
    vorba_table t{};
    vorba_info info{};
    HMODULE m = load_driver(t, info);
    ASSERT_NE(m, nullptr);
    const vorba_tovlinfo tovl = {[](vorba_intr_enable_fn fn, int on) {
                                     fn(on);
                                     if (!on) SetEvent(seen.closing);
                                 },
                                 [](int *s) { *s = 1; }, nullptr};
    t.tovlinfo(&tovl);
    void *s = open_direct(t, info);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(t.install_srq(s, [](void *) {
        seen.thread = GetCurrentThreadId();
        SetEvent(seen.ran);
        WaitForSingleObject(seen.closing, 10000);
        seen.saw_close_return = seen.close_returned.load();
        seen.finished = true;
    }, nullptr), 0);
    uint32_t n = 0;
    ASSERT_EQ(t.write(s, VORBA_FLAG_END, 2000, "*SRE 16\n", 8, &n), 0);
    ASSERT_EQ(t.write(s, VORBA_FLAG_END, 2000, "*IDN?\n", 6, &n), 0);
    ASSERT_EQ(WaitForSingleObject(seen.ran, 10000), WAIT_OBJECT_0);
    EXPECT_NE(seen.thread, 0u);
    EXPECT_NE(seen.thread, GetCurrentThreadId());
    // close returns only once the running handler has ended.
    EXPECT_EQ(t.close(s), 0);
    seen.close_returned = true;
    EXPECT_TRUE(seen.finished);
    EXPECT_FALSE(seen.saw_close_return);
    FreeLibrary(m);
}

namespace {

// One call of the callback program sent by hand to the driver's callback
// service from 127.0.0.1: procedure proc with the handle's claimed length,
// the bytes that follow it (zeros) and nothing more.  Returns the reply's
// accept status, or -1 when no reply came within 10 s.
// A connection to the driver's callback service from 127.0.0.1 whose
// receives wait at most seconds; -1 when none can be made.
int connect_to_service(uint16_t port, time_t seconds) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit = {seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t raw_callback(uint16_t port, uint32_t proc, uint32_t claimed, uint32_t sent) {
    std::vector<uint32_t> words = {0x51000001u, 0, 2, 0x607AE, 1, proc, 0, 0, 0, 0, claimed};
    words.resize(words.size() + (sent + 3) / 4, 0);
    for (uint32_t &w : words) w = htonl(w);
    const uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(words.size() * 4));
    int fd = connect_to_service(port, 10);
    if (fd < 0) return -1;
    uint32_t reply[7] = {};  // record mark, xid, REPLY, MSG_ACCEPTED, verifier, accept status
    size_t got = 0;
    if (::send(fd, &mark, 4, MSG_NOSIGNAL) == 4 &&
        ::send(fd, words.data(), words.size() * 4, MSG_NOSIGNAL) == static_cast<ssize_t>(words.size() * 4)) {
        while (got < sizeof reply) {
            ssize_t n = ::recv(fd, reinterpret_cast<char *>(reply) + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return got == sizeof reply ? static_cast<int32_t>(ntohl(reply[6])) : -1;
}

}  // namespace

// Calls the driver cannot decode are answered as garbage and call
// nothing; what was decoded of them is released, and a handle longer than
// any the driver sends is refused before anything is allocated for it.
TEST_F(Lan, CallbacksThatCannotBeDecodedAreRefusedAndLoseNothing) {
    constexpr int32_t kGarbageArgs = 4;
    struct Case {
        const char *what;
        uint32_t proc, claimed, sent;
    } cases[] = {{"an interrupt without its reason and value", 31, 4, 4},
                 {"a service request with a 1000-byte handle", 30, 1000, 1000}};
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    const uint16_t port = gw->callback_address().port;
    ASSERT_NE(port, 0);
    const int runs = srq_runs + intr_runs;
    const size_t logged = log().size();
    for (const auto &c : cases) EXPECT_EQ(raw_callback(port, c.proc, c.claimed, c.sent), kGarbageArgs) << c.what;
    EXPECT_EQ(srq_runs + intr_runs, runs);
    EXPECT_EQ(log().find("invalid handle", logged), std::string::npos);
    // The service goes on.
    send(dev, "*SRE 16\n");
    raise_srq(dev);
    ASSERT_TRUE(runs_reach(runs + 1));
    EXPECT_EQ(iclose(dev), 0);
}

namespace {

// A connection to the driver's callback service from 127.0.0.1 that
// sends the bytes given and nothing more; -1 when none can be made.
int peer_sending(uint16_t port, const std::vector<uint8_t> &bytes) {
    int fd = connect_to_service(port, 20);
    if (fd < 0) return -1;
    if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the driver closed the connection (within the socket's 20 s).
bool closed_by_driver(int fd) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    ::close(fd);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace

// A peer that sends part of a record, or nothing, holds the callback
// thread for nothing: service requests go on arriving at once, and the
// driver closes such connections after its record limit.
TEST_F(Lan, APeerThatSendsPartOfARecordOrNothingHoldsNothingAndIsClosed) {
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    const uint16_t port = gw->callback_address().port;
    ASSERT_NE(port, 0);
    // A record mark that promises 100 bytes, and 10 of them.
    std::vector<uint8_t> partial = {0x80, 0, 0, 100};
    partial.resize(14, 0);
    int cut = peer_sending(port, partial);
    int silent = peer_sending(port, {});
    ASSERT_GE(cut, 0);
    ASSERT_GE(silent, 0);
    send(dev, "*SRE 16\n");
    for (int i = 1; i <= 3; ++i) {
        raise_srq(dev);
        ASSERT_TRUE(runs_reach(i));
        take_reply(dev);
    }
    EXPECT_TRUE(closed_by_driver(cut));
    EXPECT_TRUE(closed_by_driver(silent));
    EXPECT_EQ(iclose(dev), 0);
}

// Descriptors above the select() limit are served: the callback service
// made while every lower descriptor is taken still hears service requests.
TEST_F(Lan, CallbacksOnDescriptorsAboveTheSelectLimitAreServed) {
    rlimit fds = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &fds), 0);
    if (fds.rlim_cur < FD_SETSIZE + 64 && fds.rlim_max >= FD_SETSIZE + 64) {
        fds.rlim_cur = FD_SETSIZE + 64;
        setrlimit(RLIMIT_NOFILE, &fds);
        getrlimit(RLIMIT_NOFILE, &fds);
    }
    if (fds.rlim_cur < FD_SETSIZE + 64) GTEST_SKIP() << "no descriptors above " << FD_SETSIZE << " to be had";
    std::vector<int> taken;
    for (int fd = ::dup(0); fd >= 0 && fd < FD_SETSIZE; fd = ::dup(0)) taken.push_back(fd);
    INST dev = open_device();
    ASSERT_EQ(ionsrq(dev, on_srq), 0);
    send(dev, "*SRE 16\n");
    raise_srq(dev);
    EXPECT_TRUE(runs_reach(1));
    EXPECT_EQ(iclose(dev), 0);
    for (int fd : taken) ::close(fd);
}
