// TOVL on a kernel card through the kernel host: each case installs the
// suite in its root (kdinstall) and, for the card cases, the test card
// driver tcard32.sys as the ISA GPIB driver's service with one card of
// logical unit 7, and the interface entry "kdib7" of driver isagpib.
#include <atomic>
#include <climits>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "fixture.h"
#include "kdev.h"
#include "kernel_support.h"
#include "sessions.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/service.h"

using namespace tovltest;

namespace {

// Bounds of waits that end by themselves when all is well.
constexpr uint32_t kBoundMs = 10000;

DWORD host_pid() { return kdio::test::kernel_host_pid(); }

// The driver session behind a TOVL session.
void *driver_session(INST id) {
    tovl::core::SessionRef s(id);
    return s ? s->driver_session : nullptr;
}

class TovlKernelHost : public ::testing::Test {
protected:
    void SetUp() override {
        const char *argv[] = {"kdinstall", KDIO_BUILD_DIR, nullptr};
        DWORD code = 1;
        ASSERT_EQ(kdh_start_process(KDINSTALL, argv, KDH_PROCESS_WAIT, nullptr, &code), 0);
        ASSERT_EQ(code, 0u);
        interface(1, 7, "kdib7", "isagpib");
    }
    void TearDown() override { _tovlcleanup(); }
};

class TovlCard : public TovlKernelHost {
protected:
    void SetUp() override {
        TovlKernelHost::SetUp();
        char dir[PATH_MAX];
        ASSERT_EQ(kdh_host_path("C:\\WINDOWS\\SYSTEM32\\DRIVERS", dir, sizeof dir), 0);
        std::filesystem::create_symlink(TCARD32_SYS, std::string(dir) + "/tcard32.sys");
        ASSERT_TRUE(kdio::test::write_card_key("isagpib32", "", {{"Type", 1}, {"Start", 2}}));
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\isagpib32", &k), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, "ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE *>("tcard32.sys"), 12),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        ASSERT_TRUE(kdio::test::write_card_key("isagpib32", "kdib7", kdio::test::card_values(7, 0)));
    }
};

// A read left waiting on a session, on a thread of its own.
struct BlockedRead {
    INST id;
    int result = -1;
    uint32_t actual = 99;
    std::thread thread;
    explicit BlockedRead(INST i) : id(i) {
        itimeout(id, 2 * kBoundMs);  // ends by itself should nothing else end it
        thread = std::thread([this] {
            char buf[16];
            result = irecv(id, buf, sizeof buf, nullptr, &actual);
        });
    }
    // Once the read is inside the card driver's session.
    bool waiting(void *session) { return tovl::core::kdev_wait_calls(session, 1, kBoundMs); }
    int end() {
        thread.join();
        return result;
    }
};

std::atomic<int> srqs{0};
std::atomic<int> intr_reason{0}, intr_value{0};

}  // namespace

TEST_F(TovlKernelHost, WithoutACardTheOpenFailsWithTheKernelsNumber) {
    // The default installation's card table has kdib7: take it out.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\isagpib32\\kdib7"), ERROR_SUCCESS);
    EXPECT_EQ(host_pid(), 0u);
    EXPECT_EQ(iopen("kdib7"), 0);
    EXPECT_EQ(igeterrno(), I_ERR_BADADDR);
    EXPECT_NE(host_pid(), 0u);  // the open started the kernel host
}

