// Named objects shared by real processes: abandoned mutexes, events that
// end waits in another process, shared memory lifetime, installations.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <unistd.h>

#include "child.h"
#include "winhost/winhost.h"

using kdhtest::Pipe;
using kdhtest::spawn;

TEST(MutexAcrossProcesses, KilledOwnerLeavesItAbandonedToTheNextWaiter) {
    Pipe ready;
    int a = spawn([&] {
        HANDLE m = CreateMutexA(nullptr, TRUE, "kdh test mutex");
        if (!m || GetLastError() != 0) return 1;
        ready.note();
        // The owner dies while B waits, which is what the test shows; no
        // event marks that B's wait has begun.
        ::usleep(200000);
        ::kill(::getpid(), SIGKILL);
        return 2;
    });
    ASSERT_EQ(ready.wait(), '!');
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "kdh test mutex");
    ASSERT_NE(m, nullptr);
    DWORD t0 = GetTickCount();
    // The death of the owner ends the wait at once, not its timeout.
    EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_ABANDONED_0);
    EXPECT_LT(GetTickCount() - t0, 10000u);
    EXPECT_EQ(kdio::test::wait_child(a), 128 + SIGKILL);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive for its owner
    // Another process cannot take it until both takes are released.
    int b = spawn([] {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "kdh test mutex");
        return h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT ? 0 : 1;
    });
    EXPECT_EQ(kdio::test::wait_child(b), 0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    int c = spawn([] {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "kdh test mutex");
        return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 1;  // taken cleanly
    });
    EXPECT_EQ(kdio::test::wait_child(c), 0);
    CloseHandle(m);
}

// A program that opens the mutex by name, takes it and ends holding it,
// with its handle closed before (Windows: still owned) or left open.
TEST(MutexAcrossProcesses, OwnerThatEndsHoldingItLeavesItAbandonedAlsoWhenItClosedItsHandle) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "kdh held close");
    ASSERT_NE(m, nullptr);
    for (const char *close : {"1", "0"}) {
        SCOPED_TRACE(close);
        const char *argv[] = {KDH_HELPER, "takemutex", "kdh held close", close, nullptr};
        DWORD code = 99;
        ASSERT_EQ(kdh_start_process(KDH_HELPER, argv, KDH_PROCESS_WAIT, nullptr, &code), 0);
        ASSERT_EQ(code, 0u);
        EXPECT_EQ(WaitForSingleObject(m, 3000), WAIT_ABANDONED_0);
        EXPECT_TRUE(ReleaseMutex(m));
    }
    CloseHandle(m);
}

// The creator owns a mutex made with an initial owner from its first
// moment: a process that opens the name as soon as it exists cannot take it.
TEST(MutexAcrossProcesses, InitialOwnerHoldsItBeforeAnyOpenerSeesIt) {
    int lost = 0;
    for (int i = 0; i < 20; ++i) {
        std::string name = "kdh initial owner " + std::to_string(i);
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, (name + " done").c_str());
        const char *argv[] = {KDH_HELPER, "ownmutex", name.c_str(), nullptr};
        DWORD pid = 0;
        ASSERT_EQ(kdh_start_process(KDH_HELPER, argv, 0, &pid, nullptr), 0);
        DWORD until = GetTickCount() + 5000;
        HANDLE h = nullptr;
        while (!(h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())) && GetTickCount() < until) {
        }
        ASSERT_NE(h, nullptr);
        if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
            ++lost;
            ReleaseMutex(h);
        }
        SetEvent(done);
        DWORD code = 99;
        EXPECT_EQ(kdh_wait_process(pid, 5000, &code), WAIT_OBJECT_0);
        EXPECT_EQ(code, 0u);
        CloseHandle(h);
        CloseHandle(done);
    }
    EXPECT_EQ(lost, 0);
}

