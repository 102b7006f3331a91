// The driver's rules without a bus: the status translation, the deadline
// across the tick's wrap, the trigger translations and the lock with a
// wait bounded under the driver lock.
#include <gtest/gtest.h>

#include <cstring>

#include "driver.h"
#include "embvxi/busward_records.h"
#include "ierrno.h"
#include "session_lock.h"
#include "triggers.h"
#include "winhost/wintime.h"

namespace {

using namespace velvxi;

TEST(VelvxiRules, StatusTranslation) {
    struct Case {
        int status, ierrno;
    };
    const Case cases[] = {{0, 0},   {42, 0},   {49, 0},   {50, 0},   {1, 30},   {2, 17},  {3, 17},  {35, 17},
                          {47, 17}, {5, 14},   {33, 14},  {37, 14},  {41, 14},  {44, 14}, {16, 3},  {31, 3},
                          {17, 24}, {28, 24},  {18, 19},  {20, 130}, {34, 11},  {36, 12}, {38, 20}, {40, 9},
                          {43, 15}, {45, 15},  {46, 15},  {48, 129}, {60, 130}, {-1, 130}, {4, 18}, {6, 18},
                          {15, 18}, {19, 18},  {21, 18},  {27, 18},  {29, 18},  {30, 18}, {32, 18}, {39, 18},
                          {0x10000, 0}, {0xFFFF, 130}};
    for (const Case &c : cases) EXPECT_EQ(status_map(c.status), c.ierrno) << c.status;
}

TEST(VelvxiRules, TheDeadlineIsFoundAcrossTheWrap) {
    struct Case {
        uint32_t deadline, previous, now;
        bool passed;
    };
    const Case cases[] = {
        {100, 90, 100, false},  // the new reading itself is not in the stretch
        {100, 90, 101, true},   {100, 100, 105, true}, {100, 101, 105, false},
        {5, 0xFFFFFFF0u, 10, true},           // wrapped: below the new reading
        {0xFFFFFFF8u, 0xFFFFFFF0u, 10, true},  // wrapped: not below the previous one
        {20, 0xFFFFFFF0u, 10, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deadline_passed(c.deadline, c.previous, c.now), c.passed)
            << c.deadline << " " << c.previous << " " << c.now;
    EXPECT_EQ(deadline_of(10, 0), 9u) << "0 stands for 0xFFFFFFFF";
    EXPECT_EQ(deadline_of(0xFFFFFFF0u, 0x20), 0x10u);
}

TEST(VelvxiRules, TriggerLinesAndTheControllerWord) {
    const uint32_t all = 0xFF000 | 0x300000 | 0x3000000;
    struct Case {
        uint32_t lines, supported;
        int status;
        uint32_t word;
    };
    const Case cases[] = {
        {0x1000, all, 0, BUS_TRIGGER_TTL0},
        {0x80000, all, 0, BUS_TRIGGER_TTL0 << 7},
        {0x300000, all, 0, 0x3},
        {0x3000000, all, 0, 0x300},
        {0xFFFFFFFFu, 0x1000, 0, BUS_TRIGGER_TTL0},  // -1: what is supported
        {0x400000, all, I_ERR_NOTIMPL, 0},           // ECL 2, above 0x7FF
        {0x10000000, all, I_ERR_NOTIMPL, 0},
        {0x4, all, I_ERR_PARAM, 0},
        {0x800, all, I_ERR_NOTIMPL, 0},  // a line this driver never has
        {0x2, all, I_ERR_PARAM, 0},
        {0x1, all, 0, 0},  // the standard trigger stands for no line yet
    };
    for (const Case &c : cases) {
        uint32_t word = 0;
        EXPECT_EQ(trigger_to_bus(c.lines, c.supported, &word), c.status) << std::hex << c.lines;
        if (c.status == 0) {
            EXPECT_EQ(word, c.word) << std::hex << c.lines;
        }
    }
    driver().standard_lines = 0x4000;
    uint32_t word = 0;
    ASSERT_EQ(trigger_to_bus(0x1, all, &word), 0);
    EXPECT_EQ(word, BUS_TRIGGER_TTL0 << 2);
    driver().standard_lines = 0;
    EXPECT_EQ(bus_to_trigger(0xFF0303), all);
}

TEST(VelvxiRules, TriggerEventsNeedTheCapability) {
    uint32_t events = 0;
    ASSERT_EQ(trigger_events(0x1000 | 0x100000 | 0x1000000, 0x03FFFFFF, &events), 0);
    EXPECT_EQ(events, 0x100u | 0x1000000u | 0x400000u);
    EXPECT_EQ(trigger_events(0x1000, 0x03FFFEFF, &events), I_ERR_NOTIMPL) << "no bit 8";
    EXPECT_EQ(trigger_events(0x1000 | 0x2000, 0x03FFFEFF, &events), I_ERR_NOTIMPL) << "one line without its bit";
    EXPECT_EQ(trigger_events(0x4, 0x03FFFFFF, &events), I_ERR_PARAM);
    EXPECT_EQ(event_to_trigger(0x100 << 3), 0x1000u << 3);
    EXPECT_EQ(event_to_trigger(0x800000), 0x2000000u);
    EXPECT_EQ(event_to_trigger(0x2000000), 0x200000u);
    EXPECT_EQ(event_to_trigger(0x2), 0u);
}

TEST(VelvxiRules, AWaitUnderTheDriverLockIsBounded) {
    // Simulated time, started just before the tick's wrap: the 10 s bound
    // passes in 10 ms and across the wrap.
    ASSERT_EQ(kdh_clock_set(0xFFFFFFFFu - 5000, 1000), 0);
    Session holder{}, waiter{};
    holder.kind = waiter.kind = kDevice;
    holder.logical_address = waiter.logical_address = 24;
    ASSERT_EQ(lock_session(&holder, 0, 0), 0);
    EXPECT_EQ(lock_session(&waiter, VORBA_FLAG_LOCKWAIT, 0, true), I_ERR_TIMEOUT);
    EXPECT_EQ(lock_session(&waiter, VORBA_FLAG_LOCKWAIT, 3), I_ERR_TIMEOUT);
    EXPECT_EQ(unlock_session(&holder), 0);
    EXPECT_EQ(lock_session(&waiter, VORBA_FLAG_LOCKWAIT, 0, true), 0);
    release_locks(&waiter);
    EXPECT_EQ(unlock_session(&waiter), I_ERR_NOLOCK);
    kdh_clock_set(GetTickCount(), 1);
}

}  // namespace
