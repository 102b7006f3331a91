// The interrupt window: one thread for all open sessions, its message road
// to call 15 and the handlers, and a start that fails.
#include <thread>

#include "isr_window.h"
#include "shim_fixture.h"
#include "winhost/synch.h"

namespace kdpili_test {
namespace {

// Twelve characters, within the 15 Linux keeps of a thread name; a longer one would be cut and
// never equal the whole line threads_named compares.
constexpr const char *kWindowThread = "ISR Window32";

// The index of the first call 0 at from or later made for thread id.
int32_t wait_thread_ended(uint32_t id, int32_t from) {
    // The wait moves i to the entry it found, and ++i resumes just behind it, so a call 0 made for
    // another thread is passed over. Each round waits up to kWaitMs afresh; a negative index ends
    // the search with -1.
    for (int32_t i = from;; ++i) {
        i = kd16sim_wait_call(0, i, kWaitMs);
        kd16sim_call c{};
        if (i < 0 || !kd16sim_log_entry(i, &c)) return -1;
        if (c.args[0] == id) return i;
    }
}

TEST_F(Shim, TwoOpensShareOneWindowThreadThatTheLastCloseEnds) {
    void *a = open_session();
    // The window handle travels in args[8] of the open's call, so it is read before b's open
    // becomes the last call.
    kdpili_hwnd16 window_a = static_cast<kdpili_hwnd16>(last().args[8]);
    void *b = open_session();
    EXPECT_EQ(last().args[8], window_a);
    EXPECT_NE(window_a, 0);
    std::vector<uint32_t> threads = threads_named(kWindowThread);
    ASSERT_EQ(threads.size(), 1u);
    const uint32_t window_thread = threads[0];

    // Taken before the close, so both waits below skip whatever the two opens logged.
    int32_t mark = kd16sim_log_count();
    ASSERT_EQ(table.close(a), 0);
    EXPECT_EQ(threads_named(kWindowThread), threads);
    // The window still serves the session left open.
    ASSERT_EQ(kd16sim_raise(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b)), 1, 1), 1);
    int32_t served = kd16sim_wait_call(15, mark, kWaitMs);
    ASSERT_GE(served, 0);
    EXPECT_EQ(calls_from(served)[0].thread_id, window_thread);

    ASSERT_EQ(table.close(b), 0);
    // Waits for the call 0 that carries this thread's id, so the check does not depend on the
    // thread being gone the moment close returns.
    EXPECT_GE(wait_thread_ended(window_thread, mark), 0);
    EXPECT_EQ(kd16sim_raise(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b)), 1, 1), 0);
}

TEST_F(Shim, AFailedFirstOpenLeavesNoWindowThread) {
    // The refusal comes from call 14 itself, after the window was made: the logged call already
    // carries a non-zero handle. The test is thus about taking down a running window, not about
    // one that never started.
    kd16sim_set_result(14, I_ERR_BADADDR);
    void *s = nullptr;
    EXPECT_EQ(table.open(nullptr, 5, -1, 0, nullptr, nullptr, &info, &s), I_ERR_BADADDR);
    kd16sim_call open{};
    // A timeout of 0 is enough, since open has returned and its call is already in the log.
    ASSERT_TRUE(kd16sim_log_entry(kd16sim_wait_call(14, 0, 0), &open));
    kdpili_hwnd16 failed_window = static_cast<kdpili_hwnd16>(open.args[8]);
    EXPECT_NE(failed_window, 0);
    EXPECT_FALSE(kdpili::window_running());
    // The thread that ran the window ends (its call 0), and the next open
    // starts a window of its own.
    int32_t ended = kd16sim_wait_call(0, 0, kWaitMs);
    ASSERT_GE(ended, 0);
    EXPECT_NE(calls_from(ended)[0].args[0], GetCurrentThreadId());
    // Drops the result forced on call 14, which would make the next open fail as well.
    kd16sim_reset();
    void *t = open_session();
    EXPECT_NE(last().args[8], failed_window);
    EXPECT_TRUE(kdpili::window_running());
    EXPECT_EQ(table.close(t), 0);
}

TEST_F(Shim, TwoThreadsOpeningAtOnceStartOneWindowThread) {
    // Manual reset: one SetEvent releases both openers and stays set for one that reaches its wait
    // late. An auto-reset event would let only one through.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    void *sessions[2] = {};
    int results[2] = {-1, -1};
    std::thread openers[2];
    for (int i = 0; i < 2; ++i)
        openers[i] = std::thread([&, i] {
            // i is captured by value because the loop changes it while the threads run; each
            // thread then writes only its own slot of results and sessions, so no lock is needed.
            WaitForSingleObject(go, kWaitMs);
            results[i] = table.open(nullptr, 5, -1, 0, nullptr, nullptr, &info, &sessions[i]);
        });
    SetEvent(go);
    for (auto &t : openers) t.join();
    CloseHandle(go);
    ASSERT_EQ(results[0], 0);
    ASSERT_EQ(results[1], 0);
    EXPECT_EQ(threads_named(kWindowThread).size(), 1u);
    std::vector<kd16sim_call> calls = calls_from(0);
    std::vector<uint32_t> windows;
    for (const kd16sim_call &c : calls)
        if (c.number == 14) windows.push_back(c.args[8]);
    // Both opens must have reached the driver, and with the same handle; the thread count alone
    // would not show that the second open used the first one's window.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0], windows[1]);
    for (void *s : sessions) EXPECT_EQ(table.close(s), 0);
}

