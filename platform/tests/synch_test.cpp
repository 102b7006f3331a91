// Mutexes, events, semaphores and waits within one process.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "child.h"
#include "test_root.h"
#include "winhost/winhost.h"

namespace {

// Checks mutexes, events, semaphores, waits, names and file mappings through the winhost calls,
// mostly with threads of the test process itself. A wait with timeout 0 serves as the probe of an
// object's state, but one that succeeds also takes the object: it resets an auto event, lowers a
// semaphore or adds a level to a mutex. The order of the checks within a test therefore matters,
// since each relies on what earlier ones took. Thread bodies hand their result back as the exit
// code, which the test reads after waiting on the thread handle. Cases that could hang or bring
// down the process run in a spawned child, judged by its exit code.
DWORD wait_5s(LPVOID h) { return WaitForSingleObject(static_cast<HANDLE>(h), 5000); }

// Returns without a release, so a thread that got the mutex ends as its owner. The wait result
// becomes the exit code, which shows that the mutex really was taken.
DWORD take_and_end(LPVOID m) { return WaitForSingleObject(static_cast<HANDLE>(m), 0); }

}  // namespace

TEST(Mutex, RecursiveForItsOwnerAndAbandonedWhenTheOwnerThreadEnds) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    HANDLE t = CreateThread(nullptr, 0, take_and_end, m, 0, nullptr);
    // The thread must have ended before the mutex is tried, or the wait below could begin while
    // the owner still lives.
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
    // An abandoned result still grants ownership. This is the first take and the next wait the
    // second, so two releases succeed and the third finds the thread no longer the owner.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(t);
    CloseHandle(m);
}

// Threads that take one mutex with a time limit, as the VISA resource
// locks do, hold it one at a time and see each other's work; under the
// thread sanitizer every take and release is one it follows.
TEST(Mutex, TimedWaitsHandItFromHolderToHolder) {
    struct Shared {
        HANDLE m;
        // A plain int on purpose: the mutex alone orders the increments, so a gap in its exclusion
        // can show as a lost count or a reported race.
        int count;
    } shared{CreateMutexA(nullptr, FALSE, "kdh timed holders"), 0};
    ASSERT_NE(shared.m, nullptr);
    constexpr int kRounds = 2000;
    // Captures nothing, so it converts to the function pointer that CreateThread takes; kRounds is
    // a constant and needs no capture. Exit code 1 means a take failed or timed out, 2 that a
    // release failed.
    auto work = [](LPVOID p) -> DWORD {
        auto *s = static_cast<Shared *>(p);
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(s->m, 5000) != WAIT_OBJECT_0) return 1;
            ++s->count;
            if (!ReleaseMutex(s->m)) return 2;
        }
        return 0;
    };
    HANDLE threads[2];
    for (HANDLE &t : threads) {
        t = CreateThread(nullptr, 0, work, &shared, 0, nullptr);
        ASSERT_NE(t, nullptr);
    }
    for (HANDLE t : threads) {
        ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
        DWORD code = 9;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(t);
    }
    // Read after both threads have ended. Two threads of 2000 rounds must give 4000; two
    // increments that overlapped could leave less.
    EXPECT_EQ(shared.count, 2 * kRounds);
    CloseHandle(shared.m);
}

// Closing the last handle of a mutex the thread owns leaves it owned; the
// thread goes on using other objects and ends, which abandons it.
TEST(Mutex, ClosingAHeldMutexLeavesItOwnedAndTheProcessWhole) {
    // The cast gives both list elements one type, which the deduced initializer list needs. The
    // null name stands for an unnamed mutex.
    for (const char *name : {static_cast<const char *>(nullptr), "kdh closed held"}) {
        SCOPED_TRACE(name ? name : "unnamed");
        // Runs in a child, so a crash caused by the closed but still owned mutex shows as a
        // nonzero exit code and does not end the test program.
        int pid = kdio::test::spawn(
            [](void *arg) {
                auto *n = static_cast<const char *>(arg);
                HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                HANDLE t = CreateThread(
                    nullptr, 0,
                    [](LPVOID a) -> DWORD {
                        // Created with an initial owner, so the thread holds the mutex without a
                        // wait; the close below then drops its only handle while it is held.
                        HANDLE m = CreateMutexA(nullptr, TRUE, static_cast<const char *>(a));
                        HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                        if (!m || !CloseHandle(m)) return 1;
                        // Uses another object after the close and before the thread ends, the
                        // stretch in which the thread still owns a mutex it has no handle for.
                        SetEvent(other);
                        CloseHandle(other);
                        return 0;
                    },
                    const_cast<char *>(n), 0, nullptr);
                if (WaitForSingleObject(t, 5000) != WAIT_OBJECT_0) return 2;
                SetEvent(e);
                // Once the owning thread is gone, a new named mutex must still go through a full
                // create, take and release in the same process.
                HANDLE again = CreateMutexA(nullptr, FALSE, "kdh after close");
                if (!again || WaitForSingleObject(again, 0) != WAIT_OBJECT_0 || !ReleaseMutex(again)) return 3;
                return 0;
            },
            const_cast<char *>(name));
        EXPECT_EQ(kdio::test::wait_child(pid), 0);
    }
}