TEST_F(TovlCard, TransfersAnswerTheDriversNumbersCountsAndReasons) {
    INST id = iopen("kdib7");
    ASSERT_NE(id, 0) << igeterrno();
    struct Case {
        const char *name;
        uint32_t timeout;
        const char *send;  // null: no write before the read
        uint32_t read_size;
        int send_result;
        uint32_t sent;
        int read_result;
        std::string got;
        int reason;
    } cases[] = {
        {"all of it: END", kBoundMs, "hello", 16, 0, 5, 0, "hello", I_TERM_END},
        {"the count first", kBoundMs, "abcdef", 4, 0, 6, 0, "abcd", I_TERM_MAXCNT},
        {"then the rest", kBoundMs, nullptr, 16, 0, 0, 0, "ef", I_TERM_END},
        {"the driver's own number", kBoundMs, "fail:20", 0, I_ERR_NODEV, 0, 0, "", 0},
        {"nothing to read", 100, nullptr, 16, 0, 0, I_ERR_TIMEOUT, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(itimeout(id, c.timeout), 0);
        if (c.send) {
            uint32_t sent = 99;
            EXPECT_EQ(isend(id, c.send, static_cast<uint32_t>(strlen(c.send)), 1, &sent), c.send_result);
            EXPECT_EQ(sent, c.sent);
        }
        if (!c.read_size) continue;
        char buf[16] = {};
        uint32_t actual = 99;
        int reason = -1;
        EXPECT_EQ(irecv(id, buf, c.read_size, &reason, &actual), c.read_result);
        EXPECT_EQ(std::string(buf, actual), c.got);
        EXPECT_EQ(reason, c.reason);
    }

    int32_t value = 41;
    ASSERT_EQ(icmd(id, 300, 4, 4, &value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(isetintr(id, 32, 1), I_ERR_PARAM);  // the device keeps reasons 0..31
    EXPECT_EQ(iclose(id), 0);
}

TEST_F(TovlCard, SessionsTakeTheNextFreeDevice) {
    INST a = iopen("kdib7");
    INST b = iopen("kdib7,3");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_EQ(tovl::core::kdev_device_number(driver_session(a)), 0);
    EXPECT_EQ(tovl::core::kdev_device_number(driver_session(b)), 1);
    // The device session shares the card's buffer.
    ASSERT_EQ(isend(a, "x", 1, 1, nullptr), 0);
    char c = 0;
    uint32_t actual = 0;
    EXPECT_EQ(irecv(b, &c, 1, nullptr, &actual), 0);
    EXPECT_EQ(c, 'x');
}

TEST_F(TovlCard, ServiceRequestsAndInterruptsReachTheHandlers) {
    INST id = iopen("kdib7");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, [](INST) { ++srqs; }), 0);
    ASSERT_EQ(ionintr(id, [](INST, int32_t r, int32_t v) {
                  intr_reason = r;
                  intr_value = v;
              }),
              0);
    ASSERT_EQ(isetintr(id, 5, -1), 0);
    // Held, each event waits for iwaithdlr, which lets it run.
    ASSERT_EQ(iholdintr(), 0);
    ASSERT_EQ(isend(id, "srq", 3, 1, nullptr), 0);
    EXPECT_EQ(iwaithdlr(kBoundMs), 0);
    EXPECT_EQ(srqs, 1);
    ASSERT_EQ(isend(id, "intr:5:66", 9, 1, nullptr), 0);
    EXPECT_EQ(iwaithdlr(kBoundMs), 0);
    EXPECT_EQ(intr_reason, 5);
    EXPECT_EQ(intr_value, 66);
    ASSERT_EQ(ireleaseintr(), 0);
    EXPECT_EQ(iclose(id), 0);  // ends the session's signal thread
}

TEST_F(TovlCard, CloseAlertsABlockedRead) {
    INST id = iopen("kdib7");
    ASSERT_NE(id, 0);
    void *session = driver_session(id);
    BlockedRead r(id);
    ASSERT_TRUE(r.waiting(session));
    EXPECT_EQ(iclose(id), 0);
    EXPECT_EQ(r.end(), I_ERR_INTERRUPT);
    EXPECT_EQ(r.actual, 0u);
}

TEST_F(TovlCard, AHostThatDiesEndsABlockedRead) {
    INST id = iopen("kdib7");
    ASSERT_NE(id, 0);
    BlockedRead r(id);
    ASSERT_TRUE(r.waiting(driver_session(id)));
    DWORD pid = host_pid();
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_EQ(r.end(), I_ERR_NOCONN);
    EXPECT_EQ(isend(id, "x", 1, 1, nullptr), I_ERR_NOCONN);
    EXPECT_EQ(iclose(id), 0);
}
