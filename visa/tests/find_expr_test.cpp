// The find-expression compiler and matcher on their own: the work a match
// takes and expressions far larger than any search needs.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "find_expr.h"
#include "find_fixture.h"

using kdvisa::FindTree;
using kdvisa::MatchRun;

namespace {

struct Compiled {
    FindTree tree;
    ViStatus status;
    explicit Compiled(const std::string &expr) : status(kdvisa::compileFindExpr(expr.c_str(), &tree)) {}
    ~Compiled() { kdvisa::deleteSequence(tree.first); }
    // Whether the text matches, and the steps it took.
    bool match(const std::string &text, unsigned long *steps = nullptr) {
        std::vector<int> memo;
        MatchRun run(tree, text.c_str(), nullptr, memo);
        bool m = run.matches();
        if (steps) *steps = run.steps();
        return m;
    }
};

std::string repeated(const std::string &piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

}  // namespace

// Backtracking would try every way of sharing the name among the repeats
// (some 10^10 for twenty of them); memoised, the steps grow with the square
// of the name's length and linearly with the number of repeats.
TEST(FindExpr, RepeatsThatCannotMatchAreDecidedInPolynomialSteps) {
    const std::string name = "GPIB-VXI0::8::INSTR";
    unsigned long steps20 = 0, steps40 = 0;
    Compiled twenty(repeated("?*", 20) + "#");
    ASSERT_EQ(twenty.status, VI_SUCCESS);
    EXPECT_FALSE(twenty.match(name, &steps20));
    EXPECT_LE(steps20, findtest::stepBound(twenty.tree, name.size()));
    EXPECT_LT(steps20, 20000u);
    Compiled forty(repeated("?*", 40) + "#");
    EXPECT_FALSE(forty.match(name, &steps40));
    EXPECT_LT(steps40, 3 * steps20);
    // Still right where they can match.
    Compiled matching(repeated("?*", 20) + "INSTR");
    EXPECT_TRUE(matching.match(name));
    EXPECT_FALSE(matching.match(name + "#"));
}

// Long sequences are matched, checked and deleted without recursing along
// them; nesting is bounded, so a search never runs out of stack.
TEST(FindExpr, HugeExpressionsNeitherOverflowNorHang) {
    std::string text(255, 'A');
    Compiled anys(std::string(200000, '?'));
    ASSERT_EQ(anys.status, VI_SUCCESS);
    EXPECT_FALSE(anys.match(text));
    Compiled exact(std::string(255, '?'));
    EXPECT_TRUE(exact.match(text));
    Compiled brackets(repeated("[A-C]", 255));
    EXPECT_TRUE(brackets.match(text));
    Compiled repeats(repeated("?*", kdvisa::MAX_FIND_OPERATORS / 2) + "B");
    ASSERT_EQ(repeats.status, VI_SUCCESS);
    unsigned long steps = 0;
    EXPECT_FALSE(repeats.match(text.substr(0, 64), &steps));
    EXPECT_LE(steps, findtest::stepBound(repeats.tree, 64));
    for (const std::string &e : {std::string(100000, '('), repeated("A|", 100000) + "A", repeated("?*", 100000),
                                 repeated("(A)", 100000)}) {
        Compiled deep(e);
        EXPECT_EQ(deep.status, VI_ERROR_INV_EXPR) << e.substr(0, 8);
        EXPECT_EQ(deep.tree.first, nullptr);
    }
}
