// Handler delivery on TOVL's thread, hold and release, iwaithdlr.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fixture.h"
#include "tick.h"
#include "winhost/clock_wait.h"

using namespace tovltest;

namespace {

std::mutex mutex;
std::vector<INST> srqs;
std::vector<std::pair<int32_t, int32_t>> intrs;
std::vector<uint64_t> threads;

void on_srq(INST id) {
    std::lock_guard l(mutex);
    srqs.push_back(id);
    threads.push_back(static_cast<uint64_t>(pthread_self()));
}

void on_intr(INST id, int32_t reason, int32_t value) {
    std::lock_guard l(mutex);
    intrs.emplace_back(reason, value);
    threads.push_back(static_cast<uint64_t>(pthread_self()));
}

size_t delivered() {
    std::lock_guard l(mutex);
    return srqs.size() + intrs.size();
}

// Waits until n handlers ran (bounded).
bool wait_for(size_t n) {
    return kdio::test::eventually([n] { return delivered() >= n; });
}

void raise_srq(int primary) { ctl<tdrv_raise_srq_fn>("tdrv_raise_srq")(primary); }
void flush() { ctl<tdrv_flush_fn>("tdrv_flush")(); }

std::vector<int> enable_calls() {
    int v[16];
    int n = ctl<tdrv_enable_calls_fn>("tdrv_enable_calls")(v, 16);
    return {v, v + n};
}

}  // namespace

TEST_F(Tovl, HandlersRunOnTovlsThread) {
    INST id = iopen("gpib0,3");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    ASSERT_EQ(ionintr(id, on_intr), 0);
    ASSERT_EQ(isetintr(id, 3, 0xF0), 0);
    EXPECT_EQ(last().code, 3);
    EXPECT_EQ(last().data, 0xF0u);
    EXPECT_EQ(ctl<tdrv_registered_fn>("tdrv_registered")(), 1);

    raise_srq(3);
    ctl<tdrv_raise_intr_fn>("tdrv_raise_intr")(3, 3, 0x10);
    ASSERT_TRUE(wait_for(2));
    {
        std::lock_guard l(mutex);
        EXPECT_EQ(srqs, std::vector<INST>{id});
        EXPECT_EQ(intrs, (std::vector<std::pair<int32_t, int32_t>>{{3, 0x10}}));
        uint64_t driver = ctl<tdrv_thread_fn>("tdrv_thread")();
        for (uint64_t t : threads) {
            EXPECT_NE(t, static_cast<uint64_t>(pthread_self()));
            EXPECT_NE(t, driver);
        }
        EXPECT_EQ(threads[0], threads[1]);
    }

    // Removing the handlers removes them in the driver.
    ASSERT_EQ(ionsrq(id, nullptr), 0);
    ASSERT_EQ(ionintr(id, nullptr), 0);
    EXPECT_EQ(ctl<tdrv_registered_fn>("tdrv_registered")(), 0);
}

TEST_F(Tovl, HeldRequestsArriveInOrderAfterTheLastRelease) {
    INST ids[3];
    for (int i = 0; i < 3; ++i) {
        ids[i] = iopen(("gpib0," + std::to_string(i + 1)).c_str());
        ASSERT_NE(ids[i], 0);
        ASSERT_EQ(ionsrq(ids[i], on_srq), 0);
    }
    ASSERT_EQ(iholdintr(), 0);
    ASSERT_EQ(iholdintr(), 0);
    EXPECT_EQ(ctl<tdrv_query_enable_fn>("tdrv_query_enable")(), 0);
    for (int i = 0; i < 3; ++i) raise_srq(i + 1);
    flush();
    ASSERT_EQ(ireleaseintr(), 0);
    // Nothing may arrive while one hold remains, and no event marks that
    // nothing did: the test gives a wrong delivery time to show.
    Sleep(50);
    EXPECT_EQ(delivered(), 0u);
    EXPECT_EQ(ctl<tdrv_query_enable_fn>("tdrv_query_enable")(), 0);
    ASSERT_EQ(ireleaseintr(), 0);
    ASSERT_TRUE(wait_for(3));
    std::lock_guard l(mutex);
    EXPECT_EQ(srqs, (std::vector<INST>{ids[0], ids[1], ids[2]}));
    // The driver was told the state when it registered, then once to hold
    // back and once to resume.
    EXPECT_EQ(enable_calls(), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(ctl<tdrv_query_enable_fn>("tdrv_query_enable")(), 1);
}

namespace {
std::atomic<int> nested_done{0};
void hold_inside(INST) {
    iholdintr();
    iholdintr();
    ireleaseintr();
    ireleaseintr();
    nested_done.fetch_add(1);
}
}  // namespace

TEST_F(Tovl, HoldAndReleaseFromInsideAHandler) {
    INST id = iopen("gpib1,4");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, hold_inside), 0);
    raise_srq(4);
    raise_srq(4);
    kdio::test::eventually([] { return nested_done.load() >= 2; });
    EXPECT_EQ(nested_done.load(), 2);
}

