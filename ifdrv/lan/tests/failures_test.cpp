// RPC failures, replies the driver must not trust, and a server that goes.
#include <cstring>
#include <functional>

#include "lan_fixture.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

using namespace lantest;
using kdsim::LanGateway;

TEST_F(Lan, RpcFailuresMapToErrorsWithTheRunTimesLine) {
    struct Case {
        const char *what;
        void (*fault)(LanGateway &);
        int error;
    } cases[] = {
        {"procedure unavailable", [](LanGateway &g) { g.unavailable(LanGateway::kRead); }, I_ERR_NOTIMPL},
        {"broken connection", [](LanGateway &g) { g.drop_connection_on(LanGateway::kRead); }, I_ERR_NOCONN},
        {"undecodable reply", [](LanGateway &g) { g.garbage_reply_on(LanGateway::kRead); }, I_ERR_DATA},
        {"other", [](LanGateway &g) { g.deny_on(LanGateway::kRead); }, I_ERR_IO},
    };
    for (const auto &c : cases) {
        INST id = open_device();
        ASSERT_NE(id, 0) << c.what;
        c.fault(*gw);
        size_t before = log().size();
        char buf[8];
        int reason = 0;
        uint32_t n = 0;
        EXPECT_EQ(irecv(id, buf, sizeof buf, &reason, &n), c.error) << c.what;
        EXPECT_EQ(n, 0u);
        std::string line = "ilan<> Error " + std::to_string(c.error) + ", lan_read_1: RPC: ";
        EXPECT_NE(log().substr(before).find(line), std::string::npos) << c.what << ": " << log().substr(before);
        gw->unavailable(0);
        gw->drop_connection_on(0);
        gw->garbage_reply_on(0);
        gw->deny_on(0);
        EXPECT_EQ(iclose(id), 0);  // the host's channels go with its last session
    }

    // A LAN timeout of 0 s takes only a reply that is there at once: with
    // a server that takes its time, a read fails with the line, a write
    // silently, and the global mutex is free afterwards.
    INST intf = iopen("lan");
    INST id = open_device();
    gw->slow_replies(100);
    int32_t one_ms = 1;
    ASSERT_EQ(icmd(intf, 0x60000, 4, 4, &one_ms), 0);
    size_t before = log().size();
    uint32_t n = 0;
    EXPECT_EQ(isend(id, "*CLS\n", 5, 1, &n), I_ERR_TIMEOUT);
    EXPECT_EQ(log().substr(before).find("ilan<>"), std::string::npos);
    char buf[8];
    int reason = 0;
    EXPECT_EQ(irecv(id, buf, sizeof buf, &reason, &n), I_ERR_TIMEOUT);
    EXPECT_NE(log().substr(before).find("ilan<> Error 15, lan_read_1: RPC: "), std::string::npos);
    int32_t v = 0;
    EXPECT_EQ(icmd(intf, 0x60001, 4, 4, &v), 0);
    EXPECT_EQ(v, 1);
}

TEST_F(Lan, AReadReplyLargerThanTheRoomIsRefusedAndCopiesNothing) {
    INST id = open_device();
    ASSERT_NE(id, 0);
    uint32_t n = 0;
    ASSERT_EQ(isend(id, "*IDN?\n", 6, 1, &n), 0);
    gw->oversize_reads(100);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    int reason = -1;
    EXPECT_EQ(irecv(id, buf, sizeof buf, &reason, &n), I_ERR_NORSRC);
    EXPECT_EQ(n, 0u);
    for (char ch : buf) EXPECT_EQ(ch, '#');
    EXPECT_NE(log().find("ilan<> Error 9, returned buffer larger than buflen"), std::string::npos);
    // The channel stays usable.
    gw->oversize_reads(0);
    ASSERT_EQ(idevclr(id), 0);  // the rest of the cut reply goes
    char idn[64] = {};
    EXPECT_EQ(iqueryf(id, "*IDN?\n", "%63t", idn), 0);
    EXPECT_STREQ(idn, "KDIO,SIM-GATEWAY,0,1.0\n");
}

TEST_F(Lan, AChunkTakenWithNoBytesEndsTheWrite) {
    gw->set_max_recv_size(4);
    INST id = open_device();
    ASSERT_NE(id, 0);
    gw->writes_take_nothing(true);
    uint32_t n = 99;
    EXPECT_EQ(isend(id, "0123456789", 10, 1, &n), I_ERR_IO);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(count(LanGateway::kWrite), 1u);
    // One write within the maximum reports what the server took.
    EXPECT_EQ(isend(id, "012", 3, 1, &n), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(Lan, AServerThatGoesAwayFailsTheNextCallAndCloseStillSucceeds) {
    INST id = open_device();
    ASSERT_NE(id, 0);
    gw->stop();
    uint32_t n = 0;
    EXPECT_EQ(isend(id, "*IDN?\n", 6, 1, &n), I_ERR_NOCONN);
    char buf[8];
    int reason = 0;
    EXPECT_EQ(irecv(id, buf, sizeof buf, &reason, &n), I_ERR_NOCONN);
    EXPECT_EQ(iclose(id), 0);
    // A new open finds no server.
    icauseerr(0, 0, 0);
    EXPECT_EQ(iopen(kDevice), 0);
    EXPECT_EQ(igeterrno(), I_ERR_BADADDR);
    EXPECT_NE(log().find("core connect failed"), std::string::npos);
}

// An abort that the server never answers, on its own thread, and a close
// of the same session meanwhile (a driver must cope with close while a
// late call still runs): close ends the abort's call and frees the host
// record only after it has left.
TEST_F(Lan, ACloseDuringAnUnansweredAbortEndsItAndFreesTheRecordAfterIt) {
    vorba_table t{};
    vorba_info info{};
    HMODULE m = load_driver(t, info);
    ASSERT_NE(m, nullptr);
    void *s = open_direct(t, info);
    ASSERT_NE(s, nullptr);
    gw->silent_on(LanGateway::kAbort);
    // One entry on a thread of its own; done is set when it has returned.
    struct Call {
        std::function<int()> run;
        int result = 0;
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = nullptr;
        void start() {
            thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
                auto *c = static_cast<Call *>(p);
                c->result = c->run();
                SetEvent(c->done);
                return 0;
            }, this, 0, nullptr);
        }
        ~Call() {
            if (thread) WaitForSingleObject(thread, INFINITE), CloseHandle(thread);
            CloseHandle(done);
        }
    };
    Call abort{[&] { return t.abort(s); }}, close{[&] { return t.close(s); }};
    abort.start();
    ASSERT_NE(abort.thread, nullptr);
    // The server has the abort before close begins.
    for (int i = 0; i < 10000 && count(LanGateway::kAbort) == 0; ++i) Sleep(1);
    ASSERT_EQ(count(LanGateway::kAbort), 1u);
    close.start();
    ASSERT_NE(close.thread, nullptr);
    // Both end within 10 s, not after the channel's 25 s.
    EXPECT_EQ(WaitForSingleObject(abort.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(close.done, 10000), WAIT_OBJECT_0);
    WaitForSingleObject(close.done, INFINITE);
    EXPECT_NE(abort.result, 0);
    EXPECT_EQ(close.result, 0);
    FreeLibrary(m);
}