TEST(MutexAcrossProcesses, WaitForAnyTakesAMutexReleasedByAnotherProcess) {
    Pipe ready, go;
    int a = spawn([&] {
        HANDLE m = CreateMutexA(nullptr, TRUE, "kdh any mutex");
        ready.note();
        if (go.wait() != '!') return 1;
        return ReleaseMutex(m) ? 0 : 2;
    });
    ASSERT_EQ(ready.wait(), '!');
    HANDLE h[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), OpenMutexA(SYNCHRONIZE, FALSE, "kdh any mutex")};
    ASSERT_NE(h[1], nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT);
    go.note();
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 5000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(kdio::test::wait_child(a), 0);
    EXPECT_TRUE(ReleaseMutex(h[1]));
    CloseHandle(h[0]);
    CloseHandle(h[1]);
}

TEST(EventsAcrossProcesses, ManualEventSetElsewhereEndsAWaitForAnyPromptly) {
    HANDLE local = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "kdh test event");
    ASSERT_NE(local, nullptr);
    ASSERT_NE(named, nullptr);
    Pipe go;
    int a = spawn([&] {
        HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, "kdh test event");
        if (!e || go.wait() != '!') return 1;
        return SetEvent(e) ? 0 : 2;
    });
    HANDLE both[2] = {local, named};
    go.note();
    DWORD t0 = GetTickCount();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20000), WAIT_OBJECT_0 + 1);
    // Woken by the set, not by a late re-check of the timeout.
    EXPECT_LT(GetTickCount() - t0, 5000u);
    EXPECT_EQ(kdio::test::wait_child(a), 0);
    // A manual event stays set; the local one was never touched.
    EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_TIMEOUT);
    CloseHandle(local);
    CloseHandle(named);
}

TEST(EventsAcrossProcesses, AutoEventWakesExactlyOneOfTwoWaiters) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "kdh auto event");
    ASSERT_NE(e, nullptr);
    Pipe ready;
    auto waiter = [&] {
        HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, "kdh auto event");
        ready.note();
        return WaitForSingleObject(h, 2000) == WAIT_OBJECT_0 ? 0 : 1;
    };
    int p1 = spawn(waiter), p2 = spawn(waiter);
    ASSERT_EQ(ready.wait(), '!');
    ASSERT_EQ(ready.wait(), '!');
    EXPECT_TRUE(SetEvent(e));
    int r1 = kdio::test::wait_child(p1), r2 = kdio::test::wait_child(p2);
    EXPECT_EQ(r1 + r2, 1) << r1 << " " << r2;
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // consumed by the winner
    CloseHandle(e);
}

// Wake-ups go only to announced waiters; a change that comes between a
// waiter's look at the state and its sleep must still end the sleep.
// Thousands of hand-overs between two processes, each waited for with a
// bound far above its real time, show that none is lost: one wait on one
// event, a wait for any of two, and a wait for all of two.
TEST(EventsAcrossProcesses, HandOversBetweenProcessesLoseNoWakeUp) {
    enum Mode { ONE, ANY, ALL };
    for (Mode mode : {ONE, ANY, ALL}) {
        SCOPED_TRACE(mode);
        std::string tag = "kdh hand over " + std::to_string(mode);
        HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, (tag + " ping").c_str());
        HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, (tag + " pong").c_str());
        HANDLE other = CreateEventA(nullptr, FALSE, FALSE, (tag + " other").c_str());
        ASSERT_TRUE(ping && pong && other);
        constexpr int kRounds = 2000;
        // Waits for h as the mode says; `other` is never set in ANY mode
        // and always set beside h in ALL mode.
        auto wait = [mode](HANDLE h, HANDLE o) {
            HANDLE both[2] = {o, h};
            switch (mode) {
            case ONE: return WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
            case ANY: return WaitForMultipleObjects(2, both, FALSE, 5000) == WAIT_OBJECT_0 + 1;
            default: return WaitForMultipleObjects(2, both, TRUE, 5000) == WAIT_OBJECT_0;
            }
        };
        int child = spawn([&] {
            HANDLE pi = OpenEventA(SYNCHRONIZE, FALSE, (tag + " ping").c_str());
            HANDLE po = OpenEventA(SYNCHRONIZE, FALSE, (tag + " pong").c_str());
            HANDLE ot = OpenEventA(SYNCHRONIZE, FALSE, (tag + " other").c_str());
            HANDLE mine = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // for ALL: never shared
            if (!pi || !po || !ot || !mine) return 1;
            for (int i = 0; i < kRounds; ++i) {
                if (mode == ALL) SetEvent(mine);
                if (!wait(pi, mode == ALL ? mine : ot)) return 2;
                if (mode == ALL) SetEvent(ot);
                SetEvent(po);
            }
            return 0;
        });
        HANDLE mine = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        int lost = 0;
        for (int i = 0; i < kRounds && !lost; ++i) {
            SetEvent(ping);
            if (!wait(pong, mode == ALL ? other : mine)) lost = i + 1;
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(kdio::test::wait_child(child), 0);
        for (HANDLE h : {ping, pong, other, mine}) CloseHandle(h);
    }
}

