// The one clock: tick wrap, waits across the wrap, simulated fast time.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

#include "winhost/winhost.h"

namespace {

struct ClockFixture : ::testing::Test {
    void TearDown() override { kdh_clock_set(GetTickCount(), 1); }
    // Puts the tick 100 ms before its wrap and returns it (again if a busy
    // machine let the wrap pass before the first read).
    static DWORD near_wrap() {
        DWORD t = 0;
        for (int i = 0; i < 10; ++i) {
            kdh_clock_set(0xFFFFFFFFu - 100, 1);
            t = GetTickCount();
            if (t >= 0xFFFFFFFFu - 100) break;
        }
        return t;
    }
};

}  // namespace

TEST_F(ClockFixture, TimedWaitSpanningTheWrapLastsItsTime) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "kdh wrap");
    DWORD t0 = near_wrap();
    ASSERT_GE(t0, 0xFFFFFFFFu - 100);
    EXPECT_EQ(WaitForSingleObject(e, 300), WAIT_TIMEOUT);
    DWORD t1 = GetTickCount();
    EXPECT_LT(t1, t0);  // wrapped
    EXPECT_GE(t1 - t0, 300u);
    EXPECT_LT(t1 - t0, 5000u);

    HANDLE both[2] = {e, named};
    t0 = near_wrap();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 250), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - t0, 250u);
    CloseHandle(e);
    CloseHandle(named);
}

TEST_F(ClockFixture, ScaledClockRunsSleepsAndWaitsFasterThanRealTime) {
    ASSERT_EQ(kdh_clock_set(1000, 100), ERROR_SUCCESS);
    EXPECT_EQ(kdh_clock_scale(), 100u);
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto real0 = std::chrono::steady_clock::now();
    DWORD t0 = GetTickCount();
    Sleep(10000);  // the sleep is what this test measures
    EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_TIMEOUT);
    DWORD spent = GetTickCount() - t0;
    auto real = std::chrono::steady_clock::now() - real0;
    EXPECT_GE(spent, 20000u);
    // 20 s of clock in well under 20 s of real time.
    EXPECT_LT(real, std::chrono::seconds(5));
    CloseHandle(e);
}

// A reader never sees the new scale with the old offset or the other way
// round: with every setting the tick stays near the value it was set to.
TEST_F(ClockFixture, ReadersNeverSeeHalfASetting) {
    constexpr DWORD kStart = 0x10000000u;
    kdh_clock_set(kStart, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> wild{0};
    std::thread reader([&] {
        while (!stop)
            if (GetTickCount() - kStart > 100000000u) ++wild;  // far ahead, or behind
    });
    for (int i = 0; i < 50000; ++i) kdh_clock_set(kStart, (i & 1) ? 1000 : 1);
    stop = true;
    reader.join();
    EXPECT_EQ(wild, 0);
}

// The performance counter runs on the tick's clock: the same offset and
// scale, 1,193,182 counts a second of it.
TEST_F(ClockFixture, PerformanceCounterRunsOnTheTicksClock) {
    LARGE_INTEGER f{}, c0{}, c1{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1193182);
    // It stands where the tick does (the tick is its whole milliseconds).
    ASSERT_EQ(kdh_clock_set(5000, 1), ERROR_SUCCESS);
    DWORD t0 = GetTickCount();
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    DWORD t1 = GetTickCount();
    const double ms = static_cast<double>(c0.QuadPart) * 1000 / static_cast<double>(f.QuadPart);
    EXPECT_GE(ms, t0 - 0.001);
    EXPECT_LT(ms, t1 + 1.0);
    // It runs with the scale: 2000 ms of sleep at scale 100 are 2000 ms of
    // counts (the tick moves in steps of 100 ms at that scale).
    ASSERT_EQ(kdh_clock_set(5000, 100), ERROR_SUCCESS);
    t0 = GetTickCount();
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    Sleep(2000);  // the sleep is what this test measures
    ASSERT_TRUE(QueryPerformanceCounter(&c1));
    t1 = GetTickCount();
    const int64_t counted_ms = (c1.QuadPart - c0.QuadPart) * 1000 / f.QuadPart;
    EXPECT_GE(counted_ms, 2000);
    EXPECT_LE(counted_ms, static_cast<int64_t>(t1 - t0) + 100);
    SetLastError(0);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST_F(ClockFixture, RefusesScalesOutOfRange) {
    EXPECT_EQ(kdh_clock_set(0, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(kdh_clock_set(0, 1001), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(timeGetTime() - GetTickCount() < 2u, true);
}
