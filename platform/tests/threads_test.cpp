// Threads, thread-local slots and the attach/detach hooks.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "winhost/winhost.h"
#include "test_root.h"
#include <unistd.h>

namespace {

// Atomic because the hooks and thread bodies run on other threads while the test's own thread
// reads the counts.
std::atomic<int> attached{0}, detached{0};
void on_attach() { ++attached; }
void on_detach() { ++detached; }

DWORD slot = TLS_OUT_OF_INDEXES;

// The exit code carries the verdict: 1 when the slot was not empty at the start, 2 when the stored
// value did not read back, else the thread's own id. Comparing it with the id from CreateThread
// checks the slot and the id at once.
DWORD use_slot(LPVOID arg) {
    if (TlsGetValue(slot) != nullptr) return 1;  // new threads read NULL
    TlsSetValue(slot, arg);
    return TlsGetValue(slot) == arg ? GetCurrentThreadId() : 2;
}

std::atomic<int> ran{0}, started{0};
DWORD count_run(LPVOID) { return static_cast<DWORD>(++ran); }
void count_start() { ++started; }

}  // namespace

TEST(Threads, SuspendedThreadRunsNothingUntilResumed) {
    ASSERT_EQ(kdh_add_thread_hooks(count_start, nullptr), ERROR_SUCCESS);
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, count_run, nullptr, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    // The wait has to time out; the two zero counts then show that neither the body nor the start
    // hook ran before the resume.
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_ABOVE_NORMAL));
    // ResumeThread returns the suspend count from before the call: 1 here, which lets the thread
    // run, and 0 once it is no longer suspended.
    EXPECT_EQ(ResumeThread(t), 1u);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ResumeThread(t), 0u);  // it was not suspended any more
    kdh_remove_thread_hooks(count_start, nullptr);

    for (int p : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST,
                  THREAD_PRIORITY_TIME_CRITICAL})
        EXPECT_TRUE(SetThreadPriority(t, p)) << p;
    // 3 lies between THREAD_PRIORITY_HIGHEST (2) and THREAD_PRIORITY_TIME_CRITICAL (15) and names
    // no level, so it is refused, not rounded.
    EXPECT_FALSE(SetThreadPriority(t, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // An event is an open handle of the wrong kind, so these calls must check the object's type
    // and not just that the handle exists.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(ResumeThread(e), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetThreadPriority(e, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateThread(nullptr, 0, count_run, nullptr, 0x8, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(e);
    CloseHandle(t);
}

TEST(Threads, HandlesIdsSlotsAndHooks) {
    ASSERT_EQ(kdh_add_thread_hooks(on_attach, on_detach), ERROR_SUCCESS);
    slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 5;
    // Set before the thread starts, so that the NULL which use_slot expects proves the value is
    // not shared.
    TlsSetValue(slot, &mine);

    DWORD tid = 0;
    int theirs = 6;
    HANDLE t = CreateThread(nullptr, 0, use_slot, &theirs, 0, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, tid);
    EXPECT_NE(tid, GetCurrentThreadId());
    EXPECT_EQ(TlsGetValue(slot), &mine);  // each thread its own value
    EXPECT_EQ(attached.load(), 1);
    // Read straight after the wait, so the detach hook must have finished by the time the thread's
    // handle is signalled.
    EXPECT_EQ(detached.load(), 1);
    CloseHandle(t);

    // A thread of another origin that used a slot runs the detach hook.
    std::thread([] { TlsSetValue(slot, &slot); }).join();
    EXPECT_EQ(detached.load(), 2);
    EXPECT_EQ(attached.load(), 1);

    // A freed and reallocated index reads NULL again.
    EXPECT_TRUE(TlsFree(slot));
    // NULL is also what an unset slot reads, so only the last error tells a freed index apart.
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // If the same index comes back, this thread's old &mine must not show through.
    DWORD again = TlsAlloc();
    EXPECT_EQ(TlsGetValue(again), nullptr);
    EXPECT_TRUE(TlsFree(again));
    EXPECT_FALSE(TlsFree(again));
    kdh_remove_thread_hooks(on_attach, on_detach);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

TEST(Threads, RefusesBadArguments) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TlsSetValue(TLS_MINIMUM_AVAILABLE, nullptr));
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(e, &code));
    CloseHandle(e);
}

namespace {
// The verdict travels as the exit code, 0 for a pass, since a failed EXPECT in the child would not
// be counted in the parent.
int child_sees_its_own_id(void *parent) {
    return GetCurrentProcessId() == static_cast<DWORD>(::getpid()) &&
                   GetCurrentProcessId() != *static_cast<DWORD *>(parent)
               ? 0
               : 1;
}
}  // namespace

TEST(Threads, ProcessIdIsTheChildsOwnAfterFork) {
    // Asking before the fork matters: an id cached here would be inherited by the child, which
    // would then report its parent's.
    DWORD parent = GetCurrentProcessId();
    EXPECT_EQ(parent, static_cast<DWORD>(::getpid()));
    EXPECT_EQ(kdio::test::wait_child(kdio::test::spawn(child_sees_its_own_id, &parent)), 0);
    EXPECT_EQ(GetCurrentProcessId(), parent);
}
