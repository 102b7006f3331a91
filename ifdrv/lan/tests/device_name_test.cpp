/*
 * Runs parse_device_name over a table of names and compares the four numbers one by one, so that a
 * failure shows which is wrong. A refused name gives primary -2, while -1 means an address was
 * left out, which keeps "gpib0," apart from "gpib0". Upper case, trailing text and a number too
 * large for 32 bits are all refused.
 */
#include "device_name.h"

#include <gtest/gtest.h>

using lan::DeviceName;
using lan::parse_device_name;

TEST(DeviceName, GivesTheNumbersOfEachKindOfNameAndTheDefaultsForAnythingElse) {
    struct Case {
        const char *name;
        DeviceName want;
    } cases[] = {
        {"inst0", {9, 2, -1, -1}},     {"inst", {9, 2, -1, -1}},       {"inst12", {9, 2, -1, -1}},
        {"inst0x", {0, 0, -2, -1}},    {"inst0,1", {0, 0, -2, -1}},    {"gpib0,7,2", {1, 2, 7, 2}},
        {"gpib0,7", {1, 2, 7, -1}},    {"gpib0", {1, 1, -1, -1}},      {"gpib", {1, 1, -1, -1}},
        {"gpib0x", {0, 0, -2, -1}},    {"gpib0,", {0, 0, -2, -1}},     {"gpib0,7,", {0, 0, -2, -1}},
        {"gpib0,99999999999", {0, 0, -2, -1}},                         {"vxi0,24", {2, 2, 24, -1}},
        {"vxi", {2, 2, -1, -1}},       {"vxi0x", {0, 0, -2, -1}},      {"GPIB0", {0, 0, -2, -1}},
        {"", {0, 0, -2, -1}},          {"hislip0", {0, 0, -2, -1}},
    };
    for (const Case &c : cases) {
        DeviceName d = parse_device_name(c.name);
        EXPECT_EQ(d.intftype, c.want.intftype) << c.name;
        EXPECT_EQ(d.sesstype, c.want.sesstype) << c.name;
        EXPECT_EQ(d.primary, c.want.primary) << c.name;
        EXPECT_EQ(d.secondary, c.want.secondary) << c.name;
    }
    // A null name counts as refused too.
    EXPECT_EQ(parse_device_name(nullptr).primary, -2);
}
