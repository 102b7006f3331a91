/*
 * Checks how parse_address splits an address text into its parts and which texts it refuses. One
 * test walks a table of accepted forms and compares each field of the result, with -1 standing for
 * a number that is absent. The other feeds it malformed texts and a null pointer, and expects a
 * result that tests false.
 */
#include <gtest/gtest.h>

#include <string>

#include "address.h"

using tovl::core::parse_address;

TEST(Address, Forms) {
    struct Case {
        const char *text;
        const char *intf;
        int primary, secondary;
        const char *bracket;  // null: none
        const char *remote;   // null: none
    } cases[] = {
        {"gpib0", "gpib0", -1, -1, nullptr, nullptr},
        {"7", "7", -1, -1, nullptr, nullptr},
        {"vxi,24", "vxi", 24, -1, nullptr, nullptr},
        {"gpib0,22,3", "gpib0", 22, 3, nullptr, nullptr},
        {"fw0[FWSERVICE]", "fw0", -1, -1, "FWSERVICE", nullptr},
        {"fw0[FWSERVICE],5", "fw0", 5, -1, "FWSERVICE", nullptr},
        {"lan[host1]:gpib0,7", "lan", -1, -1, "host1", "gpib0,7"},
        {"lan:inst0", "lan", -1, -1, nullptr, "inst0"},
    };
    for (const auto &c : cases) {
        auto a = parse_address(c.text);
        // A refused text ends the test here, because the checks below dereference the result.
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->interface, c.intf) << c.text;
        EXPECT_EQ(a->primary, c.primary) << c.text;
        EXPECT_EQ(a->secondary, c.secondary) << c.text;
        EXPECT_EQ(a->has_bracket, c.bracket != nullptr) << c.text;
        if (c.bracket) {
            EXPECT_EQ(a->bracket, c.bracket) << c.text;
        }
        EXPECT_EQ(a->has_remote, c.remote != nullptr) << c.text;
        if (c.remote) {
            EXPECT_EQ(a->remote, c.remote) << c.text;
        }
    }
}

TEST(Address, Malformed) {
    // The length limit lies between these two: 255 characters parse, 256 are refused.
    std::string longest(255, 'a'), too_long(256, 'a');
    EXPECT_TRUE(parse_address(longest.c_str()));
    for (const char *t : {"", ",3", "gpib0,", "gpib0,x", "gpib0,-1", "gpib0,1,", "gpib0,99,99,1", "gpib0[open",
                          "gpib0]x", "gpib0[a]x", "gpib0,1234567890", too_long.c_str()})
        EXPECT_FALSE(parse_address(t)) << t;
    EXPECT_FALSE(parse_address(nullptr));
}