TEST_F(Tovl, WaitHandlerDeliversWhileHeld) {
    INST id = iopen("gpib0,5");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    ASSERT_EQ(iholdintr(), 0);
    raise_srq(5);
    flush();
    EXPECT_EQ(iwaithdlr(5000), 0);
    EXPECT_EQ(delivered(), 1u);
    // Still held afterwards.
    raise_srq(5);
    flush();
    EXPECT_EQ(iwaithdlr(20), 0);  // a wait lets it through
    kdio::test::eventually([] { return delivered() >= 2; });
    raise_srq(5);
    flush();
    // The third must stay held, and no event marks that it did: the test
    // gives a wrong delivery time to show.
    Sleep(50);
    EXPECT_EQ(delivered(), 2u);
    ASSERT_EQ(ireleaseintr(), 0);
    ASSERT_TRUE(wait_for(3));
}

TEST_F(Tovl, WaitHandlerTimesOutAndZeroWaitsWithoutLimit) {
    INST id = iopen("gpib0,6");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    EXPECT_EQ(iwaithdlr(20), I_ERR_TIMEOUT);
    EXPECT_EQ(igeterrno(), I_ERR_TIMEOUT);
    // Requests keep coming until the wait ends, so one comes while it waits
    // however late it begins.
    std::atomic<bool> done{false};
    std::thread later([&] {
        kdio::test::eventually([&] {
            raise_srq(6);
            return done.load();
        });
    });
    EXPECT_EQ(iwaithdlr(0), 0);
    done = true;
    later.join();
}

TEST_F(Tovl, DeadlineComputingToZeroStillTimesOut) {
    const uint32_t t = 30;
    const uint32_t now = 0u - (t + 15);
    tovl::core::Deadline d(t, now);
    EXPECT_EQ(d.value(), 1u);
    EXPECT_FALSE(d.unlimited());
    EXPECT_EQ(tovl::core::Deadline(0, now).value(), 0u);

    tovl::core::set_tick(now);
    EXPECT_EQ(iwaithdlr(t), I_ERR_TIMEOUT);
    tovl::core::set_tick(now);
    tovl::core::Deadline live(t);
    kdio::test::eventually([&] { return live.passed(); });
    EXPECT_TRUE(live.passed());
}

TEST_F(Tovl, CleanupEndsAWait) {
    // Clean-ups keep coming until the wait ends, so one comes while it
    // waits however late it begins.
    std::atomic<bool> done{false};
    std::thread cleaner([&] {
        kdio::test::eventually([&] {
            _tovlcleanup();
            return done.load();
        });
    });
    EXPECT_EQ(iwaithdlr(5000), I_ERR_INTERRUPT);
    done = true;
    cleaner.join();
}

namespace {
void cleanup_inside(INST id) {
    on_srq(id);
    _tovlcleanup();
}
}  // namespace

TEST_F(Tovl, CleanupFromInsideAHandler) {
    INST id = iopen("gpib0,7");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, cleanup_inside), 0);
    raise_srq(7);
    ASSERT_TRUE(wait_for(1));
    kdio::test::eventually([] { return count(TDRV_CLOSE) != 0; });
    EXPECT_EQ(count(TDRV_CLOSE), 1);
    // A new period gets one new handler thread.
    id = iopen("gpib0,7");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    raise_srq(7);
    ASSERT_TRUE(wait_for(2));
    // A second handler thread would deliver once more, and no event marks
    // that none did: the test gives it time to show.
    Sleep(30);
    EXPECT_EQ(delivered(), 2u);
}

namespace {
void quiet(INST) {}
}  // namespace

TEST_F(Tovl, DriverRegisteringLearnsTheCurrentState) {
    INST id = iopen("gpib0,3");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, quiet), 0);    // registers: 1
    ASSERT_EQ(iholdintr(), 0);          // 0
    ASSERT_EQ(ionsrq(id, nullptr), 0);  // withdrawn while held
    ASSERT_EQ(ireleaseintr(), 0);       // nobody left to tell
    ASSERT_EQ(ionsrq(id, quiet), 0);    // registers again: 1
    ASSERT_EQ(iholdintr(), 0);          // 0
    ASSERT_EQ(ionsrq(id, nullptr), 0);
    ASSERT_EQ(ionsrq(id, quiet), 0);    // registers while held: 0
    ASSERT_EQ(ireleaseintr(), 0);       // 1
    EXPECT_EQ(enable_calls(), (std::vector<int>{1, 0, 1, 0, 0, 1}));
}

