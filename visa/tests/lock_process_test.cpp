// Resource locks between real processes, through the C API on the default
// installation's resource manager.  The children are forked before this
// process opens a VISA session; the host clock runs ten times faster, so
// the waits of seconds take a tenth of that.
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <thread>

#include "child.h"
#include "eventually.h"
#include "kdvisa/session.h"
#include "lock_fixture.h"
#include "visa.h"
#include "visa_fixture.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

using kdhtest::Pipe;
using kdhtest::spawn;
using namespace locktest;

namespace {

// Lays out the default installation before the test body forks its children, so parent and
// children work on the same one.
class LocksAcrossProcesses : public ::testing::Test {
  protected:
    void SetUp() override { defaultInstallation(); }
    std::string lastMessage() { return visatest::messages().empty() ? "" : visatest::messages().back(); }
};

}  // namespace

TEST_F(LocksAcrossProcesses, TimedSharedRequestAgainstAnExclusiveHolder) {
    Pipe toChild, toParent;
    int pid = spawn([&] {
        ViSession rm = 0;
        if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 1;
        if (viLock(rm, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL) != VI_SUCCESS) return 2;
        toParent.note('L');
        if (toChild.wait(30000) != 'u') return 3;
        Sleep(500);  // the hold the parent's timed request measures
        if (viUnlock(rm) != VI_SUCCESS) return 4;
        if (toChild.wait(30000) != 's') return 5;
        // The parent's shared lock shows here too.
        toParent.note(lockState(rm) == VI_SHARED_LOCK ? 'S' : '?');
        toChild.wait(30000);
        return viClose(rm) == VI_SUCCESS ? 0 : 6;
    });
    ASSERT_EQ(toParent.wait(30000), 'L');
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(lockState(rm), VI_EXCLUSIVE_LOCK);
    ViChar key[256] = {};
    DWORD t0 = GetTickCount();
    // Nothing releases the lock during this request, so it has to run the full 2000 ms of host
    // time, about 200 ms of real time.
    EXPECT_EQ(viLock(rm, VI_SHARED_LOCK, 2000, VI_NULL, key), VI_ERROR_TMO);
    DWORD waited = GetTickCount() - t0;
    EXPECT_GE(waited, 2000u);
    EXPECT_LT(waited, 3500u);
    EXPECT_EQ(lastMessage(), "Resource::lock: can't share lock when already exclusively locked");
    toChild.note('u');
    t0 = GetTickCount();
    EXPECT_EQ(viLock(rm, VI_SHARED_LOCK, 2000, VI_NULL, key), VI_SUCCESS);
    waited = GetTickCount() - t0;
    // t0 is read after 'u' is sent, so some of the child's 500 ms may already be gone; hence 400.
    // Staying under 2000 shows that the release ended the wait and not the timeout.
    EXPECT_GE(waited, 400u);
    EXPECT_LT(waited, 2000u);
    toChild.note('s');
    // The shared lock is held until the child has answered, as an earlier unlock could make it
    // read no lock.
    EXPECT_EQ(toParent.wait(30000), 'S');
    EXPECT_EQ(viUnlock(rm), VI_SUCCESS);
    toChild.note('x');
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

// A process that dies holding an exclusive lock, a shared lock or a
// lock-abiding operation blocks nobody once it is found dead.
TEST_F(LocksAcrossProcesses, WhatAKilledProcessHeldIsGivenBack) {
    // Each row gives a way to take hold in the child and the message that the parent's refused
    // request must leave. The lambdas capture nothing, because they are stored as plain function
    // pointers.
    const struct {
        const char *what;
        ViStatus (*hold)(ViSession);
        const char *refusal;
    } rows[] = {
        {"exclusive", [](ViSession rm) -> ViStatus { return viLock(rm, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL); },
         "Resource::lock: already exclusively locked"},
        {"shared",
         [](ViSession rm) -> ViStatus {
             ViChar k[256];
             return viLock(rm, VI_SHARED_LOCK, 0, "dead", k);
         },
         "Resource::lock: already shared locked, cannot grant exclusive lock"},
        {"operation",
         [](ViSession rm) -> ViStatus {
             bool in = visatest::sessionUnderLock(rm, [](Session *s) { return s->enterLockOper() == VI_SUCCESS; });
             return in ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
         },
         "Resource::lock: lock-abiding operation is in progress"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Pipe toChild, toParent;
        int pid = spawn([&] {
            ViSession rm = 0;
            if (viOpenDefaultRM(&rm) != VI_SUCCESS || r.hold(rm) != VI_SUCCESS) return 1;
            toParent.note('H');
            if (toChild.wait(30000) != 'k') return 2;
            // Dies while the parent waits for the lock.
            kdio::test::eventually([&] { return blockOf(rm).waiters > 0; });
            ::raise(SIGKILL);
            return 3;
        });
        ASSERT_EQ(toParent.wait(30000), 'H');
        ViSession rm = 0;
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        // A zero timeout is refused at once while the holder lives, which proves the hold before
        // the child is told to die.
        EXPECT_EQ(viLock(rm, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
        EXPECT_EQ(lastMessage(), r.refusal);
        // Has to go out before the blocking request: the child waits to see a waiter counted
        // before it dies, and this thread cannot send anything while it is blocked.
        toChild.note('k');
        DWORD t0 = GetTickCount();
        EXPECT_EQ(viLock(rm, VI_EXCLUSIVE_LOCK, 3000, VI_NULL, VI_NULL), VI_SUCCESS);
        EXPECT_LT(GetTickCount() - t0, 3000u);
        EXPECT_EQ(kdio::test::wait_child(pid), 128 + SIGKILL);
        // The parent owns the exclusive lock now, so what the child left must already be cleared,
        // including the key "dead" of the shared row.
        ResourceLockState s = blockOf(rm);
        EXPECT_EQ(s.sharedCount, 0u);
        EXPECT_EQ(s.operations, 0u);
        EXPECT_EQ(s.waiters, 0u);
        EXPECT_STREQ(s.key, "");
        EXPECT_EQ(viUnlock(rm), VI_SUCCESS);
        EXPECT_EQ(viClose(rm), VI_SUCCESS);
    }
}

TEST_F(LocksAcrossProcesses, ThreeProcessesTakeTurnsNeverTwoAtOnce) {
    constexpr int PROCESSES = 3, CYCLES = 300;
    struct Shared {
        std::atomic<int> inside, overlaps, total, contended;
    };
    // Mapped shared and before the forks, so that the children count in the same memory; a private
    // mapping would give each its own copy.
    void *m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    auto *shared = new (m) Shared{};
    Pipe ready, go;
    int pids[PROCESSES];
    for (int &pid : pids) {
        pid = spawn([&] {
            ViSession rm = 0;
            if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 1;
            ready.note();
            if (go.wait(30000) != 'g') return 2;
            for (int i = 0; i < CYCLES; ++i) {
                if (viLock(rm, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, VI_NULL, VI_NULL) != VI_SUCCESS) return 3;
                // fetch_add returns the earlier count: 0 for a lone owner, 1 for a second one
                // inside at the same time, which is counted as an overlap.
                if (shared->inside.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
                // Stays a while in the turn, so that a second owner would meet it.
                if (lockState(rm) != VI_EXCLUSIVE_LOCK) shared->overlaps.fetch_add(1);
                for (int y = 0; y < 20; ++y) std::this_thread::yield();
                if (blockOf(rm).waiters > 0) shared->contended.fetch_add(1);
                shared->total.fetch_add(1);
                // Leaves the count before unlocking. In the other order the next owner could enter
                // while inside is still 1 and record a false overlap.
                shared->inside.fetch_sub(1);
                if (viUnlock(rm) != VI_SUCCESS) return 4;
            }
            return viClose(rm) == VI_SUCCESS ? 0 : 5;
        });
    }
    // Lets no child start until all three have opened their sessions, so that their turns can
    // meet.
    for (int i = 0; i < PROCESSES; ++i) ASSERT_EQ(ready.wait(30000), '!');
    for (int i = 0; i < PROCESSES; ++i) go.note('g');
    for (int pid : pids) EXPECT_EQ(kdio::test::wait_child(pid), 0);
    EXPECT_EQ(shared->total.load(), PROCESSES * CYCLES);
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_GT(shared->contended.load(), 0);  // the turns did meet
    ::munmap(m, sizeof(Shared));
}

// The guard is waited for at most 5000 ms; one left behind by a process
// that died inside it is taken over.
TEST_F(LocksAcrossProcesses, GuardWaitIsBoundedAndADeadHoldersGuardIsTakenOver) {
    Pipe toChild, toParent;
    int pid = spawn([&] {
        // Takes the guard only when told, after the parent has opened its session, so the open
        // does not run into it.
        if (toChild.wait(30000) != 'g') return 1;
        // The name has to match the one the engine uses for this resource, or the child would hold
        // an unrelated mutex and the parent would not be kept waiting.
        HANDLE guard = CreateMutexA(nullptr, FALSE, (std::string(KD_LOCK_SEPARATOR) + "_lockSem").c_str());
        if (!guard || WaitForSingleObject(guard, 0) != WAIT_OBJECT_0) return 2;
        toParent.note('G');
        toChild.wait(30000);
        ::raise(SIGKILL);
        return 3;
    });
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    toChild.note('g');
    ASSERT_EQ(toParent.wait(30000), 'G');
    DWORD t0 = GetTickCount();
    // The infinite timeout covers the wait for the lock, not for the guard, so the call still ends
    // after 5000 ms of host time.
    EXPECT_EQ(viLock(rm, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, VI_NULL, VI_NULL), VI_ERROR_SYSTEM_ERROR);
    EXPECT_GE(GetTickCount() - t0, 5000u);
    EXPECT_EQ(lastMessage(), "ResourceLock::enter: the lock guard was not free within 5000 ms");
    ViAccessMode state = 0;
    // Reading the state passes through the same guard and so fails while the child holds it.
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RSRC_LOCK_STATE, &state), VI_ERROR_SYSTEM_ERROR);
    toChild.note('k');
    // The death is awaited first, so that the next viLock meets an abandoned guard and not a held
    // one.
    EXPECT_EQ(kdio::test::wait_child(pid), 128 + SIGKILL);
    EXPECT_EQ(viLock(rm, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viUnlock(rm), VI_SUCCESS);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}
