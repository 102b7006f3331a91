// The one clock: tick wrap, waits across the wrap, simulated fast time.
#include <gtest/gtest.h>
#include <chrono>

#include "winhost/winhost.h"

namespace {

struct ClockFixture : ::testing::Test {
    void TearDown() override { kdh_clock_set(GetTickCount(), 1); }
};

}  // namespace

TEST_F(ClockFixture, TimedWaitSpanningTheWrapLastsItsTime) {
    ASSERT_EQ(kdh_clock_set(0xFFFFFFFFu - 100, 1), ERROR_SUCCESS);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "kdh wrap");
    DWORD t0 = GetTickCount();
    EXPECT_GT(t0, 0xFFFFFF00u);
    EXPECT_EQ(WaitForSingleObject(e, 300), WAIT_TIMEOUT);
    DWORD t1 = GetTickCount();
    EXPECT_LT(t1, t0);  // wrapped
    EXPECT_GE(t1 - t0, 300u);
    EXPECT_LT(t1 - t0, 5000u);

    kdh_clock_set(0xFFFFFFFFu - 100, 1);
    HANDLE both[2] = {e, named};
    t0 = GetTickCount();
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
    Sleep(10000);
    EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_TIMEOUT);
    DWORD spent = GetTickCount() - t0;
    auto real = std::chrono::steady_clock::now() - real0;
    EXPECT_GE(spent, 20000u);
    // 20 s of clock in well under 20 s of real time.
    EXPECT_LT(real, std::chrono::seconds(5));
    CloseHandle(e);
}

TEST_F(ClockFixture, RefusesScalesOutOfRange) {
    EXPECT_EQ(kdh_clock_set(0, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(kdh_clock_set(0, 1001), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(timeGetTime() - GetTickCount() < 2u, true);
}
