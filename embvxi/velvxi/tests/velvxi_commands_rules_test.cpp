// The interface commands and map windows that the environment alone
// decides, on environments of each controller kind (no bus).
#include <gtest/gtest.h>

#include <cstring>

#include "driver.h"
#include "embvxi/busward_records.h"
#include "commands.h"
#include "ierrno.h"
#include "maps.h"
#include "velvxi.h"
#include "winhost/wintime.h"

namespace {

using namespace velvxi;

// Writes controller environments straight into the driver's global state and calls the command and
// map functions directly, so each answer follows from those bytes and the session alone. The
// fixture resets the environment before each test to a kind 8 controller with page ranges for A16,
// A24 and A32, and offers a hand-made interface session and a device session. Tests then change
// single fields and repeat a call to see the answer follow. Fields sit at byte offsets, so they
// are written with memcpy, 16-bit ones cut to their low half. The last test uses only the
// simulated clock.
void put16(int at, uint32_t v) {
    const uint16_t x = static_cast<uint16_t>(v);
    std::memcpy(driver().environment + at, &x, 2);
}
void put32(int at, uint32_t v) { std::memcpy(driver().environment + at, &v, 4); }

class VelvxiCommandRules : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is shared by the tests of the process, so what an earlier one wrote has
        // to go first.
        std::memset(driver().environment, 0, sizeof driver().environment);
        driver().environment[BUS_ENV_KIND] = 8;
        put16(BUS_ENV_PAGE_SPACES, 0x7);
        // In pages of 0x10000 bytes, A24 spans pages 0x20 to 0x3F and A32 pages 0x1000 to 0x1FFF;
        // the map cases below are built around these edges.
        put32(BUS_ENV_PAGE_A24_LOW, 0x200000);
        put32(BUS_ENV_PAGE_A24_HIGH, 0x3FFFFF);
        put32(BUS_ENV_PAGE_A32_LOW, 0x10000000);
        put32(BUS_ENV_PAGE_A32_HIGH, 0x1FFFFFFF);
        put16(BUS_ENV_PAGE_A16_HIGH, 0xFFFF);
        intf.kind = kInterface;
        intf.logical_address = -1;
        device.kind = kDevice;
        device.logical_address = 8;
    }
    int cmd(Session &s, int32_t code, void *data, int32_t length) {
        return velvxi_docmd(&s, 0, 100, code, length, 4, data);
    }
    Session intf{}, device{};
};

TEST_F(VelvxiCommandRules, PageCountsFollowTheWindows) {
    // d[0] names the space going in and is set to 0 coming out, even on a refusal, so it has to be
    // set again before each call.
    int32_t d[3] = {3, 7, 7};
    EXPECT_EQ(cmd(intf, 4, d, sizeof d), I_ERR_PARAM);
    EXPECT_EQ(d[0], 0);
    d[0] = 1;
    ASSERT_EQ(cmd(intf, 4, d, sizeof d), 0);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 1);
    // 0x200000 to 0x3FFFFF is 0x200000 bytes, which makes 32 pages of 0x10000.
    EXPECT_EQ(d[2], 32);
    d[0] = 2;
    ASSERT_EQ(cmd(intf, 4, d, sizeof d), 0);
    EXPECT_EQ(d[2], 0x1000);  // 0x0FFFFFFF: 0x0FFF pages, one more for the full last page
    d[0] = 0;
    ASSERT_EQ(cmd(intf, 4, d, sizeof d), 0);
    EXPECT_EQ(d[2], 1);
    put16(BUS_ENV_PAGE_SPACES, 0);
    d[0] = 1;
    ASSERT_EQ(cmd(intf, 4, d, sizeof d), 0);
    // With no page spaces the count falls to 1, although the A24 page range is still filled in.
    EXPECT_EQ(d[2], 1);
    // 8 bytes hold only two of the three words.
    EXPECT_EQ(cmd(intf, 4, d, 8), I_ERR_PARAM) << "a short block";
    EXPECT_EQ(cmd(intf, 4, nullptr, 12), I_ERR_PARAM);
}

