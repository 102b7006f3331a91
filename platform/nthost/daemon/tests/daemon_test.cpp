// The kernel host daemon through the device client: each case installs the
// service (the test host, test_host.cpp) and the test driver ktest32.sys as
// a boot driver; the first open starts the host.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "eventually.h"
#include "ktest_ioctl.h"
#include "peer_check.h"
#include "test_host.h"
#include "kernel_support.h"
#include "test_root.h"
#include "winhost/device.h"
#include "winhost/device_wire_io.h"
#include "winhost/logs.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/service.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace {

constexpr char kService[] = "kdkernelhost";
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusAlerted = 0x101;
constexpr int32_t kStatusInvalidParameter = static_cast<int32_t>(0xC000000Du);
constexpr int32_t kStatusInvalidDeviceRequest = static_cast<int32_t>(0xC0000010u);
constexpr int32_t kStatusCancelled = static_cast<int32_t>(0xC0000120u);
// Bounds of waits that end by themselves when all is well.
constexpr DWORD kBoundMs = 10000;

void set_dword(HKEY k, const char *name, DWORD v) {
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v), ERROR_SUCCESS);
}

HANDLE open_device(const char *name, DWORD flags = 0) {
    std::string path = std::string("\\\\.\\") + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

DWORD host_pid() { return kdio::test::kernel_host_pid(); }

// Opens the device, trying again while the host has not yet let another
// handle go (it does so as soon as it sees that handle's end).
HANDLE open_when_free(const char *name) {
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD err = 0;
    kdio::test::eventually([&] {
        h = open_device(name);
        err = GetLastError();
        return h != INVALID_HANDLE_VALUE || err != ERROR_ACCESS_DENIED;
    });
    SetLastError(err);
    return h;
}

// A request left pending on an overlapped handle.
struct Pending {
    OVERLAPPED ov{};
    ULONG out = 0;
    Pending() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Pending() { CloseHandle(ov.hEvent); }
    bool start(HANDLE h, DWORD code, const void *in = nullptr, DWORD in_length = 0) {
        return !DeviceIoControl(h, code, const_cast<void *>(in), in_length, &out, sizeof out, nullptr, &ov) &&
               GetLastError() == ERROR_IO_PENDING;
    }
    bool ended(DWORD ms) { return WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0; }
};

class Daemon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kdh_service_install(kService, "Kernel host", KDK_TEST_HOST, SERVICE_DEMAND_START), ERROR_SUCCESS);
        ASSERT_EQ(kdh_make_dirs("C:\\WINDOWS\\SYSTEM32\\DRIVERS"), 0);
        char dir[PATH_MAX];
        ASSERT_EQ(kdh_host_path("C:\\WINDOWS\\SYSTEM32\\DRIVERS", dir, sizeof dir), 0);
        std::filesystem::create_symlink(KTEST32_SYS, std::string(dir) + "/ktest32.sys");
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ktest32", &k),
                  ERROR_SUCCESS);
        set_dword(k, "Type", 1);
        set_dword(k, "Start", SERVICE_SYSTEM_START);
        set_dword(k, "ErrorControl", SERVICE_ERROR_NORMAL);
        RegCloseKey(k);
    }
};

int run_program(const char *arg) {
    const char *argv[] = {"kdkernelhost", arg, nullptr};
    DWORD code = 0;
    if (kdh_start_process(KDKERNELHOST, argv, KDH_PROCESS_WAIT, nullptr, &code) != 0) return -1;
    return static_cast<int>(code);
}