TEST(Mutex, InitialOwnerOnlyForTheCreator) {
    HANDLE a = CreateMutexA(nullptr, TRUE, "kdh owner");
    // Zero here means the name was new. It is read before any other call can change the last
    // error.
    EXPECT_EQ(GetLastError(), 0u);
    // A second thread is needed because a mutex is recursive: on the owner's thread the zero wait
    // would succeed and prove nothing.
    std::thread([] {
        HANDLE b = CreateMutexA(nullptr, TRUE, "kdh owner");  // exists: no ownership
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
        CloseHandle(b);
    }).join();
    // Succeeds only on the thread that owns the mutex, which shows that the creator got it without
    // waiting.
    EXPECT_TRUE(ReleaseMutex(a));
    CloseHandle(a);
}

TEST(Event, ManualAutoResetAndPulse) {
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // Two waits in a row succeed because a manual event stays set until it is reset; the auto
    // event below gives way to one wait only.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    HANDLE autoe = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoe, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoe, 0), WAIT_TIMEOUT);

    // A pulse without waiters leaves nothing behind; with a waiter it ends
    // that wait.
    for (HANDLE e : {manual, autoe}) {
        // Both events are unset at this point: the manual one was reset, the auto one used up by
        // its first wait.
        EXPECT_TRUE(PulseEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        HANDLE t = CreateThread(nullptr, 0, wait_5s, e, 0, nullptr);
        // Pulse until the waiter has been caught in its wait.
        DWORD r = WAIT_TIMEOUT;
        // A pulse sent before the thread has begun its wait is lost, hence the repeats. The wait
        // on the thread handle doubles as the pause: 400 rounds of 10 ms are about 4 seconds, less
        // than the waiter's own 5.
        for (int i = 0; i < 400 && r == WAIT_TIMEOUT; ++i) {
            PulseEvent(e);
            r = WaitForSingleObject(t, 10);
        }
        ASSERT_EQ(r, WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeThread(t, &code);
        // The thread also ends when its wait times out, so only the exit code shows that a pulse
        // woke it.
        EXPECT_EQ(code, WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        CloseHandle(t);
    }
    CloseHandle(manual);
    CloseHandle(autoe);
}

TEST(Semaphore, CountsWithinItsBounds) {
    HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    LONG prev = -1;
    // The count goes from 1 to its maximum of 2, and prev receives the count before the release.
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(prev, 1);
    // Would make 3 with a maximum of 2, so it is refused whole. The two takes and the timeout
    // below show that the count stayed at 2.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    CloseHandle(s);
    struct {
        // Refused in turn: a negative start, a start above the maximum, and a maximum of zero.
        LONG initial, max;
    } bad[] = {{-1, 1}, {2, 1}, {0, 0}};
    for (auto b : bad) {
        EXPECT_EQ(CreateSemaphoreA(nullptr, b.initial, b.max, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(Wait, ForAnyTakesTheFirstSignalledAndTimesOutAfterItsTime) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "kdh any b");
    HANDLE c = CreateSemaphoreA(nullptr, 0, 5, nullptr);
    HANDLE hs[3] = {a, b, c};
    DWORD t0 = GetTickCount();
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 200), WAIT_TIMEOUT);
    // Unsigned subtraction gives the right elapsed time even if the tick counter wraps between the
    // two readings.
    EXPECT_GE(GetTickCount() - t0, 200u);
    t0 = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(b, 150), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - t0, 150u);

    // Sets b and c together to show the choice: the lowest signalled index wins and only that
    // object is taken. The calls give 1, then 2, then a timeout.
    SetEvent(b);
    ReleaseSemaphore(c, 1, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);  // b taken, reset
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);

    // A set from another thread ends the wait.
    std::thread setter([a] { SetEvent(a); });
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 5000), WAIT_OBJECT_0);
    // The setter must be finished before the handles are closed, as it uses one of them.
    setter.join();
    for (HANDLE h : hs) CloseHandle(h);
}

