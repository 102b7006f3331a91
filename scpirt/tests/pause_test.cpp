// Pauses, their calibration and os_init.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "kdqart.h"
#include "pause_data.h"
#include "winhost/wintime.h"

namespace {

// Checks that pauses never end early, that bad arguments are refused and that a failed calibration
// leaves the earlier data in force. Elapsed time is taken from the host's monotonic clock, apart
// from the clock that kdh_clock_set speeds up. calibrate receives its clock as a function, so a
// test can hand it one that stands still or runs backwards. The tests that read the stored pause
// data call os_init first.
uint64_t real_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

TEST(Pause, ArgumentsAndTheTenMillisecondUnit) {
    // One unit is 10000 microseconds. 214748 units make 2147480000, which still fits an int; one
    // more would overflow, so it is refused and the output keeps its -1.
    struct Case {
        int n, result, us;
    } cases[] = {{0, 0, 0}, {1, 0, 10000}, {214748, 0, 2147480000}, {214749, 4, -1}, {-1, 4, -1}};
    for (const Case &c : cases) {
        int us = -1;
        EXPECT_EQ(qarto::pause_units_to_usec(c.n, &us), c.result) << c.n;
        EXPECT_EQ(us, c.us) << c.n;
    }
    EXPECT_EQ(os_pause_p(214749), 4);
    EXPECT_EQ(os_pause_p(-5), 4);
    EXPECT_EQ(os_pause_usec(-1), 4);
    EXPECT_EQ(os_pause_usec(0), 0);
    EXPECT_EQ(os_pause_p(0), 0);
    EXPECT_EQ(pos_yield(), 0);
}

TEST(Pause, NeverEndsEarly) {
    ASSERT_EQ(os_init(), 0);
    double overhead = -1, short_limit = 0, read_time = -1;
    int k = 0;
    ASSERT_EQ(pos_get_pausedata(&overhead, &k, &short_limit, &read_time), 0);
    EXPECT_GE(k, 1);
    EXPECT_LE(k, 65536);
    EXPECT_GE(short_limit, 50.0);
    EXPECT_GE(overhead, 0.0);
    EXPECT_GE(read_time, 0.0);
    // Each side of the short limit and of the sleeping threshold.
    for (int us : {1, 7, 49, 50, 51, 300, 1999, 2001, 4500}) {
        for (int rep = 0; rep < 3; ++rep) {
            uint64_t a = real_ns();
            EXPECT_EQ(os_pause_usec(us), 0);
            uint64_t b = real_ns();
            // Only the lower bound is checked, since the scheduler may stretch a pause by an
            // unknown amount.
            EXPECT_GE(b - a, static_cast<uint64_t>(us) * 1000u) << us;
        }
    }
}

TEST(Pause, NeverEndsEarlyOnAFastClock) {
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 100), 0);
    uint64_t a = real_ns();
    EXPECT_EQ(os_pause_p(50), 0);  // 500 ms of the clock, 5 ms of real time
    EXPECT_GE(real_ns() - a, 5000000u);
}

uint64_t frozen_ns() { return 123456789; }

uint64_t g_backwards = 1000000000;
uint64_t backwards_ns() { return g_backwards -= 100; }

TEST(Calibration, AClockThatDoesNotRunFailsAndKeepsTheEarlierOne) {
    ASSERT_EQ(os_init(), 0);
    qarto::PauseData before;
    ASSERT_TRUE(qarto::pause_data(&before));
    for (uint64_t (*clock)() : {frozen_ns, backwards_ns}) {
        qarto::PauseData out;
        // A value outside the valid range of 1 to 65536, so a write by the failed calibration
        // would show.
        out.loop_constant = -7;
        EXPECT_EQ(qarto::calibrate(clock, &out), 1);
        EXPECT_EQ(out.loop_constant, -7);  // untouched
    }
    qarto::PauseData after;
    ASSERT_TRUE(qarto::pause_data(&after));
    EXPECT_EQ(after.loop_constant, before.loop_constant);
    // The stored data must still drive a correct pause after both failures.
    uint64_t a = real_ns();
    EXPECT_EQ(os_pause_usec(20), 0);
    EXPECT_GE(real_ns() - a, 20000u);
}

TEST(Calibration, RealClockGivesAConstantInRange) {
    qarto::PauseData d;
    ASSERT_EQ(qarto::calibrate(
                  [] {
                      timespec ts;
                      clock_gettime(CLOCK_MONOTONIC, &ts);
                      return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
                  },
                  &d),
              0);
    EXPECT_GE(d.loop_constant, 1);
    EXPECT_LE(d.loop_constant, 65536);
    EXPECT_GE(d.short_limit_us, 50.0);
    EXPECT_EQ(d.long_limit_us, 1000000.0);
}

}  // namespace