TEST_F(Daemon, AnOpenStartsTheHostWhichServesRequests) {
    EXPECT_EQ(run_program("--status"), 1);
    HANDLE h = open_device("ktest000");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_NE(host_pid(), 0u);
    EXPECT_EQ(run_program("--status"), 0);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    char out[8] = {};
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_KTEST_ECHO, const_cast<char *>("abc"), 3, out, sizeof out, &n, nullptr));
    EXPECT_EQ(std::string(out, n), "abc");
    ULONG done = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_KTEST_PEND_DPC, nullptr, 0, &done, sizeof done, &n, nullptr));
    EXPECT_EQ(done, 0x600Du);  // completed later, from a DPC

    // Exclusive: a second open is refused until the first handle is closed.
    const struct {
        const char *name;
        DWORD err;
    } refused[] = {{"ktest000", ERROR_ACCESS_DENIED}, {"nosuch", ERROR_FILE_NOT_FOUND}};
    for (const auto &r : refused) {
        EXPECT_EQ(open_device(r.name), INVALID_HANDLE_VALUE) << r.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(r.err)) << r.name;
    }
    ASSERT_TRUE(CloseHandle(h));
    h = open_when_free("ktest000");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);

    EXPECT_EQ(run_program("--stop"), 0);
    EXPECT_EQ(run_program("--status"), 1);
    EXPECT_EQ(run_program("--stop"), 0);  // not running: nothing to do
}

struct Racer {
    int gate;   // read end: the start signal
    int index;  // which device
};

int race_to_open(void *arg) {
    auto *r = static_cast<Racer *>(arg);
    char c;
    if (::read(r->gate, &c, 1) != 1) return 2;
    std::string name = "ktest00" + std::to_string(r->index);
    HANDLE h = open_device(name.c_str());
    // The exit code tells a failed open's error.
    if (h == INVALID_HANDLE_VALUE) return 10 + static_cast<int>(GetLastError() % 200);
    DWORD n = 0;
    return WriteFile(h, "x", 1, &n, nullptr) && n == 1 ? 0 : 3;
}

TEST_F(Daemon, RacingOpensStartOneHost) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    int pids[4];
    Racer racers[4];
    for (int i = 0; i < 4; ++i) {
        racers[i] = Racer{gate[0], i};
        pids[i] = kdio::test::spawn(race_to_open, &racers[i]);
    }
    ASSERT_EQ(::write(gate[1], "gggg", 4), 4);  // all at once
    for (int pid : pids) EXPECT_EQ(kdio::test::wait_child(pid), 0);  // 10 + error % 200: the open failed
    ::close(gate[0]);
    ::close(gate[1]);
    const DWORD pid = host_pid();
    EXPECT_NE(pid, 0u);
    // Served by the one host there is, once it has seen the end of the
    // racer's handle (the racer's exit does not wait for that).
    HANDLE h = open_when_free("ktest000");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(host_pid(), pid);
    CloseHandle(h);
    // A host that finds the root served ends cleanly, its kernel stopped.
    const char *argv[] = {KDK_TEST_HOST, kService, nullptr};
    DWORD code = 0;
    ASSERT_EQ(kdh_start_process(KDK_TEST_HOST, argv, KDH_PROCESS_WAIT, nullptr, &code), 0);
    EXPECT_EQ(code, 1u);
}