TEST(Wait, ForAllTakesEveryObjectTogetherOrNone) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto reset
    HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "kdh all b");
    HANDLE c = CreateSemaphoreA(nullptr, 1, 5, nullptr);
    HANDLE hs[3] = {a, b, c};
    SetEvent(a);
    // With b unset the wait must run out its 50 ms without using up a or c, though both are ready.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 50), WAIT_TIMEOUT);
    // Nothing was taken: a is still set and c still counts one.
    HANDLE ac[2] = {a, c};
    // Succeeds at once only if both are still available, and takes both, so the two probes below
    // time out.
    EXPECT_EQ(WaitForMultipleObjects(2, ac, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);

    SetEvent(a);
    ReleaseSemaphore(c, 1, nullptr);
    // The last of them, set from another thread, ends the wait.
    std::thread setter([b] {
        // Meant to come while the wait runs; no event marks that it has
        // begun, and set before it the wait ends the same way.
        Sleep(20);
        SetEvent(b);
    });
    // A completed wait for all returns WAIT_OBJECT_0 and says nothing about which object came
    // last.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // taken together
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // manual: stays set
    for (HANDLE h : hs) CloseHandle(h);
}

TEST(Wait, RefusesBadArguments) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A valid handle of a kind that cannot be waited on, in contrast to the made-up value in bad.
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    HANDLE mx = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE two[2] = {e, e};
    HANDLE with_mutex[2] = {e, mx};
    HANDLE bad[2] = {e, reinterpret_cast<HANDLE>(0x12345)};
    // The rows are: no handles, one more than the limit of 64, the same handle twice in a wait for
    // all, a mutex in a wait for all, an unknown handle, and a handle that is not waitable. The
    // count of 65 must be refused before the array is read, since two holds just two handles.
    struct {
        DWORD n;
        const HANDLE *h;
        BOOL all;
        DWORD err;
    } cases[] = {
        {0, two, FALSE, ERROR_INVALID_PARAMETER},
        {65, two, FALSE, ERROR_INVALID_PARAMETER},
        {2, two, TRUE, ERROR_INVALID_PARAMETER},
        {2, with_mutex, TRUE, ERROR_NOT_SUPPORTED},
        {2, bad, FALSE, ERROR_INVALID_HANDLE},
        {1, &m, FALSE, ERROR_INVALID_HANDLE},
    };
    for (auto &c : cases) {
        EXPECT_EQ(WaitForMultipleObjects(c.n, c.h, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.err);
    }
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    // Live handles of the wrong kind are refused too: a mapping is not an event, and an event is
    // not a mutex.
    EXPECT_FALSE(SetEvent(m));
    EXPECT_FALSE(ReleaseMutex(e));
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12345)));
    EXPECT_TRUE(CloseHandle(e));
    // The first close ended the handle's life, so the same value is now as unknown as a made-up
    // one.
    EXPECT_FALSE(CloseHandle(e));
    CloseHandle(m);
    CloseHandle(mx);
}

TEST(Names, KindsShareOneNameSpaceAndEscapingKeepsNamesApart) {
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, "kdh/a\\b");
    ASSERT_NE(e, nullptr);
    // The event holds the name, so creating another kind under it fails instead of opening what is
    // there.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "kdh/a\\b"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, "kdh/a\\b"), nullptr);
    // Names whose escaped forms could meet, and case.
    for (const char *other : {"kdh%2Fa%5Cb", "kdh_a_b", "KDH/a\\b"}) {
        // Each must come out as a new object, with last error 0. The first spells out the percent
        // forms of slash and backslash, which would collide if the percent sign itself were not
        // kept apart.
        HANDLE o = CreateEventA(nullptr, TRUE, FALSE, other);
        ASSERT_NE(o, nullptr) << other;
        EXPECT_EQ(GetLastError(), 0u) << other;
        CloseHandle(o);
    }
    // The namespace prefix names the same object.
    HANDLE g = OpenEventA(SYNCHRONIZE, FALSE, "Global\\kdh/a\\b");
    ASSERT_NE(g, nullptr);
    // The event e was created set, so success shows that the prefixed name reached it.
    EXPECT_EQ(WaitForSingleObject(g, 0), WAIT_OBJECT_0);
    CloseHandle(g);
    std::string long_name(300, 'x');
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, long_name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // Opening never creates: an unknown name gives null and a not-found error.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "kdh never made"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(e);
}

