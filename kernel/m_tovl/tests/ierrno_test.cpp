/*
 * Checks the error texts, the reported log lines and the NT status translation against literal
 * values. The reporting test installs a sink that appends to a shared vector, which it empties
 * first, and takes the sink out at its end. The other two tests need no set-up.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ierrno.h"

namespace {
std::vector<std::pair<int, std::string>> lines;
void capture(int level, const char *line) { lines.emplace_back(level, line); }
}  // namespace

TEST(ErrorNumbers, TextTable) {
    EXPECT_STREQ(pil_errstr(0), "No error");
    EXPECT_STREQ(pil_errstr(7), "Permision denied");
    EXPECT_STREQ(pil_errstr(28), "Interface already in use by non-TOVL process");
    EXPECT_STREQ(pil_errstr(31), "Bus Error with retry");
    EXPECT_STREQ(pil_errstr(128), "Internal error occurred");
    EXPECT_STREQ(pil_errstr(129), "Process interrupt occurred");
    // A null pointer does not compare equal to "" here, so these numbers must give a real empty
    // string.
    for (int n : {29, 32, 64, 127, 131, 255}) { EXPECT_STREQ(pil_errstr(n), "") << n; }
    for (int n = 0; n <= 31; ++n) {
        if (n != 29) {
            EXPECT_STRNE(pil_errstr(n), "") << n;
        }
    }
    for (int n : {-5, 256, 300}) { EXPECT_STREQ(pil_errstr(n), "Unknown error value") << n; }
}

TEST(ErrorNumbers, GenerrComposesOneLine) {
    pil_set_log_sink(capture);
    lines.clear();
    // Number 0 returns before the sink is reached, so no line is captured.
    EXPECT_EQ(pil_generr(3, 0, 1, "x"), 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(pil_generr(7, 8, 1, "EISA Bus"), 8);
    EXPECT_EQ(pil_generr(7, 300, -2, nullptr), 130);
    EXPECT_EQ(pil_generr(7, -5, 4, nullptr), 130);
    EXPECT_EQ(pil_generr(9, 29, 0, nullptr), 29);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::make_pair(3, std::string("Error(EISA Bus,cid=1,ierrno=8) Operation not supported\n")));
    EXPECT_EQ(lines[1].second, "Error(mod# 7,cid=-2,ierrno=130) Unknown error value\n");
    // 29 is in range and stays 29, but has no text, so only the space precedes the line end.
    EXPECT_EQ(lines[3].second, "Error(mod# 9,cid=0,ierrno=29) \n");
    pil_set_log_sink(nullptr);
}

TEST(ErrorNumbers, NtStatusTranslation) {
    struct {
        int n;
        uint32_t st;
    } rows[] = {{0, 0}, {3, 0xC000000E}, {5, 0xC000000D}, {9, 0xC0000017}, {15, 0xC00000B5},
                {17, 0xC0000010}, {128, 0xC0000023}, {129, 0xC0000120}};
    for (auto r : rows) {
        EXPECT_EQ(pil2nterr(r.n), r.st);
        EXPECT_EQ(nt2pilerr(r.st), r.n);
    }
    // Neither 4 nor 0xC0000183 is in the pair table, so both directions take their fallback.
    EXPECT_EQ(pil2nterr(4), 0xC0000183u);
    EXPECT_EQ(nt2pilerr(0xC0000183u), 18);
    EXPECT_EQ(nt2pilerr(0xC0000001u), 18);
}