// What the handlers saw, set on the thread that ran them.
struct Seen {
    HANDLE srq_ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE intr_ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint32_t srq_thread = 0, intr_thread = 0;
    int32_t reason = 0, value = 0;
    ~Seen() {
        CloseHandle(srq_ran);
        CloseHandle(intr_ran);
    }
    static void srq(void *user) {
        auto *s = static_cast<Seen *>(user);
        // The fields are written before SetEvent, so a test that has waited for the event reads
        // them without a lock.
        s->srq_thread = GetCurrentThreadId();
        SetEvent(s->srq_ran);
    }
    static void intr(void *user, int32_t reason, int32_t value) {
        auto *s = static_cast<Seen *>(user);
        s->intr_thread = GetCurrentThreadId();
        s->reason = reason;
        s->value = value;
        SetEvent(s->intr_ran);
    }
};

TEST_F(Shim, APostedUserMessageRunsCall15AndTheHandlersOnTheWindowThread) {
    void *s = open_session();
    Seen seen;
    ASSERT_EQ(table.install_srq(s, Seen::srq, &seen), 0);
    ASSERT_EQ(table.install_intr(s, Seen::intr, &seen), 0);
    // The first handler registered the delivery function, whose flag went
    // on as call 2.
    ASSERT_NE(FakeTovl::registered, nullptr);
    int32_t delivery = kd16sim_wait_call(2, 0, 0);
    ASSERT_GE(delivery, 0);
    EXPECT_EQ(calls_from(delivery)[0].args[0], 1u);
    // Plays the host switching delivery off. The flag stays 0 for the raise below, which still
    // expects both handlers to run.
    FakeTovl::registered(0);
    EXPECT_EQ(last().number, 2u);
    EXPECT_EQ(last().args[0], 0u);

    int32_t mark = kd16sim_log_count();
    ASSERT_EQ(kd16sim_raise(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s)), 7, 0x55), 1);
    ASSERT_EQ(WaitForSingleObject(seen.srq_ran, kWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(seen.intr_ran, kWaitMs), WAIT_OBJECT_0);
    // With a timeout of 0 this also checks the order: call 15 must be in the log by the time the
    // handlers have run.
    int32_t served = kd16sim_wait_call(15, mark, 0);
    ASSERT_GE(served, 0);
    // at() throws when no such thread exists, which fails the test instead of reading past an
    // empty vector.
    const uint32_t window_thread = threads_named(kWindowThread).at(0);
    EXPECT_EQ(calls_from(served)[0].thread_id, window_thread);
    EXPECT_EQ(seen.srq_thread, window_thread);
    EXPECT_EQ(seen.intr_thread, window_thread);
    EXPECT_EQ(seen.reason, 7);
    EXPECT_EQ(seen.value, 0x55);
    // The handlers were installed with the address of seen, so they are withdrawn before it goes
    // out of scope.
    EXPECT_EQ(table.install_srq(s, nullptr, nullptr), 0);
    EXPECT_EQ(table.install_intr(s, nullptr, nullptr), 0);
    EXPECT_EQ(table.close(s), 0);
}

HANDLE no_event() {
    // This code is 8, the number the expected lines end with.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}
HANDLE no_thread(LPTHREAD_START_ROUTINE, void *) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST_F(Shim, AWindowThatCannotStart) {
    // The two failures differ in weight: without the event open itself fails, while without the
    // thread it succeeds with window handle 0 and only installing handlers is refused.
    const struct Case {
        bool event_fails;
        int open_result;
        const char *line;
    } cases[] = {
        {true, I_ERR_NORSRC, "thunk_open:CreateEvent failed, error = 8\n"},
        {false, 0, "thunk_open:CreateThread failed, error = 8\n"},
    };
    const kdpili::WindowStart saved = kdpili::window_start();
    for (const Case &c : cases) {
        // Restores both hooks first, so the second case fails on the thread alone and not on the
        // event hook left by the first.
        kdpili::window_start() = saved;
        if (c.event_fails)
            kdpili::window_start().create_event = no_event;
        else
            kdpili::window_start().create_thread = no_thread;
        FakeTovl::lines.clear();
        kd16sim_reset();
        void *s = nullptr;
        ASSERT_EQ(table.open(nullptr, 5, -1, 0, nullptr, nullptr, &info, &s), c.open_result) << c.line;
        ASSERT_EQ(FakeTovl::lines.size(), 1u);
        EXPECT_EQ(FakeTovl::lines[0], c.line);
        EXPECT_TRUE(threads_named(kWindowThread).empty());
        if (c.open_result != 0) {
            EXPECT_EQ(kd16sim_log_count(), 0);  // the 16-bit driver never saw the open
            continue;
        }
        EXPECT_EQ(last().args[8], 0u);  // no window handle
        Seen seen;
        EXPECT_EQ(table.install_srq(s, Seen::srq, &seen), I_ERR_NOTSUPP);
        EXPECT_EQ(table.install_intr(s, Seen::intr, &seen), I_ERR_NOTSUPP);
        EXPECT_EQ(table.install_srq(s, nullptr, nullptr), 0);  // a removal still reaches the driver
        EXPECT_EQ(last().number, 5u);
        EXPECT_EQ(table.close(s), 0);
    }
    kdpili::window_start() = saved;
}

}  // namespace
}  // namespace kdpili_test