// One thread makes and drops a name while another opens it as another
// kind: the opener may find the object just as its last handle goes.
TEST(Names, OpeningAsAnotherKindWhileTheLastHandleGoesNeverHangs) {
    kdhtest::Pipe done;
    // A hung call cannot be stopped from within its own process, so the race runs in a child that
    // can be killed.
    int pid = kdio::test::spawn(
        [](void *arg) {
            auto *pipe = static_cast<kdhtest::Pipe *>(arg);
            std::atomic<bool> stop{false};
            std::thread maker([&] {
                while (!stop) CloseHandle(CreateMutexA(nullptr, FALSE, "kdh kind race"));
            });
            // Races for about 400 ms. The result of the open is ignored, as the name holds a mutex
            // or nothing; what counts is that the call returns.
            for (DWORD t0 = GetTickCount(); GetTickCount() - t0 < 400;)
                OpenEventA(SYNCHRONIZE, FALSE, "kdh kind race");
            stop = true;
            maker.join();
            pipe->note();
            return 0;
        },
        &done);
    // The child writes its byte after the maker has been joined, so a byte within 5 seconds means
    // neither thread hung. Waiting for the child's exit first could block for good.
    bool finished = done.wait(5000) == '!';
    if (!finished) kdhtest::kill_child(pid);
    else EXPECT_EQ(kdio::test::wait_child(pid), 0);
    EXPECT_TRUE(finished);
}

TEST(Names, ObjectsAreForOwnerAndGroupWhateverTheUmask) {
    // A mask of 022 would cut a requested 0660 to 0640 and 0770 to 0750, so the modes below hold
    // only if creation overrides it. The mask belongs to the whole process and is put back at
    // once.
    mode_t old = ::umask(022);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kdhpermcheck");
    ::umask(old);
    ASSERT_NE(e, nullptr);
    char prefix[64];
    // The prefix must fit its buffer, as the paths below are built from it.
    ASSERT_LT(kdh_object_prefix(nullptr, prefix, sizeof prefix), sizeof prefix);
    struct stat st;
    ASSERT_EQ(::stat(("/dev/shm/" + std::string(prefix) + "kdhpermcheck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    std::string dir = std::string(kdh_root()) + "/run/objects";
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    // A named object has a second file beside its shared memory, the hold file, which needs the
    // same group access.
    ASSERT_EQ(::stat((dir + "/kdhpermcheck.hold").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    CloseHandle(e);
    // The last close removes the object.
    EXPECT_NE(::stat(("/dev/shm/" + std::string(prefix) + "kdhpermcheck").c_str(), &st), 0);
}

TEST(FileMapping, ViewsShareTheBlockAndOutliveItsHandle) {
    for (const char *name : {static_cast<const char *>(nullptr), "kdh view block"}) {
        SCOPED_TRACE(name ? name : "unnamed");
        HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 65536, name);
        ASSERT_NE(m, nullptr);
        auto *a = static_cast<char *>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        // View b starts 65536 bytes into the block, so b[0] and a[65536] are the same byte. View
        // a, with offset and size 0, covers all 196608 bytes.
        auto *b = static_cast<char *>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 65536, 100));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        std::strcpy(a + 65536, "shared");
        EXPECT_STREQ(b, "shared");
        EXPECT_TRUE(CloseHandle(m));
        a[65536] = 'S';  // the views still work
        EXPECT_EQ(b[0], 'S');
        EXPECT_TRUE(UnmapViewOfFile(a));
        EXPECT_TRUE(UnmapViewOfFile(b));
        // The view is already gone, so a second unmap of the same address is refused.
        EXPECT_FALSE(UnmapViewOfFile(b));
    }
}

TEST(FileMapping, RefusesBadArguments) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
    struct {
        // In turn: an offset that is no multiple of 65536, an offset at the very end of the
        // 65536-byte block, and a size one byte beyond it.
        DWORD off;
        SIZE_T bytes;
    } bad_views[] = {{100, 0}, {65536, 0}, {0, 65537}};
    for (auto v : bad_views) {
        EXPECT_EQ(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, v.off, v.bytes), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    CloseHandle(m);
    // A read-only block maps for reading (or a private copy), never for
    // writing.
    HANDLE ro = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, "kdh read only");
    ASSERT_NE(ro, nullptr);
    // Both accesses include writing, so they are denied on the read-only block; the casts give the
    // list one element type.
    for (DWORD access : {static_cast<DWORD>(FILE_MAP_WRITE), static_cast<DWORD>(FILE_MAP_ALL_ACCESS)}) {
        EXPECT_EQ(MapViewOfFile(ro, access, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    for (DWORD access : {static_cast<DWORD>(FILE_MAP_READ), static_cast<DWORD>(FILE_MAP_COPY)}) {
        void *p = MapViewOfFile(ro, access, 0, 0, 0);
        EXPECT_NE(p, nullptr);
        UnmapViewOfFile(p);
    }
    CloseHandle(ro);
    // With no file behind the mapping there is nothing to take a size from, so zero is refused.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "kdh zero"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateFileMappingA(reinterpret_cast<HANDLE>(0x100), nullptr, PAGE_READWRITE, 0, 10, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "kdh never mapped"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The name exists but belongs to an event, so the open reports an invalid handle and not a
    // missing name.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kdh not a block");
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "kdh not a block"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(e);
}
