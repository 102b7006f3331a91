// The line rules the seven files share.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cf_line.h"

namespace {

using rmgr::CfReader;
using rmgr::PrefixRule;

// The lines a reader gives for text: fields joined by '|', "@n" the line.
std::vector<std::string> lines_of(const std::string &text, PrefixRule rule) {
    FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    CfReader reader(f, rule);
    std::vector<std::string> out, fields;
    while (reader.next(fields)) {
        std::string joined;
        for (const std::string &x : fields) joined += (joined.empty() ? "" : "|") + x;
        out.push_back(joined + "@" + std::to_string(reader.line_number()));
    }
    std::fclose(f);
    return out;
}

TEST(CfLine, CommentsBlanksAndPrefixesByRule) {
    struct Case {
        const char *text;
        PrefixRule rule;
        std::vector<std::string> lines;
    } cases[] = {
        {"1 2\n\n   \n# all comment\n3\t4 # tail\n", PrefixRule::kNone, {"1|2@1", "3|4@5"}},
        {"7!3 12\n", PrefixRule::kBeforeCut, {"3|12@1"}},
        {"7 ! 3 12\n", PrefixRule::kBeforeCut, {"3|12@1"}},
        {"7!!3 12\n", PrefixRule::kBeforeCut, {}},
        {"7!3 12\n", PrefixRule::kNone, {"7!3|12@1"}},
        {" 7!3\n", PrefixRule::kBeforeCut, {"7!3@1"}},  // digits must begin the line
        {"x7!3\n", PrefixRule::kBeforeCut, {"x7!3@1"}},
        // After the cut (dynamic.cf): "#" in the prefix hides the rest first.
        {"5!0 3 7 # c\n", PrefixRule::kAfterCut, {"0|3|7@1"}},
        {"5!!0 3 7\n", PrefixRule::kAfterCut, {}},
        {"no newline at the end", PrefixRule::kNone, {"no|newline|at|the|end@1"}},
    };
    for (const Case &c : cases) EXPECT_EQ(lines_of(c.text, c.rule), c.lines) << c.text;
}

TEST(CfLine, LongLinesComeIn255CharacterPiecesAndALongCommentStaysOne) {
    // A 300-character data line: two pieces, each a line of its own.
    std::string data = std::string(254, 'a') + " " + std::string(44, 'b') + "\n";
    EXPECT_EQ(lines_of(data, PrefixRule::kNone),
              (std::vector<std::string>{std::string(254, 'a') + "@1", std::string(44, 'b') + "@1"}));
    // A 300-character comment: its tail past the first piece is no line.
    std::string comment = "#" + std::string(285, 'x') + " TAIL logaddr 0\nnext 1\n";
    EXPECT_EQ(lines_of(comment, PrefixRule::kBeforeCut), (std::vector<std::string>{"next|1@2"}));
    // Nor after a prefix that makes the line a comment.
    std::string made = "12!!" + std::string(280, 'x') + " TAIL logaddr 0\n";
    EXPECT_TRUE(lines_of(made, PrefixRule::kBeforeCut).empty());
}

TEST(CfLine, NumbersInCNotation) {
    struct Case {
        const char *field;
        bool ok;
        long value;
    } cases[] = {{"12", true, 12},  {"0x1F", true, 31}, {"010", true, 8}, {"-1", true, -1},
                 {"0x", false, 0},  {"12a", false, 0},  {"", false, 0},   {"9", true, 9}};
    for (const Case &c : cases) {
        long v = -99;
        EXPECT_EQ(rmgr::cf_number(c.field, &v), c.ok) << c.field;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.field;
        }
    }
    unsigned long u = 0;
    EXPECT_TRUE(rmgr::cf_unsigned("0xFFFFFFFF", &u));
    EXPECT_EQ(u, 0xFFFFFFFFul);
    EXPECT_FALSE(rmgr::cf_unsigned("-5", &u));
    EXPECT_FALSE(rmgr::cf_unsigned("0x100000000", &u));
}

}  // namespace
