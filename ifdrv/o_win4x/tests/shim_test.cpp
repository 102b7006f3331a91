// The shim's calls: the widths and 16:16 mappings the 16-bit driver sees,
// the results and reasons it gives back, and the connection.
#include <cstring>
#include <functional>

#include "shim_fixture.h"

const kdpili::Build kdpili::build = {"isagpib", "isagpib31", VORBA_INTF_GPIB};

namespace kdpili_test {
namespace {

TEST_F(Shim, ConnectsToTheDriverInBaseDirDrivers) {
    EXPECT_STREQ(kd16sim_path(0), "C:\\KDIO\\DRIVERS\\isagpib17.dll");
    EXPECT_STREQ(kd16sim_path(1), "C:\\KDIO\\DRIVERS\\isagpib31.dll");
    EXPECT_STREQ(info.cardname, "isagpib31");
    EXPECT_EQ(table.abort, nullptr);
}

// Each entry with values wider than its 16-bit arguments: the 16-bit driver
// receives the low halves, and every 16:16 argument resolves during the
// call and no longer after it.
TEST_F(Shim, CallsPassTheirWidthsAndMapEvery1616ArgumentForTheCallOnly) {
    void *s = open_session();
    const uint32_t sid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s));
    char buf[8] = "ab";
    uint32_t actual = 0;
    int32_t reason = 0;
    char *address = nullptr;
    constexpr uint32_t F = 0xFFFFFFFFu;  // a 16:16 argument
    const struct Case {
        const char *name;
        uint32_t number;
        std::function<int()> call;
        std::vector<uint32_t> args;  // F stands for a 16:16 argument
    } cases[] = {
        {"write", 12, [&] { return table.write(s, 0x10008, 700, buf, 2, &actual); }, {sid, 0x8, 700, F, 2, F}},
        {"read", 11, [&] { return table.read(s, 0x10080, 700, 0x1000A, buf, 8, &actual, &reason); },
         {sid, 0x80, 700, 0x0A, F, 8, F, F}},
        {"docmd", 10, [&] { return table.docmd(s, 0x20001, 700, 0x20001, 0x10002, 0x30002, buf); },
         {sid, 0x1, 700, 0x20001, 0x2, 0x2, F}},
        {"map", 9, [&] { return table.map(s, 0x10001, 700, &address, 2, 3, 4); }, {sid, 0x1, 700, F, 2, 3, 4}},
        {"unmap", 8, [&] { return table.unmap(s, buf, 2, 3, 4); }, {sid, F, 2, 3, 4}},
        {"lock", 7, [&] { return table.lock(s, 0x10001, 700); }, {sid, 0x1, 700}},
        {"unlock", 6, [&] { return table.unlock(s); }, {sid}},
        {"set_intr", 3, [&] { return table.set_intr(s, 0x10003, 0x7FFF0001); }, {sid, 0x3, 0x7FFF0001}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        kd16sim_call got = last();
        ASSERT_EQ(got.number, c.number) << c.name;
        uint32_t f = 0;
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i] == F) {
                EXPECT_EQ(got.args[i], got.fars[f]) << c.name << " arg " << i;
                EXPECT_NE(got.args[i], 0u) << c.name << " arg " << i;
                EXPECT_EQ(got.far_mapped[f], 1) << c.name << " arg " << i;
                EXPECT_EQ(kd16sim_resolves(got.args[i]), 0) << c.name << " arg " << i << " still mapped";
                ++f;
            } else {
                EXPECT_EQ(got.args[i], c.args[i]) << c.name << " arg " << i;
            }
        }
        EXPECT_EQ(f, got.far_count) << c.name;
    }
}