namespace {

// A handler that takes a while; tests check that calls wait for it.
struct Slow {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool finished = false;
} slow;

void slow_body() {
    {
        std::lock_guard l(slow.m);
        slow.entered = true;
        slow.finished = false;
    }
    slow.cv.notify_all();
    Sleep(50);  // the handler's own work, which the calls under test wait out
    std::lock_guard l(slow.m);
    slow.finished = true;
}
void slow_srq(INST) { slow_body(); }
void slow_intr(INST, int32_t, int32_t) { slow_body(); }

// Raises the event and returns once its handler runs (bounded).
bool start_slow(int primary, bool srq) {
    {
        std::lock_guard l(slow.m);
        slow.entered = false;
    }
    if (srq)
        raise_srq(primary);
    else
        ctl<tdrv_raise_intr_fn>("tdrv_raise_intr")(primary, 3, 1);
    std::unique_lock l(slow.m);
    return kdh::wait_ms(slow.cv, l, 5000, [] { return slow.entered; });
}

bool slow_finished() {
    std::lock_guard l(slow.m);
    return slow.finished;
}

}  // namespace

TEST_F(Tovl, HoldReturnsOnceTheRunningHandlerEnded) {
    INST id = iopen("gpib0,3");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, slow_srq), 0);
    ASSERT_TRUE(start_slow(3, true));
    ASSERT_EQ(iholdintr(), 0);
    EXPECT_TRUE(slow_finished());
    ASSERT_EQ(ireleaseintr(), 0);
}

TEST_F(Tovl, RemovingAHandlerOrClosingWaitsForTheSessionsHandler) {
    struct Case {
        const char *what;
        bool srq;
        int (*act)(INST);
    } cases[] = {
        {"ionsrq(0)", true, [](INST id) { return ionsrq(id, nullptr); }},
        {"ionintr(0)", false, [](INST id) { return ionintr(id, nullptr); }},
        {"iclose", true, [](INST id) { return iclose(id); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        INST id = iopen("gpib0,4");
        ASSERT_NE(id, 0);
        ASSERT_EQ(c.srq ? ionsrq(id, slow_srq) : ionintr(id, slow_intr), 0);
        ASSERT_TRUE(start_slow(4, c.srq));
        ASSERT_EQ(c.act(id), 0);
        EXPECT_TRUE(slow_finished());
        iclose(id);
    }
}

TEST_F(Tovl, WaitHandlerOpensOnlyTheWaitersOwnHold) {
    INST id = iopen("gpib0,5");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    ASSERT_EQ(iholdintr(), 0);
    raise_srq(5);
    flush();
    // Another thread waits, without a hold of its own and with one: this
    // thread's hold stays in force either way.
    for (bool own_hold : {false, true}) {
        SCOPED_TRACE(own_hold ? "waiter holds too" : "waiter holds not");
        int result = -1;
        std::thread waiter([&] {
            if (own_hold) iholdintr();
            result = iwaithdlr(30);
            if (own_hold) ireleaseintr();
        });
        waiter.join();
        EXPECT_EQ(result, I_ERR_TIMEOUT);
        EXPECT_EQ(delivered(), 0u);
    }
    ASSERT_EQ(ireleaseintr(), 0);
    ASSERT_TRUE(wait_for(1));
}

TEST_F(Tovl, WaitHandlerTakesTooLongALimitAsNone) {
    INST id = iopen("gpib0,6");
    ASSERT_NE(id, 0);
    ASSERT_EQ(ionsrq(id, on_srq), 0);
    for (uint32_t ms : {0x80000000u - 16, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ms);
        std::atomic<bool> done{false};
        size_t before = delivered();
        // Requests come later than the 14 ms a wrapped deadline would give,
        // and keep coming until the wait ends.
        std::thread raiser([&] {
            Sleep(50);  // the lateness is what the test shows
            kdio::test::eventually([&] {
                raise_srq(6);
                return done.load();
            });
        });
        EXPECT_EQ(iwaithdlr(ms), 0);
        done = true;
        raiser.join();
        EXPECT_GT(delivered(), before);
    }
}
