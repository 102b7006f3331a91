// Requests: buffers, pending requests completed from a DPC or a timer,
// cancel routines, alerts of running requests, driver faults.
#include <future>
#include <thread>

#include "ktest_fixture.h"

TEST_F(KTest, WriteThenReadEchoesTheCallersBytes) {
    kh_file *f = open();
    ULONG_PTR n = 0;
    EXPECT_EQ(kh_write(f, "hello", 5, &n, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(n, 5u);
    char buf[8] = {};
    EXPECT_EQ(kh_read(f, buf, 3, &n, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buf), "hel");
    kh_close(f);
}

TEST_F(KTest, BufferedControlCopiesOutTheInformationBytesUpToTheOutputLength) {
    kh_file *f = open();
    struct Case {
        ULONG outLength;
        ULONG_PTR information;
        const char *out;
    } cases[] = {{8, 6, "abcdef"}, {4, 6, "abcd"}, {0, 6, ""}};
    for (const Case &c : cases) {
        char out[16] = {};
        ULONG_PTR n = 0;
        EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_ECHO, "abcdef", 6, out, c.outLength, &n, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(n, c.information);
        EXPECT_EQ(std::string(out), c.out) << c.outLength;
    }
    char out[8] = {};
    ULONG_PTR n = 0;
    EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_NEITHER, "xyz", 3, out, sizeof out, &n, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(out), "xyz");
    kh_close(f);
}

TEST_F(KTest, PendingRequestsCompleteFromADpcAndATimer) {
    kh_file *f = open();
    ULONG out = 0;
    ULONG_PTR n = 0;
    // Waited for in the call.
    EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_PEND_DPC, nullptr, 0, &out, sizeof out, &n, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(out, 0x600Du);
    EXPECT_EQ(n, 4u);
    // Left to the caller.
    kh_request *r = nullptr;
    out = 0;
    NTSTATUS s = kh_ioctl(f, IOCTL_KTEST_PEND_DPC, nullptr, 0, &out, sizeof out, &n, &r);
    if (s == STATUS_PENDING) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(kh_request_wait(r, INFINITE, &n), STATUS_SUCCESS);
        kh_request_free(r);
    } else {
        EXPECT_EQ(s, STATUS_SUCCESS);  // the DPC was quicker than the dispatch's return
    }
    EXPECT_EQ(out, 0x600Du);
    ULONG ms = 1;
    EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_PEND_TIMER, &ms, sizeof ms, nullptr, 0, &n, nullptr), STATUS_SUCCESS);
    kh_close(f);
}

TEST_F(KTest, CancelRunsTheCancelRoutineOfAPendingRequest) {
    kh_file *f = open();
    kh_request *r = nullptr;
    ULONG_PTR n = 0;
    ASSERT_EQ(kh_ioctl(f, IOCTL_KTEST_PEND_CANCEL, nullptr, 0, nullptr, 0, &n, &r), STATUS_PENDING);
    EXPECT_EQ(kh_request_wait(r, 0, &n), STATUS_TIMEOUT);  // it goes on
    kh_cancel(f);
    EXPECT_EQ(kh_request_wait(r, INFINITE, &n), STATUS_CANCELLED);
    kh_request_free(r);
    EXPECT_EQ(stats(f).cancels, 1u);
    // Close cancels what is still pending, and frees a request let go early.
    ASSERT_EQ(kh_ioctl(f, IOCTL_KTEST_PEND_CANCEL, nullptr, 0, nullptr, 0, &n, &r), STATUS_PENDING);
    kh_request_free(r);
    kh_close(f);
    kh_file *g = open();
    EXPECT_EQ(stats(g).cancels, 2u);
    kh_close(g);
}

namespace {
std::promise<void> *waiting;
void on_wait() { waiting->set_value(); }
}  // namespace