TEST_F(VelvxiCommandRules, PlainAnswers) {
    int32_t w[2] = {0, 0};
    ASSERT_EQ(cmd(intf, 15, w, 8), 0);
    EXPECT_EQ(w[0], 13);
    EXPECT_EQ(w[1], 1);
    ASSERT_EQ(cmd(intf, 7, w, 4), 0);
    EXPECT_EQ(w[0], 1);
    ASSERT_EQ(cmd(device, 7, w, 4), 0);
    EXPECT_EQ(w[0], 2);
    // Code 9 answers from the driver's state, not from the session.
    driver().lu.logical_unit = 16;
    ASSERT_EQ(cmd(intf, 9, w, 4), 0);
    EXPECT_EQ(w[0], 16);
    ASSERT_EQ(cmd(device, 8, w, 8), 0);
    EXPECT_EQ(w[0], 8);
    EXPECT_EQ(w[1], -1);
    // An interface session has no device address to give.
    EXPECT_EQ(cmd(intf, 8, w, 8), I_ERR_NOTSUPP);
    ASSERT_EQ(cmd(intf, 6, w, 4), 0);
    EXPECT_EQ(w[0], 2);
    // 5 is accepted and 6 refused, which marks the edge of the range.
    uint16_t hint = 5;
    EXPECT_EQ(cmd(intf, 12, &hint, 2), 0);
    hint = 6;
    EXPECT_EQ(cmd(intf, 12, &hint, 2), I_ERR_PARAM);
    // Unanswered codes, peek and poke among them.
    for (int32_t code : {5, 13, 16, 18, 19, 21, 22, 23, 0xFFFF, 0x10006, 0x1000C, 0x10011, 0x40000008, -1})
        EXPECT_EQ(cmd(intf, code, w, 8), I_ERR_NOTSUPP) << std::hex << code;
    EXPECT_EQ(cmd(intf, 14, nullptr, 0), I_ERR_NOTSUPP);
    // No bus here, so no normal operation: the records are refused.
    uint16_t rm[48] = {24};
    EXPECT_EQ(cmd(device, 0x1000F, rm, sizeof rm), I_ERR_NOTSUPP);
    EXPECT_EQ(cmd(device, 0x10010, rm, 48), I_ERR_NOTSUPP);
    EXPECT_EQ(cmd(intf, 0x40000001, nullptr, 0), 0);
    // Device-only codes on an interface session.
    for (int32_t code : {3, 10, 11, 0x10005}) EXPECT_EQ(cmd(intf, code, w, 8), I_ERR_NOTSUPP) << code;
}

TEST_F(VelvxiCommandRules, TheControllerKindAsANumber) {
    // number is the answer to code 0x40000006 and counts only when status is 0; code20 is the
    // answer to code 20, which succeeds for each kind here.
    struct Case {
        uint8_t kind;
        int status;
        uint16_t number, code20;
    };
    for (const Case &c : {Case{8, 0, 0, 0}, {14, 0, 1, 0}, {34, 0, 4, 103}, {128, 0, 2, 0}, {9, I_ERR_NOTSUPP, 0, 0}}) {
        driver().environment[BUS_ENV_KIND] = c.kind;
        // Preset so that a value left unwritten cannot pass for an expected one.
        uint16_t v = 0xAAAA;
        EXPECT_EQ(cmd(intf, 0x40000006, &v, 2), c.status) << int(c.kind);
        if (c.status == 0) {
            EXPECT_EQ(v, c.number) << int(c.kind);
        }
        ASSERT_EQ(cmd(intf, 20, &v, 2), 0);
        EXPECT_EQ(v, c.code20) << int(c.kind);
    }
}

TEST_F(VelvxiCommandRules, TheLatchAndTriggerInterruptsOnlyOnKinds8And34) {
    uint32_t d[2] = {0x1000, 1};
    // The line mask 0x1000 is a valid TTL line, so the refusal comes from the kind.
    for (uint8_t kind : {14, 128}) {
        driver().environment[BUS_ENV_KIND] = kind;
        EXPECT_EQ(cmd(intf, 0x40000003, d, 8), I_ERR_NOTIMPL) << int(kind);
        EXPECT_EQ(cmd(intf, 0x40000004, d, 4), I_ERR_NOTIMPL) << int(kind);
    }
    driver().environment[BUS_ENV_KIND] = 8;
    EXPECT_EQ(cmd(device, 0x40000003, d, 8), I_ERR_NOTSUPP);
    // All ones answers as not implemented, although it contains 0x2, which alone is a bad
    // parameter.
    d[0] = 0xFFFFFFFFu;
    EXPECT_EQ(cmd(intf, 0x40000003, d, 8), I_ERR_NOTIMPL);
    d[0] = 0x2;
    EXPECT_EQ(cmd(intf, 0x40000003, d, 8), I_ERR_PARAM);
    d[0] = 0x100000;  // ECL0: kind 8 latches TTL lines only
    EXPECT_EQ(cmd(intf, 0x40000003, d, 8), I_ERR_NOTIMPL);
}