TEST(EventsAcrossProcesses, SemaphoreReleasedElsewhereEndsAWait) {
    HANDLE s = CreateSemaphoreA(nullptr, 0, 4, "kdh test sem");
    Pipe ready;
    int a = spawn([&] {
        HANDLE h = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, "kdh test sem");
        if (!h || ready.wait() != '!') return 1;
        return ReleaseSemaphore(h, 2, nullptr) ? 0 : 2;
    });
    ready.note();
    EXPECT_EQ(WaitForSingleObject(s, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(kdio::test::wait_child(a), 0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

namespace {

constexpr DWORD kBlock = 8192;

bool all_zero(const BYTE *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Creates the block, checks it is new and zero, writes into it, tells the
// parent and then waits to be told to go (or to be killed).
int creator(Pipe &ready, Pipe &go) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, "kdh block");
    if (!m || GetLastError() != 0) return 1;
    auto *p = static_cast<BYTE *>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p || !all_zero(p, kBlock)) return 2;
    std::memcpy(p + 100, "hello", 6);
    ready.note();
    go.wait(10000);
    UnmapViewOfFile(p);
    CloseHandle(m);
    return 0;
}

int opener(Pipe &ready, Pipe &go) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, "kdh block");
    if (!m || GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) return 1;
    auto *p = static_cast<char *>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p || std::strcmp(p + 100, "hello") != 0) return 2;
    ready.note();
    go.wait(10000);
    return 0;
}

}  // namespace

TEST(SharedMemoryAcrossProcesses, OpenerSeesCreatorsDataAndANewCreatorStartsAfresh) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "both killed" : "both ended");
        Pipe ready, go_a, go_b;
        int a = spawn([&] { return creator(ready, go_a); });
        ASSERT_EQ(ready.wait(), '!');
        int b = spawn([&] { return opener(ready, go_b); });
        ASSERT_EQ(ready.wait(), '!');
        if (killed) {
            kdhtest::kill_child(a);
            kdhtest::kill_child(b);
        } else {
            go_a.note();
            go_b.note();
            EXPECT_EQ(kdio::test::wait_child(a), 0);
            EXPECT_EQ(kdio::test::wait_child(b), 0);
        }
        HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, "kdh block");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        auto *p = static_cast<BYTE *>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(all_zero(p, kBlock));
        UnmapViewOfFile(p);
        CloseHandle(m);
    }
}

TEST(SharedMemoryAcrossProcesses, EventAndMutexStartAfreshWhenEveryHolderWasKilled) {
    Pipe ready;
    int a = spawn([&] {
        HANDLE e = CreateEventA(nullptr, TRUE, TRUE, "kdh fresh event");
        HANDLE m = CreateMutexA(nullptr, TRUE, "kdh fresh mutex");
        if (!e || !m) return 1;
        ready.note();
        for (;;) ::pause();
    });
    ASSERT_EQ(ready.wait(), '!');
    kdhtest::kill_child(a);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kdh fresh event");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    HANDLE m = CreateMutexA(nullptr, FALSE, "kdh fresh mutex");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // not abandoned: a new mutex
    ReleaseMutex(m);
    CloseHandle(e);
    CloseHandle(m);
}