TEST_F(KTest, CancelAlertsARequestWaitingAlertablyAndOthersRunMeanwhile) {
    struct Case {
        ULONG ms;  // a delay, or an event never set
        bool close;
    } cases[] = {{600000, false}, {0xFFFFFFFFu, false}, {600000, true}};
    for (const Case &c : cases) {
        kh_file *f = open();
        std::promise<void> p;
        waiting = &p;
        ktest_set_wait_hook(on_wait);
        auto result = std::async(std::launch::async, [&] { return ioctl_ulong(f, IOCTL_KTEST_WAIT, c.ms); });
        ASSERT_EQ(p.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // The waiting request gave the driver mutex up.
        ULONG_PTR n;
        EXPECT_EQ(kh_write(f, "x", 1, &n, nullptr), STATUS_SUCCESS);
        if (c.close) {
            kh_close(f);
            EXPECT_EQ(result.get(), STATUS_ALERTED);
        } else {
            kh_cancel(f);
            EXPECT_EQ(result.get(), STATUS_ALERTED);
            kh_close(f);
        }
        ktest_set_wait_hook(nullptr);
    }
}

TEST_F(KTest, ARequestSentBeforeACancelThatRanMeanwhileStartsCancelled) {
    kh_file *f = open();
    const uint64_t before = kh_cancel_count(f);
    kh_cancel(f);  // while the request waited for its thread
    EXPECT_EQ(kh_cancel_count(f), before + 1);
    struct Case {
        ULONG code, arg;
        NTSTATUS answer;
    } cases[] = {{IOCTL_KTEST_WAIT, 0xFFFFFFFFu, STATUS_ALERTED},  // the thread starts alerted
                 {IOCTL_KTEST_PEND_CANCEL, 0, STATUS_CANCELLED},   // its cancel routine runs
                 {IOCTL_KTEST_ECHO, 0, STATUS_SUCCESS}};           // done at once, nothing to cancel
    for (const Case &c : cases) {
        kh_sent_at(f, before);
        EXPECT_EQ(ioctl_ulong(f, c.code, c.arg), c.answer) << c.code;
    }
    // A mark at the current count, or for another request's handle, changes nothing.
    kh_request *r = nullptr;
    ULONG_PTR n = 0;
    kh_sent_at(f, kh_cancel_count(f));
    ASSERT_EQ(kh_ioctl(f, IOCTL_KTEST_PEND_CANCEL, nullptr, 0, nullptr, 0, &n, &r), STATUS_PENDING);
    EXPECT_EQ(kh_request_wait(r, 0, &n), STATUS_TIMEOUT);
    kh_request_free(r);
    kh_file *g = open("ktest001");
    kh_sent_at(g, 0);
    ASSERT_EQ(kh_ioctl(f, IOCTL_KTEST_PEND_CANCEL, nullptr, 0, nullptr, 0, &n, &r), STATUS_PENDING);
    kh_request_free(r);
    kh_close(g);
    kh_close(f);
}

TEST_F(KTest, ADriverFaultFailsTheRequestAndIsLogged) {
    kh_file *f = open();
    struct Case {
        NTSTATUS raised;
        NTSTATUS answer;
    } cases[] = {{STATUS_INSUFFICIENT_RESOURCES, STATUS_INSUFFICIENT_RESOURCES},
                 {STATUS_ACCESS_DENIED, STATUS_ACCESS_DENIED},
                 {STATUS_SUCCESS, STATUS_UNSUCCESSFUL}};  // a fault never succeeds
    for (const Case &c : cases) EXPECT_EQ(ioctl_ulong(f, IOCTL_KTEST_RAISE, static_cast<ULONG>(c.raised)), c.answer);
    // Faulting DPCs: the DPC thread goes on with the next one.
    for (ULONG kind : {0u, 1u}) EXPECT_EQ(ioctl_ulong(f, IOCTL_KTEST_DPC_FAULT, kind), STATUS_SUCCESS);
    // The driver mutex was given back.
    ULONG_PTR n;
    EXPECT_EQ(kh_write(f, "x", 1, &n, nullptr), STATUS_SUCCESS);
    kh_close(f);
    char path[4096];
    kdh_event_log_path(path, sizeof path);
    FILE *log = std::fopen(path, "r");
    ASSERT_NE(log, nullptr);
    std::string text;
    char line[1024];
    while (std::fgets(line, sizeof line, log)) text += line;
    std::fclose(log);
    EXPECT_NE(text.find("ktest\terror"), std::string::npos) << text;
    EXPECT_NE(text.find("status 0xC000009A raised in a device-control request"), std::string::npos) << text;
    EXPECT_NE(text.find("a fault in a DPC"), std::string::npos) << text;
}
