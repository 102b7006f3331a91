/*
 * Checks the timer table and the pool calls of the driver's OS layer. The timer test fills all 100
 * entries, frees one and follows it through firing and reuse; its callback reports through the
 * fired event and fired_with.
 */
#include <vector>

#include "os_driver.h"

using owtest::Driver;

namespace {
KEVENT fired;
void *fired_with;
void on_time(void *argument) {
    fired_with = argument;
    KeSetEvent(&fired, 0, FALSE);
}
void never(void *) { ADD_FAILURE() << "a timer that was reset fired"; }
}  // namespace

TEST_F(Driver, HundredTimersThenNone) {
    std::vector<int> armed;
    for (int i = 0; i < 100; ++i) armed.push_back(pil_attime_set(600000, never, nullptr));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(armed[i], i);
    // Entries 0 to 99 are taken, so the 101st request gets -1 and logs a line.
    EXPECT_EQ(pil_attime_set(600000, never, nullptr), -1);
    EXPECT_EQ(owtest::events(), std::vector<std::string>{"Out of timeout table entries"});

    // A reset entry is free again and its old timer never fires.
    pil_attime_reset(42);
    // Resetting a free entry or an index just outside 0 to 99 must do nothing.
    pil_attime_reset(42);
    pil_attime_reset(-1);
    pil_attime_reset(100);
    KeInitializeEvent(&fired, NotificationEvent, FALSE);
    int marker;
    // 42 is the one free entry, so it must be the one handed out.
    EXPECT_EQ(pil_attime_set(1, on_time, &marker), 42);
    ASSERT_TRUE(owtest::wait_for(fired));
    EXPECT_EQ(fired_with, &marker);
    // It fired once and freed its entry.
    owtest::run_dpcs();
    EXPECT_EQ(pil_attime_set(600000, never, nullptr), 42);
    for (int i = 0; i < 100; ++i) pil_attime_reset(i);
}

TEST_F(Driver, PoolMemory) {
    void *p = pil_getmem(64);
    ASSERT_NE(p, nullptr);
    pil_freemem(p, 64);
    EXPECT_EQ(pil_getmem(0), nullptr);
    EXPECT_EQ(pil_getmem(-1), nullptr);
    // Fails a single allocation: the next one works again.
    kh_fail_pool(1);
    EXPECT_EQ(pil_getmem(8), nullptr);
    p = pil_getmem(8);
    EXPECT_NE(p, nullptr);
    pil_freemem(p, 8);
}
