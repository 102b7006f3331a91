// The time of day: packing, its source, and its pace on the host clock.
#include <gtest/gtest.h>

#include "kdqart.h"
#include "local_time.h"
#include "winhost/wintime.h"

namespace {

// The time source is a plain function that can carry no state, so the test passes its time through
// this global.
qarto::LocalTime g_now;
int injected(qarto::LocalTime *now) {
    *now = g_now;
    return 0;
}
// Fails without writing to its output, so the zeros expected later must come from the callers.
int unreadable(qarto::LocalTime *) { return 1; }

// TearDown runs even after a failed assertion; a source left installed would feed HostTime a fixed
// time.
struct Injected : ::testing::Test {
    void TearDown() override { qarto::set_time_source(nullptr); }
};

struct PackCase {
    qarto::LocalTime t;
    unsigned date, time;
    int hundredths;
};

TEST_F(Injected, OsGetTPacksTheLocalTime) {
    // The date is year, month from 0, day: 2024, March, 5 gives 07E8 02 05. The time is
    // hundredths, hour, minute, second: 250 ms is 25, so 19 0D 07 09. Hundredths are cut, not
    // rounded: 999 ms gives 99 and 9 ms gives 0.
    const PackCase cases[] = {
        {{1709644029, 250, 2024, 3, 5, 13, 7, 9}, 0x07E80205, 0x190D0709, 25},
        {{0, 999, 1999, 12, 31, 23, 59, 59}, 0x07CF0B1F, 0x63173B3B, 99},
        {{0, 9, 2000, 1, 1, 0, 0, 0}, 0x07D00001, 0x00000000, 0},
    };
    qarto::set_time_source(injected);
    for (const PackCase &c : cases) {
        g_now = c.t;
        // Starting values differ from zero so that the all-zero time of the last row has to be
        // written.
        unsigned date = 1, time = 1;
        int hundredths = -1;
        EXPECT_EQ(os_get_t(&date, &time, &hundredths), 0);
        EXPECT_EQ(date, c.date) << c.t.year;
        EXPECT_EQ(time, c.time) << c.t.year;
        EXPECT_EQ(hundredths, c.hundredths);
    }
    EXPECT_EQ(os_get_t(nullptr, nullptr, nullptr), 0);
}

TEST_F(Injected, OsTimeGivesMillisecondsAsMicroseconds) {
    qarto::set_time_source(injected);
    g_now = {1709644029, 250, 2024, 3, 5, 13, 7, 9};
    long s = 0, us = 0;
    EXPECT_EQ(os_time(&s, &us), 0);
    EXPECT_EQ(s, 1709644029);
    EXPECT_EQ(us, 250000);
    g_now.milliseconds = 251;
    EXPECT_EQ(os_time(nullptr, &us), 0);
    EXPECT_EQ(us, 251000);
}

TEST_F(Injected, AnUnreadableClockIsReportedAndZeroesTheOutputs) {
    qarto::set_time_source(unreadable);
    unsigned date = 7, time = 7;
    int hundredths = 7;
    EXPECT_NE(os_get_t(&date, &time, &hundredths), 0);
    EXPECT_EQ(date | time | static_cast<unsigned>(hundredths), 0u);
    long s = 7, us = 7;
    EXPECT_NE(os_time(&s, &us), 0);
    EXPECT_EQ(s | us, 0);
}

TEST(HostTime, AdvancesWithTheHostClock) {
    unsigned date = 0, time = 0;
    int hundredths = -1;
    ASSERT_EQ(os_get_t(&date, &time, &hundredths), 0);
    EXPECT_GE(date >> 16, 2024u);
    EXPECT_LE((date >> 8) & 0xFF, 11u);
    EXPECT_LT(hundredths, 100);
    long s0 = 0, us0 = 0, s1 = 0, us1 = 0;
    ASSERT_EQ(os_time(&s0, &us0), 0);
    EXPECT_EQ(us0 % 1000, 0);
    // At pace 1000 the host's 5000 ms pass in 5 real ms, yet os_time must show the full 5 seconds.
    ASSERT_EQ(kdh_clock_set(GetTickCount(), 1000), 0);
    Sleep(5000);  // 5 ms of real time: the sleep is what the test measures
    ASSERT_EQ(os_time(&s1, &us1), 0);
    // Joining seconds and microseconds handles the carry: 10 s 900000 to 16 s 100000 is 6000000 -
    // 800000 = 5200000.
    EXPECT_GE((s1 - s0) * 1000000 + (us1 - us0), 5000000);
}

}  // namespace
