/*
 * Pins down the small helpers: number parsing, copies between caller and driver memory, and
 * elapsed time. Each test calls them directly, with no driver loaded.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ierrno.h"
#include "o_winnt/pil_os.h"

TEST(OsHelpers, GetNum) {
    // A leading 0 means octal, so 012 is 10. A z or a space ends the number and keeps it, while
    // 19a and 08 give 0; an uppercase F ends 0x1F at 1.
    struct {
        const char *text;
        int32_t value;
    } rows[] = {{"12", 12},   {"012", 10},   {"0x1f", 31}, {"12z", 12}, {"19a", 0}, {"0x1F", 1},
                {"gpib7", 0}, {"08", 0},     {"0", 0},     {"", 0},     {"0x", 0},  {"7 9", 7},
                {"0xff", 255}, {"-3", 0},    {nullptr, 0}};
    for (auto r : rows) EXPECT_EQ(pil_getnum(r.text), r.value) << (r.text ? r.text : "(null)");
}

TEST(OsHelpers, CopiesMoveTheBytes) {
    char caller[8] = "abcdefg", driver[8] = {};
    EXPECT_EQ(pil_copyin(caller, driver, 8), 0);
    EXPECT_STREQ(driver, "abcdefg");
    std::strcpy(driver, "1234567");
    EXPECT_EQ(pil_copyout(driver, caller + 2, 3), 0);
    EXPECT_STREQ(caller, "ab123fg");
    EXPECT_EQ(pil_copyin(nullptr, driver, 1), I_ERR_BADADDR);
    EXPECT_EQ(pil_copyout(driver, nullptr, 1), I_ERR_BADADDR);
    // A zero length succeeds even with null pointers.
    EXPECT_EQ(pil_copyin(nullptr, nullptr, 0), 0);
    EXPECT_STREQ(driver, "1234567");

    char c = 0;
    EXPECT_EQ(pil_get_char(caller + 1, c), 1);
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(pil_put_char(caller, 'Z'), 1);
    EXPECT_EQ(caller[0], 'Z');
    EXPECT_EQ(pil_get_char(nullptr, c), 0);
    EXPECT_EQ(pil_put_char(nullptr, 'q'), 0);
    EXPECT_EQ(c, 'b');
}

TEST(OsHelpers, TimeAndLevels) {
    LARGE_INTEGER start, end;
    start.QuadPart = 1000;
    end.QuadPart = 1000 + 123456789;
    // 123456789 units divided by ten, with the remainder dropped.
    EXPECT_EQ(pil_getelapsed(start, end), 12345678);
    EXPECT_EQ(pil_getintr(2, 11), 11);
}