TEST_F(Shim, OpenPassesTheRecordCopyWithItsTextsMappedAndTheWindow) {
    info.logical_unit = 7;
    std::strcpy(info.synname, "kdib7");
    info.busaddr = 21;
    void *s = nullptr;
    ASSERT_EQ(table.open(nullptr, -1, 0x10005, 0x20000, "br", nullptr, &info, &s), 0);
    kd16sim_call got = last();
    ASSERT_EQ(got.number, 14u);
    // reserved, primary, secondary, protocol, bracket, remote, record, session out, window
    EXPECT_EQ(got.args[0], 0u);
    EXPECT_EQ(got.args[1], 0xFFFFu);
    EXPECT_EQ(got.args[2], 0x5u);
    EXPECT_EQ(got.args[3], 0x0u);
    EXPECT_NE(got.args[8], 0u);
    const int bracket = 1, remote = 2, record = 3, out = 4;
    EXPECT_EQ(got.far_mapped[bracket], 1);
    EXPECT_EQ(got.fars[remote], 0u);
    EXPECT_EQ(got.far_mapped[record], 1);
    EXPECT_EQ(got.far_mapped[out], 1);
    ASSERT_EQ(got.info_given, 1);
    EXPECT_EQ(sizeof got.info, 196u);
    EXPECT_EQ(got.info.logical_unit, 7);
    EXPECT_STREQ(got.info.synname, "kdib7");
    EXPECT_STREQ(got.info.cardname, "isagpib31");
    EXPECT_EQ(got.info.busaddr, 21);
    EXPECT_EQ(got.hwargs_mapped, 16);
    EXPECT_STREQ(got.hwarg0, "arg0");
    for (kdpili_far f : got.info.hwarg) EXPECT_EQ(kd16sim_resolves(f), 0);
    for (uint32_t i = 0; i < got.far_count; ++i) EXPECT_EQ(kd16sim_resolves(got.fars[i]), 0);
    EXPECT_EQ(table.close(s), 0);
}

// The 16-bit driver's answers as the entry gives them: results and the
// read's reason are 16-bit numbers with their sign, whatever else the
// driver left beside them.
TEST_F(Shim, ReadGivesThe16BitReasonAndResultWithTheirSign) {
    const struct Case {
        uint16_t end_reason;
        bool force;
        uint32_t result16;
        int result, reason;
    } cases[] = {
        {I_TERM_END, false, 0, 0, I_TERM_END},
        {0xFFFF, false, 0, 0, -1},
        {I_TERM_END, true, 0xFFFE, -2, 0x0000},
        {I_TERM_END, true, 0x1FFFE, -2, 0x0000},  // wider than 16 bits: cut as the thunk does
        {I_TERM_END, true, 0xABCD0011, I_ERR_IO, 0x0000},
    };
    void *s = open_session();
    for (const Case &c : cases) {
        kd16sim_reset();
        kd16sim_set_end_reason(c.end_reason);
        if (c.force) kd16sim_set_result(11, c.result16);
        uint32_t actual = 0;
        ASSERT_EQ(table.write(s, VORBA_FLAG_END, 1000, "abc", 3, &actual), 0);
        EXPECT_EQ(actual, 3u);
        char buf[8] = {};
        int32_t reason = c.force ? 0 : 0x7FFF0000;  // the upper half is not the driver's
        actual = 0;
        EXPECT_EQ(table.read(s, 0, 1000, 0, buf, sizeof buf, &actual, &reason), c.result) << c.result16;
        EXPECT_EQ(reason, c.reason) << c.end_reason;
        if (!c.force) {
            EXPECT_EQ(actual, 3u);
            EXPECT_STREQ(buf, "abc");
        }
        char drain[8];
        table.read(s, 0, 1000, 0, drain, sizeof drain, &actual, &reason);
    }
}

TEST_F(Shim, TovlinfoPassesCallOnesResultWhole) {
    kd16sim_set_result(1, 0x12345);
    EXPECT_EQ(table.tovlinfo(nullptr), 0x12345);
    EXPECT_EQ(last().number, 1u);
}

}  // namespace
}  // namespace kdpili_test