TEST_F(VelvxiCommandRules, MapWindows) {
    // The expected window is compared only when status is 0, so refused rows leave it empty.
    struct Case {
        bool device;
        int32_t space;
        uint32_t page, count;
        int status;
        Window w;
    };
    // Base is the page times 0x10000: A24 page 0x20 gives 0x200000. Page 0x3F with count 2 would
    // run to 0x40FFFF, past the range, and is not implemented, while page 256 lies outside A24
    // altogether and is a bad parameter. Device 8's registers start at 0xC000 + 8 * 64 = 0xC200.
    // Shared memory keeps base 0 and puts the page into the offset.
    const Case cases[] = {
        {false, kMapA24, 0x20, 2, 0, {BUS_KIND_PAGE, 0x200000, 0x20000, 0}},
        {false, kMapA24, 0x3F, 1, 0, {BUS_KIND_PAGE, 0x3F0000, 0x10000, 0}},
        {false, kMapA24, 0x3F, 2, I_ERR_NOTIMPL, {}},
        {false, kMapA24, 0x1F, 1, I_ERR_NOTIMPL, {}},
        {false, kMapA24, 255, 2, I_ERR_NOTIMPL, {}},
        {false, kMapA24, 256, 1, I_ERR_PARAM, {}},
        {false, kMapA24, 0x20, 0, I_ERR_PARAM, {}},
        {false, kMapA24, 0x20, 256, I_ERR_PARAM, {}},
        {false, kMapA32, 0x1000, 0xFFFF, I_ERR_PARAM, {}},
        {false, kMapA32, 0x10000, 1, I_ERR_PARAM, {}},
        {false, kMapA32, 0x1000, 2, 0, {BUS_KIND_WINDOW, 0x10000000, 0x20000, 0}},
        {false, kMapA32, 0x2000, 1, I_ERR_NOTIMPL, {}},
        {false, kMapA16, 0, 1, 0, {BUS_KIND_PROCESS, 0, 0x10000, 0}},
        {false, kMapConfig, 0, 1, I_ERR_NOTSUPP, {}},
        {true, kMapConfig, 0, 1, 0, {BUS_KIND_PROCESS, 0xC200, 64, 0}},
        {false, kMapDevice, 0, 1, I_ERR_NOTSUPP, {}},
        {false, kMapShared, 1, 1, 0, {BUS_SPACE_SHARED, 0, 0x10000, 0x10000}},
        {false, kMapShared, 1, 0, I_ERR_PARAM, {}},
        {false, kMapShared, 0x10000, 1, I_ERR_PARAM, {}},  // checked before the shift
        {false, 5, 0, 1, I_ERR_PARAM, {}},
        {false, 7, 0, 1, I_ERR_PARAM, {}},
        {false, -1, 0, 1, I_ERR_PARAM, {}},
    };
    for (const Case &c : cases) {
        Window w{};
        EXPECT_EQ(map_window(c.device ? &device : &intf, c.space, c.page, c.count, &w), c.status)
            << c.space << " " << c.page << " " << c.count;
        if (c.status == 0) {
            EXPECT_EQ(w.kind, c.w.kind) << c.space;
            EXPECT_EQ(w.base, c.w.base) << c.space;
            EXPECT_EQ(w.size, c.w.size) << c.space;
            EXPECT_EQ(w.offset, c.w.offset) << c.space;
        }
    }
    // Without page mappings of A24 the window mappings' range holds.
    put16(BUS_ENV_PAGE_SPACES, 0x5);
    // Page 0x20, good until now, lies below this range, and 16 pages from 0x40 fill it exactly.
    put32(BUS_ENV_WINDOW_A24_LOW, 0x400000);
    put32(BUS_ENV_WINDOW_A24_HIGH, 0x4FFFFF);
    Window w{};
    EXPECT_EQ(map_window(&intf, kMapA24, 0x20, 1, &w), I_ERR_NOTIMPL);
    EXPECT_EQ(map_window(&intf, kMapA24, 0x40, 16, &w), 0);
    Session commander{};
    commander.kind = kCommander;
    EXPECT_EQ(map_window(&commander, kMapA16, 0, 1, &w), I_ERR_NOTSUPP);
    // A known space unmaps without an address; only the space number is refused in the calls after
    // it.
    EXPECT_EQ(velvxi_unmap(&intf, nullptr, kMapShared, 0, 0), 0);
    EXPECT_EQ(velvxi_unmap(&intf, nullptr, 5, 0, 0), I_ERR_PARAM);
    EXPECT_EQ(velvxi_unmap(&intf, nullptr, -1, 0, 0), I_ERR_PARAM);
    EXPECT_EQ(velvxi_unmap(&intf, nullptr, 7, 0, 0), I_ERR_PARAM);
}

TEST(VelvxiCommandPolls, APollWithoutTimeOutEndsAfterTenSeconds) {
    // Simulated time, 1000 times real time, started just before the wrap.
    ASSERT_EQ(kdh_clock_set(0xFFFFFFFFu - 3000, 1000), 0);
    const uint32_t start = GetTickCount();
    int polls = 0;
    // -1 means not ready yet, 0 ends the poll well and another error ends it at once. A time-out
    // of 0 still has a bound.
    EXPECT_EQ(poll_until(0, [&] { return ++polls, -1; }), I_ERR_TIMEOUT);
    // Unsigned subtraction survives the wrap: from 0xFFFFF447 to 6999 is 10000.
    EXPECT_GE(GetTickCount() - start, kPollBoundMs);
    EXPECT_EQ(poll_until(0, [&] { return 0; }), 0);
    EXPECT_EQ(poll_until(5, [&] { return I_ERR_IO; }), I_ERR_IO) << "a failed read ends it";
    // Goes on from the present reading at normal speed, so later tests see no jump.
    kdh_clock_set(GetTickCount(), 1);
}

}  // namespace