TEST_F(Daemon, OverlappedRequestsEndByCompletionCancelOrClose) {
    HANDLE h = open_device("ktest000", FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    // Overlapped handles need an OVERLAPPED.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_KTEST_ECHO, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    Pending cancelled, dpc, alerted;
    ASSERT_TRUE(cancelled.start(h, IOCTL_KTEST_PEND_CANCEL));
    ULONG forever = INFINITE;
    ASSERT_TRUE(alerted.start(h, IOCTL_KTEST_WAIT, &forever, sizeof forever));
    ASSERT_TRUE(dpc.start(h, IOCTL_KTEST_PEND_DPC));  // several in flight on one handle
    ASSERT_TRUE(GetOverlappedResult(h, &dpc.ov, &n, TRUE));
    EXPECT_EQ(dpc.out, 0x600Du);
    EXPECT_FALSE(GetOverlappedResult(h, &cancelled.ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    ASSERT_TRUE(CancelIo(h));
    ASSERT_TRUE(cancelled.ended(kBoundMs));
    EXPECT_FALSE(GetOverlappedResult(h, &cancelled.ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    ASSERT_TRUE(alerted.ended(kBoundMs));
    EXPECT_EQ(static_cast<int32_t>(alerted.ov.Internal), kStatusAlerted);  // the running wait was alerted
    EXPECT_FALSE(GetOverlappedResult(h, &cancelled.ov, &n, FALSE));  // seen already
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    ktest_stats stats{};
    Pending st;
    ASSERT_TRUE(!DeviceIoControl(h, IOCTL_KTEST_STATS, nullptr, 0, &stats, sizeof stats, nullptr, &st.ov) &&
                GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(h, &st.ov, &n, TRUE));
    EXPECT_EQ(stats.cancels, 1u);

    // Closing the handle cancels what it left pending.
    Pending left;
    ASSERT_TRUE(left.start(h, IOCTL_KTEST_PEND_CANCEL));
    ASSERT_TRUE(CloseHandle(h));
    ASSERT_TRUE(left.ended(kBoundMs));
    EXPECT_EQ(static_cast<int32_t>(left.ov.Internal), kStatusCancelled);
}

// A request sent right behind one that stays pending runs at once, also
// when both reach a connection whose one worker has just gone idle.
TEST_F(Daemon, ARequestBehindAPendingOneOfItsHandleIsServed) {
    for (int turn = 0; turn < 40; ++turn) {
        HANDLE h = open_device("ktest000", FILE_FLAG_OVERLAPPED);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        Pending first, parked, echo;
        ASSERT_TRUE(first.start(h, IOCTL_KTEST_ECHO));  // the connection's one worker, idle again after it
        ASSERT_TRUE(first.ended(kBoundMs));
        ASSERT_TRUE(parked.start(h, IOCTL_KTEST_PEND_CANCEL));
        ASSERT_TRUE(echo.start(h, IOCTL_KTEST_ECHO));
        ASSERT_TRUE(echo.ended(kBoundMs)) << "turn " << turn;
        ASSERT_TRUE(CloseHandle(h));  // cancels the parked one
        ASSERT_TRUE(parked.ended(kBoundMs));
    }
}

int hold_device(void *arg) {
    int fd = *static_cast<int *>(arg);
    HANDLE h = open_device("ktest000", FILE_FLAG_OVERLAPPED);
    if (h == INVALID_HANDLE_VALUE) return 1;
    Pending p;
    if (!p.start(h, IOCTL_KTEST_PEND_CANCEL)) return 2;
    // Pending on the client's side says the daemon took the request, not
    // that the driver has it yet: wait until the driver counts it.
    HANDLE other = open_device("ktest001");
    if (other == INVALID_HANDLE_VALUE) return 4;
    bool failed = false;
    const bool pended = kdio::test::eventually([&] {
        ktest_stats stats{};
        DWORD n = 0;
        failed = !DeviceIoControl(other, IOCTL_KTEST_STATS, nullptr, 0, &stats, sizeof stats, &n, nullptr);
        return failed || stats.pended >= 1;
    });
    if (failed) return 5;
    if (!pended) return 6;
    CloseHandle(other);
    char c = 'x';
    if (::write(fd, &c, 1) != 1) return 3;
    ::read(fd, &c, 1);  // until killed
    return 0;
}

TEST_F(Daemon, AKilledClientFreesItsDeviceForAnotherProcess) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int pid = kdio::test::spawn(hold_device, &sv[1]);
    char c = 0;
    ASSERT_EQ(::read(sv[0], &c, 1), 1);  // the child holds the device with a request pending
    EXPECT_EQ(open_device("ktest000"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(kdio::test::wait_child(pid), 128 + SIGKILL);
    ::close(sv[0]);
    ::close(sv[1]);
    HANDLE h = open_when_free("ktest000");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    ktest_stats stats{};
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_KTEST_STATS, nullptr, 0, &stats, sizeof stats, &n, nullptr));
    EXPECT_EQ(stats.cancels, 1u);  // the dead client's request was cancelled
    CloseHandle(h);
}

TEST_F(Daemon, AKilledHostEndsWaitsAtOnceAndTheNextOpenStartsAnother) {
    HANDLE h = open_device("ktest000", FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE s = open_device("ktest001");
    ASSERT_NE(s, INVALID_HANDLE_VALUE) << GetLastError();
    Pending p;
    ASSERT_TRUE(p.start(h, IOCTL_KTEST_PEND_CANCEL));
    std::atomic<DWORD> sync_err{0};
    std::atomic<bool> sync_started{false};
    std::thread waiter([&] {
        ULONG forever = INFINITE, out = 0;
        DWORD n = 0;
        sync_started = true;
        BOOL ok = DeviceIoControl(s, IOCTL_KTEST_WAIT, &forever, sizeof forever, &out, sizeof out, &n, nullptr);
        sync_err = ok ? 0 : GetLastError();
    });
    const DWORD pid = host_pid();
    ASSERT_NE(pid, 0u);
    kdio::test::eventually([&] { return sync_started.load(); });
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // Within 1 s of the host clock.
    EXPECT_TRUE(p.ended(1000));
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &p.ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    waiter.join();
    EXPECT_EQ(sync_err.load(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    char buf[4];
    EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, nullptr));  // later calls too
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
    CloseHandle(s);

    HANDLE again = open_device("ktest000");
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_NE(host_pid(), pid);
    CloseHandle(again);
}

TEST_F(Daemon, ADemandStartDriverLoadsByItsImagePathAndUnloadsInTheHost) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ktest32", 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    set_dword(k, "Start", SERVICE_DEMAND_START);
    RegCloseKey(k);
    // Two more services of the same file: by ImagePath (no DRIVERS\kdemand.sys
    // is there), and one whose ImagePath is outside the drivers folder.
    const struct {
        const char *name, *image;
    } services[] = {{"kdemand", "System32\\DRIVERS\\ktest32.sys"}, {"koutside", "C:\\KDIO\\bin\\ktest32.sys"}};
    for (const auto &sv : services) {
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string("SYSTEM\\CurrentControlSet\\Services\\") + sv.name).c_str(),
                                &k),
                  ERROR_SUCCESS);
        set_dword(k, "Type", 1);
        set_dword(k, "Start", SERVICE_DEMAND_START);
        ASSERT_EQ(RegSetValueExA(k, "ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE *>(sv.image),
                                 static_cast<DWORD>(std::strlen(sv.image) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    auto driver_state = [](const char *service, DWORD *pid = nullptr) {
        DWORD state = 0;
        EXPECT_EQ(kdh_service_status(service, &state, pid), ERROR_SUCCESS);
        return state;
    };
    EXPECT_EQ(kdh_service_stop("kdemand", kBoundMs), ERROR_SERVICE_NOT_ACTIVE);  // no host, nothing started
    EXPECT_EQ(host_pid(), 0u);
    EXPECT_EQ(driver_state("kdemand"), static_cast<DWORD>(SERVICE_STOPPED));
    ASSERT_EQ(kdh_service_start("kdemand", kBoundMs), ERROR_SUCCESS);  // starts the host too
    EXPECT_NE(host_pid(), 0u);
    DWORD pid = 0;
    EXPECT_EQ(driver_state("kdemand", &pid), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(pid, host_pid());  // it runs in the host
    EXPECT_EQ(kdh_service_start("kdemand", kBoundMs), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(kdh_service_start("koutside", kBoundMs), static_cast<LONG>(ERROR_INVALID_NAME));
    EXPECT_EQ(driver_state("koutside"), static_cast<DWORD>(SERVICE_STOPPED));
    HANDLE h = open_device("ktest000");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(kdh_service_stop("kdemand", kBoundMs), ERROR_INVALID_SERVICE_CONTROL);  // a handle is open
    EXPECT_EQ(driver_state("kdemand"), static_cast<DWORD>(SERVICE_RUNNING));
    CloseHandle(h);
    // The host closes the device once it has seen the close.
    LONG r;
    kdio::test::eventually([&] { return (r = kdh_service_stop("kdemand", kBoundMs)) != ERROR_INVALID_SERVICE_CONTROL; });
    EXPECT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(driver_state("kdemand"), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(open_device("ktest000"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(kdh_service_stop("kdemand", kBoundMs), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(kdh_service_start("kdkernelhost", kBoundMs), ERROR_SERVICE_ALREADY_RUNNING);
}

TEST(DaemonPeers, TheHostsUserAndTheInstallationsGroupAreAdmitted) {
    const uid_t host = 1000;
    const gid_t group = 500;
    const struct {
        kdkernelhost::PeerCred peer;
        bool admitted;
    } cases[] = {
        {{1, 1000, 1000, {}}, true},        // the host's user
        {{1, 1001, 500, {}}, true},         // the installation's group
        {{1, 1001, 100, {20, 500}}, true},  // ... as a supplementary group
        {{1, 1001, 100, {20, 21}}, false},  // another user
        {{1, 0, 0, {}}, false},             // root is another user too
    };
    for (const auto &c : cases)
        EXPECT_EQ(kdkernelhost::peer_admitted(c.peer, host, group), c.admitted) << c.peer.uid;
}

int open_as_nobody(void *) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    HANDLE h = open_device("ktest000");
    return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
}

TEST_F(Daemon, AnotherUserIsRefusedAndLogged) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    HANDLE h = open_device("ktest001");  // the host runs
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(kdio::test::wait_child(kdio::test::spawn(open_as_nobody, nullptr)), 0);
    char path[PATH_MAX];
    ASSERT_LT(kdh_event_log_path(path, sizeof path), sizeof path);
    std::ifstream log(path);
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("refused a client"), std::string::npos) << all;
    EXPECT_NE(all.find("user 65534"), std::string::npos) << all;
    // The refused client got nothing: ktest000 is free.
    HANDLE other = open_device("ktest000");
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(other);
    CloseHandle(h);
}

// A raw connection to the host, for messages the client never sends.
struct Raw {
    int sock = -1;
    Raw() {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        UINT n = kdh_kernel_host_address(a.sun_path + 1, sizeof a.sun_path - 1);
        sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(sock, reinterpret_cast<sockaddr *>(&a),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
            ::close(sock);
            sock = -1;
        }
    }
    ~Raw() {
        if (sock >= 0) ::close(sock);
    }
    // Sends a message and answers the reply's status (1 at the stream's end).
    int32_t ask(uint32_t op, uint32_t arg0 = 0, const std::string &payload = "", uint32_t arg1 = 0) {
        kdw_header h{};
        h.op = op;
        h.tag = 7;
        h.arg0 = arg0;
        h.arg1 = arg1;
        if (!kdw::send_message(sock, h, payload.data(), static_cast<uint32_t>(payload.size()))) return 1;
        return reply(h);
    }
    int32_t reply(kdw_header &h) {
        std::vector<char> p;
        int fd = -1;
        if (kdw::recv_message(sock, h, p, &fd) != kdw::Recv::Ok) return 1;
        if (fd >= 0) ::close(fd);
        return h.status;
    }
    bool at_end() {
        char c;
        return ::recv(sock, &c, 1, 0) == 0;
    }
};

TEST_F(Daemon, BadMessagesGetErrorsAndTheHostGoesOn) {
    HANDLE h = open_device("ktest000");  // starts the host
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(kdh_device_view(h, 777), nullptr);  // a view id the handle does not own
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    {
        Raw r;  // a request before an open
        ASSERT_GE(r.sock, 0);
        EXPECT_EQ(r.ask(KDW_READ, 4), kStatusInvalidParameter);
        EXPECT_TRUE(r.at_end());
    }
    for (uint32_t length : {0u, 4u, KDW_MAX_MESSAGE + 1}) {
        Raw r;  // a first message whose length is not a message's: the error, then the end
        ASSERT_GE(r.sock, 0);
        kdw_header bad{};
        bad.length = length;
        bad.tag = 7;
        bad.op = KDW_OPEN;
        ASSERT_EQ(::send(r.sock, &bad, sizeof bad, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof bad));
        kdw_header reply{};
        EXPECT_EQ(r.reply(reply), kStatusInvalidParameter) << length;
        EXPECT_EQ(reply.tag, 7u);
        EXPECT_TRUE(r.at_end());
    }
    {
        Raw r;
        ASSERT_GE(r.sock, 0);
        ASSERT_EQ(r.ask(KDW_OPEN, 0, "ktest001"), kStatusSuccess);
        const struct {
            uint32_t op, arg0;
            std::string payload;
            uint32_t arg1;
            int32_t status;
        } cases[] = {
            {99, 0, "", 0, kStatusInvalidDeviceRequest},                   // unknown operation
            {KDW_OPEN, 0, "ktest002", 0, kStatusInvalidDeviceRequest},     // a second open
            {KDW_VIEW, 777, "", 0, kStatusInvalidParameter},               // a foreign view id
            {KDW_READ, 4, "xx", 0, kStatusInvalidParameter},               // a read with bytes
            {KDW_READ, KDW_MAX_PAYLOAD + 1, "", 0, kStatusInvalidParameter},  // too long a read
            {KDW_IOCTL, IOCTL_KTEST_ECHO, "ab", KDW_MAX_PAYLOAD + 1, kStatusInvalidParameter},
            {KDW_IOCTL, IOCTL_KTEST_ECHO, "ab", 2, kStatusSuccess},        // and requests still run
            {KDW_WRITE, 0, "", 0, kStatusSuccess},                         // of no bytes too
            {KDW_READ, 0, "", 0, kStatusSuccess},
        };
        for (const auto &c : cases) EXPECT_EQ(r.ask(c.op, c.arg0, c.payload, c.arg1), c.status) << c.op;
        // A message whose length is shorter than its header: the error,
        // then the end.
        kdw_header bad{};
        bad.length = 4;
        bad.tag = 7;
        bad.op = KDW_IOCTL;
        ASSERT_EQ(::send(r.sock, &bad, sizeof bad, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof bad));
        kdw_header reply{};
        EXPECT_EQ(r.reply(reply), kStatusInvalidParameter);
        EXPECT_TRUE(r.at_end());
    }
    // The host still serves, and the raw connection's device was closed.
    HANDLE again = open_when_free("ktest001");
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(again);
    char out[4];
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_KTEST_ECHO, const_cast<char *>("hi"), 2, out, sizeof out, &n, nullptr));
    CloseHandle(h);
}

// Another client process: maps a view on its own handle, sends its id,
// and finds the view id it is sent (the parent's) out of its reach.
int map_in_another_process(void *arg) {
    const int sock = *static_cast<int *>(arg);
    HANDLE h = open_device("ktest002");
    if (h == INVALID_HANDLE_VALUE) return 1;
    ktest_map m{static_cast<unsigned>(kTestHostPhysical), 0x1000};
    ULONG id = 0, pid = 0, theirs = 0;
    DWORD n = 0;
    if (!DeviceIoControl(h, IOCTL_KTEST_MAP, &m, sizeof m, &id, sizeof id, &n, nullptr)) return 2;
    if (!DeviceIoControl(h, IOCTL_KTEST_PROCESS, nullptr, 0, &pid, sizeof pid, &n, nullptr)) return 3;
    if (pid != static_cast<ULONG>(::getpid())) return 4;  // the host knows this process
    if (::write(sock, &id, sizeof id) != sizeof id) return 5;
    if (::read(sock, &theirs, sizeof theirs) != sizeof theirs) return 6;
    if (kdh_device_view(h, theirs) != nullptr) return 7;  // another process's view
    if (kdh_device_view(h, id) == nullptr) return 8;
    char c = 'k';
    if (::write(sock, &c, 1) != 1) return 9;
    if (::read(sock, &c, 1) != 1) return 10;  // until the parent has looked
    CloseHandle(h);
    return 0;
}

TEST_F(Daemon, AViewIsSharedByTheHandlesOfItsProcessAndNoOtherProcess) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int child = kdio::test::spawn(map_in_another_process, &sv[1]);  // before this process has threads of its own
    ULONG theirs = 0;
    ASSERT_EQ(::read(sv[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));

    HANDLE a = open_device("ktest000"), b = open_device("ktest001");
    ASSERT_NE(a, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(b, INVALID_HANDLE_VALUE) << GetLastError();
    ULONG pid = 0;
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(b, IOCTL_KTEST_PROCESS, nullptr, 0, &pid, sizeof pid, &n, nullptr));
    EXPECT_EQ(pid, static_cast<ULONG>(::getpid()));
    ktest_map m{static_cast<unsigned>(kTestHostPhysical), 0x1000};
    ULONG ida = 0, idb = 0;
    ASSERT_TRUE(DeviceIoControl(a, IOCTL_KTEST_MAP, &m, sizeof m, &ida, sizeof ida, &n, nullptr)) << GetLastError();
    ASSERT_TRUE(DeviceIoControl(b, IOCTL_KTEST_MAP, &m, sizeof m, &idb, sizeof idb, &n, nullptr)) << GetLastError();
    EXPECT_NE(ida, idb);
    auto *va = static_cast<volatile uint8_t *>(kdh_device_view(a, ida));
    auto *vb = static_cast<volatile uint8_t *>(kdh_device_view(b, idb));
    ASSERT_NE(va, nullptr);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(kdh_device_view(a, ida), va);  // mapped once
    EXPECT_EQ(va[kTestHostByteOffset], kTestHostByte);
    auto *shared = static_cast<volatile uint8_t *>(kdh_device_view(b, ida));  // a's view, through b
    ASSERT_NE(shared, nullptr);
    va[0x20] = 0x77;
    EXPECT_EQ(vb[0x20], 0x77);  // one memory
    EXPECT_EQ(shared[0x20], 0x77);

    // The other process's view is out of this process's reach, and this
    // process's out of its.
    EXPECT_EQ(kdh_device_view(a, theirs), nullptr);
    ASSERT_EQ(::write(sv[0], &ida, sizeof ida), static_cast<ssize_t>(sizeof ida));
    char c = 0;
    ASSERT_EQ(::read(sv[0], &c, 1), 1);
    EXPECT_EQ(kdh_device_view(b, theirs), nullptr);
    ASSERT_EQ(::write(sv[0], "x", 1), 1);
    EXPECT_EQ(kdio::test::wait_child(child), 0);  // 7: it reached this process's view
    ::close(sv[0]);
    ::close(sv[1]);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Daemon, TheHostEndsWhenItsServiceKeyIsGone) {
    HANDLE h = open_device("ktest000");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const DWORD pid = host_pid();
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kdkernelhost"), ERROR_SUCCESS);
    kdio::test::eventually([&] { return !kdh_process_alive(pid); });
    EXPECT_FALSE(kdh_process_alive(pid));
    DWORD n = 0;
    char buf[4];
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
}

TEST_F(Daemon, InProcessTheFirstOpenBuildsTheHostHere) {
    ::setenv("KDIO_KERNEL_HOST", "inproc", 1);
    HANDLE h = open_device("ktest000", FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(host_pid(), 0u);  // no daemon
    EXPECT_EQ(open_device("ktest000"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Pending dpc, cancelled;
    ASSERT_TRUE(dpc.start(h, IOCTL_KTEST_PEND_DPC));
    ASSERT_TRUE(cancelled.start(h, IOCTL_KTEST_PEND_CANCEL));
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(h, &dpc.ov, &n, TRUE));
    EXPECT_EQ(dpc.out, 0x600Du);
    ASSERT_TRUE(CancelIo(h));
    EXPECT_FALSE(GetOverlappedResult(h, &cancelled.ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(h);
    HANDLE s = open_device("ktest000");
    ASSERT_NE(s, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(WriteFile(s, "xyz", 3, &n, nullptr));
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "xyz");
    CloseHandle(s);
    ::unsetenv("KDIO_KERNEL_HOST");
}

}  // namespace