// Objects that killed processes left under names nobody opens again (as
// names that carry a process id) go at the next creation of an object of
// their kind; those of another kind, and those still held, stay.
TEST(ProcessEnd, ObjectsOfAKilledProcessGoAtTheNextCreationOfTheirKind) {
    auto left = [](const char *name) {
        char prefix[64];
        kdh_object_prefix(nullptr, prefix, sizeof prefix);
        const std::string hold = std::string(kdh_root()) + "/run/objects/" + name + ".hold";
        const std::string shm = std::string("/dev/shm/") + prefix + name;
        return ::access(shm.c_str(), F_OK) == 0 || ::access(hold.c_str(), F_OK) == 0;
    };
    Pipe ready;
    int a = spawn([&] {
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kdh_left_event");
        HANDLE m = CreateMutexA(nullptr, FALSE, "kdh_left_mutex");
        if (!e || !m) return 1;
        ready.note();
        for (;;) ::pause();
    });
    ASSERT_EQ(ready.wait(), '!');
    kdhtest::kill_child(a);
    ASSERT_TRUE(left("kdh_left_event"));
    ASSERT_TRUE(left("kdh_left_mutex"));
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kdh_new_event");
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(left("kdh_left_event"));
    EXPECT_TRUE(left("kdh_left_mutex"));
    HANDLE e2 = CreateEventA(nullptr, TRUE, FALSE, "kdh_new_event2");
    EXPECT_TRUE(left("kdh_new_event"));  // held by this process
    HANDLE m = CreateMutexA(nullptr, FALSE, "kdh_new_mutex");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(left("kdh_left_mutex"));
    for (HANDLE h : {e, e2, m}) CloseHandle(h);
}

// Static destructors run after the end of main may still wait on and
// signal objects; the ending program keeps them whole until it is gone.
TEST(ProcessEnd, ObjectsStayUsableByStaticDestructors) {
    const char *argv[] = {KDH_HELPER, "exitstop", nullptr};
    for (int round = 0; round < 3; ++round) {
        DWORD code = 99;
        ASSERT_EQ(kdh_start_process(KDH_HELPER, argv, KDH_PROCESS_WAIT, nullptr, &code), 0);
        EXPECT_EQ(code, 0u);
    }
}

// A forked child shares its parent's handles; what the child closes, and
// its end, leave the parent's objects alone (also those it only inherited).
TEST(ForkedChild, ClosingInheritedHandlesKeepsTheParentsObjects) {
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, "kdh fork close");
    HANDLE kept = CreateEventA(nullptr, TRUE, TRUE, "kdh fork kept");
    ASSERT_NE(e, nullptr);
    int pid = spawn([e] {
        HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, "kdh fork close");
        return h && CloseHandle(h) && CloseHandle(e) ? 0 : 1;
    });
    EXPECT_EQ(kdio::test::wait_child(pid), 0);
    for (const char *name : {"kdh fork close", "kdh fork kept"}) {
        SCOPED_TRACE(name);
        const char *argv[] = {KDH_HELPER, "eventset", name, nullptr};
        DWORD code = 99;
        ASSERT_EQ(kdh_start_process(KDH_HELPER, argv, KDH_PROCESS_WAIT, nullptr, &code), 0);
        EXPECT_EQ(code, 0u);
    }
    CloseHandle(e);
    CloseHandle(kept);
}

TEST(Installations, SameNameInTwoRootsNamesTwoObjects) {
    Pipe ready, done;
    std::string other = kdio::test::make_root();
    int a = spawn([&] {
        kdio::test::use_root(other);
        HANDLE e = CreateEventA(nullptr, TRUE, TRUE, "kdh shared name");
        HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "kdh shared block");
        if (!e || !m) return 1;
        ready.note();
        done.wait();
        return 0;
    });
    ASSERT_EQ(ready.wait(), '!');
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "kdh shared name"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kdh shared name");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "kdh shared block"), nullptr);
    done.note();
    EXPECT_EQ(kdio::test::wait_child(a), 0);
    CloseHandle(e);
}
