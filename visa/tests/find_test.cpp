// Searching the default resource manager's resources: the expression
// language, attribute comparisons, malformed expressions and find lists.
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "find_expr.h"
#include "find_fixture.h"
#include "visa.h"
#include "visa_fixture.h"

using namespace visatest;
using findtest::kSearchNames;

namespace {

// The outcome of one search. After a failure names is empty, while status and count are still what
// the call returned.
struct Found {
    ViStatus status;
    ViUInt32 count;
    std::vector<std::string> names;
};

// Every name a search hands out, in order; the list is closed again.
Found search(ViSession rm, const std::string &expr) {
    // Starting from 77 rather than 0 makes the checks below prove that a failed search clears both
    // outputs.
    ViFindList list = 77;
    ViUInt32 count = 77;
    char desc[VI_FIND_BUFLEN] = {};
    // Members in braces are initialised from left to right, so count is read after viFindRsrc()
    // has filled it in. Moving count ahead of status in Found would store the 77.
    Found f{viFindRsrc(rm, expr.c_str(), &list, &count, desc), count, {}};
    if (f.status != VI_SUCCESS) {
        EXPECT_EQ(list, 0u) << expr;
        EXPECT_EQ(count, 0u) << expr;
        return f;
    }
    f.names.push_back(desc);
    // viFindRsrc() has already handed out the first name, so a count of 5 leaves four calls to
    // make.
    for (ViUInt32 i = 1; i < count; ++i) {
        EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS) << expr;
        f.names.push_back(desc);
    }
    // One call beyond the count has to fail, which shows that count is not too small. It must come
    // before the close, after which the handle itself is refused.
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND) << expr;
    EXPECT_EQ(viClose(list), VI_SUCCESS) << expr;
    return f;
}

// The search names without the given ones, still in the manager's order, so that rows matching
// nearly everything need list only the exceptions.
std::vector<std::string> except(std::initializer_list<const char *> left_out) {
    std::vector<std::string> out;
    for (const std::string &n : kSearchNames) {
        bool skip = false;
        // n is a std::string, so this compares the characters and not the pointers.
        for (const char *l : left_out) skip = skip || n == l;
        if (!skip) out.push_back(n);
    }
    return out;
}

struct Row {
    const char *expr;
    std::vector<std::string> names;  // empty: VI_ERROR_RSRC_NFOUND
};

// Gives each test its own store of the ten search names and an open manager session. Tests must
// leave rm open, because TearDown() expects closing it to succeed.
class Search : public ::testing::Test {
  protected:
    void SetUp() override {
        useLogging("TOVL");
        findtest::searchStore();
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on with a
        // session that was not opened.
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        // The manager's order, which every list below follows.
        ASSERT_EQ(search(rm, "?*").names, kSearchNames);
    }
    void TearDown() override { EXPECT_EQ(viClose(rm), VI_SUCCESS); }

    // Runs each row as a complete search and compares status, count and names in order. The checks
    // are not fatal, so one wrong row does not hide the others.
    void check(const std::vector<Row> &rows) {
        for (const Row &r : rows) {
            Found f = search(rm, r.expr);
            if (r.names.empty()) {
                EXPECT_EQ(f.status, VI_ERROR_RSRC_NFOUND) << r.expr;
                // With nothing found there is no list to compare; search() has already checked
                // that handle and count are 0.
                continue;
            }
            EXPECT_EQ(f.status, VI_SUCCESS) << r.expr;
            EXPECT_EQ(f.count, r.names.size()) << r.expr;
            EXPECT_EQ(f.names, r.names) << r.expr;
        }
    }

    ViSession rm = 0;
};

}  // namespace

// Patterns on names alone. "AB*" is A followed by any number of B, so it takes A, AB and ABB but
// not ABAB; "(AB)*" repeats the pair and takes AB and ABAB.
TEST_F(Search, NamePatterns) {
    const std::vector<std::string> instr = {"GPIB0::22::INSTR", "GPIB0::5::INSTR", "VXI0::24::INSTR", "ASRL1::INSTR",
                                            "GPIB-VXI0::8::INSTR"};
    const std::vector<std::string> gpib = {"GPIB0::22::INSTR", "GPIB0::5::INSTR", "GPIB-VXI0::8::INSTR"};
    // A pattern has to cover the whole name. In "GPIB[0-9]::2?::INSTR" the bracket takes the 0 and
    // "?" the second 2 of GPIB0::22::INSTR, while GPIB0::5::INSTR has no 2 in that place. "?*[^R]"
    // drops the names ending in R, which leaves VXI0::MEMACC and the four made of A and B.
    check({
        {"?*INSTR", instr},
        {"?*::INSTR", instr},
        // "?" matches the dash too.
        {"GPIB?*INSTR", gpib},
        {"gpib?*", gpib},
        {"GPIB[0-9]::2?::INSTR", {"GPIB0::22::INSTR"}},
        {"[^V]?*", except({"VXI0::MEMACC", "VXI0::24::INSTR"})},
        {"?*[^R]", {"VXI0::MEMACC", "A", "AB", "ABAB", "ABB"}},
        {"VXI?*|GPIB0::22::INSTR", {"GPIB0::22::INSTR", "VXI0::MEMACC", "VXI0::24::INSTR"}},
        // A repeat after a string takes its last character only.
        {"AB*", {"A", "AB", "ABB"}},
        {"AB+", {"AB", "ABB"}},
        {"A\\B*", {"A", "AB", "ABB"}},
        {"(AB)*", {"AB", "ABAB"}},
        {"(AB)+", {"AB", "ABAB"}},
        {"[A-B]+", {"A", "AB", "ABAB", "ABB"}},
        {"()A", {"A"}},
        // An element that can match nothing ends its repeat.
        {"(A*)*B", {"AB"}},
        {"(B*)*", {}},
        // The left side of "|" matching, the nodes after it are not tried.
        {"A|AB", {"A"}},
        {"AB|A", {"A", "AB"}},
        {"A(B|X)B", {"ABB"}},
        // The rest after an unmatched ")" is ignored.
        {"A)B", {"A"}},
        {"{A}", {}},
        {"GPIB0::22::INSTR ", {}},
        {"?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*#", {}},
    });
}

// Comparisons with the attributes that FindTestRsrc derives from the names. A resource that does
// not answer an attribute fails every comparison on it, "!=" included:
// "VI_ATTR_GPIB_PRIMARY_ADDR!=22" finds GPIB0::5::INSTR but none of the VXI or serial resources.
TEST_F(Search, AttributeComparisons) {
    // Numbers follow the C prefixes: 0x16 is 16 + 6 and 026 is 2 * 8 + 6, both 22. For
    // "VI_ATTR_INTF_TYPE>2" the types are 1 for GPIB, 2 for VXI, 3 for GPIB-VXI and 4 for serial,
    // which leaves the last two. The store's first interface of a kind is numbered from its name,
    // so only ASRL1 has the number 1.
    check({
        {"?*INSTR(VI_ATTR_GPIB_PRIMARY_ADDR==22)", {"GPIB0::22::INSTR"}},
        {"?*INSTR(VI_ATTR_GPIB_PRIMARY_ADDR==0x16)", {"GPIB0::22::INSTR"}},
        {"?*INSTR(VI_ATTR_GPIB_PRIMARY_ADDR==026)", {"GPIB0::22::INSTR"}},
        {"?*VI_ATTR_GPIB_PRIMARY_ADDR>=5", {"GPIB0::22::INSTR", "GPIB0::5::INSTR"}},
        {"?*(VI_ATTR_GPIB_PRIMARY_ADDR!=22)", {"GPIB0::5::INSTR"}},
        {"?*(VI_ATTR_RSRC_NAME!=GPIB?*)", except({"GPIB0::22::INSTR", "GPIB0::5::INSTR", "GPIB-VXI0::8::INSTR"})},
        {"?*(VI_ATTR_RSRC_NAME==?*MEM?*)", {"VXI0::MEMACC"}},
        {"?*(VI_ATTR_RSRC_MANF_NAME==?*)", kSearchNames},
        {"?*(VI_ATTR_INTF_TYPE==VI_INTF_GPIB&&VI_ATTR_GPIB_PRIMARY_ADDR<10)", {"GPIB0::5::INSTR"}},
        {"?*(VI_ATTR_INTF_TYPE==VI_INTF_VXI||VI_ATTR_INTF_TYPE==VI_INTF_GPIB_VXI)",
         {"VXI0::MEMACC", "VXI0::24::INSTR", "GPIB-VXI0::8::INSTR"}},
        {"?*(vi_attr_intf_num==1)", {"ASRL1::INSTR"}},
        {"?*(VI_ATTR_INTF_TYPE>2)", {"ASRL1::INSTR", "GPIB-VXI0::8::INSTR"}},
        {"?*(VI_ATTR_VXI_LA<=8)", {"GPIB-VXI0::8::INSTR"}},
        // 16-bit values, signed ones too, are masked to 16 bits and
        // compared unsigned: -1 is 0xFFFF, never the 32-bit -1.
        {"?*(VI_ATTR_SLOT==65535)", {"GPIB-VXI0::8::INSTR"}},
        {"?*(VI_ATTR_SLOT==0xFFFF)", {"GPIB-VXI0::8::INSTR"}},
        {"?*(VI_ATTR_SLOT==VI_UNKNOWN_SLOT)", {}},
        {"?*(VI_ATTR_SLOT==-1)", {}},
        {"?*(VI_ATTR_SLOT>3)", {"GPIB-VXI0::8::INSTR"}},
        {"?*(VI_ATTR_MAINFRAME_LA==0xFFFF)", {"GPIB-VXI0::8::INSTR"}},
        {"?*(VI_ATTR_MAINFRAME_LA<0xFFFF)", {"VXI0::24::INSTR"}},
        // A 64-bit address compares by its low 32 bits.
        {"?*(VI_ATTR_MEM_BASE==0x2000)", {"VXI0::MEMACC"}},
        // A comparison only matches at the end of the name.
        {"GPIB0::(VI_ATTR_GPIB_PRIMARY_ADDR==22)?*", {}},
        {"GPIB0::22::INSTR(VI_ATTR_GPIB_PRIMARY_ADDR!=22)", {}},
    });
}

// Each row is refused with VI_ERROR_INV_EXPR, so the logged message is what tells the reasons
// apart. Some errors arise while a node is made and others when the finished tree is verified or a
// value is looked up. Text quoted in a message is in upper case, hence (X) for a value written as
// x.
TEST_F(Search, MalformedExpressions) {
    const struct {
        // A std::string and not a pointer, because the last row builds its text at run time and a
        // pointer into that temporary would dangle.
        std::string expr;
        const char *message;  // the start of the message
    } rows[] = {
        {"", "RsrcMgrSession::find: 0 length string"},
        {"*A", "RepeatNode::makeNode -- nothing to repeat"},
        {"+", "RepeatNode::makeNode -- nothing to repeat"},
        {"\\*", "RepeatNode::makeNode -- nothing to repeat"},
        {"A**", "RepeatNode::verify -- Nested * or +"},
        {"?*+", "RepeatNode::verify -- Nested * or +"},
        {"[ABC", "BracketNode::makeNode -- no matching ]"},
        {"A]", "BracketNode::makeNode -- no matching ["},
        {"[]", "BracketNode::verify"},
        {"[^]", "BracketNode::verify"},
        {"[-A]", "BracketNode::verify: [-xxx]"},
        {"[^-A]", "BracketNode::verify: [-xxx]"},
        {"[A-]", "BracketNode::verify: [xxx-]"},
        {"(A", "ParenNode::createTree, no matching )"},
        {"((A)", "ParenNode::createTree, no matching )"},
        {"|A", "OrNode::makeNode: No character before |"},
        {"A|", "OrNode::verify, rhs"},
        {"(A|)B", "OrNode::verify, rhs"},
        {"?*(VI_ATTR_INTF_NUM==1&VI_ATTR_INTF_TYPE==1)", "AttrAndOrNode::makeNode: Got &, expected &&"},
        {"?*(VI_ATTR_INTF_NUM==1|VI_ATTR_INTF_TYPE==1)", "AttrAndOrNode::makeNode: Got |, expected ||"},
        {"&&A", "AttrAndOrNode::makeNode: No character before && or ||"},
        {"?*(VI_ATTR_INTF_NUM==1&&)", "AttrAndOrNode::verify, rhs"},
        {"?*(VI_ATTR_INTF_NUM=1)", "RepeatNode::makeNode: = is not valid here, must specify =="},
        {"?*(VI_ATTR_INTF_NUM!1)", "RepeatNode::makeNode: ! is not valid here, must specify !="},
        {"?*(==1)", "RepeatNode::makeNode: lhs of comparision must be a string"},
        {"(A)<1", "RepeatNode::makeNode: lhs of comparision must be a string"},
        {"?*(VI_ATTR_BOGUS==1)", "lookupAttribute: Invalid attribute name (VI_ATTR_BOGUS)"},
        {"?*(vi_attr_gpib_primary_addr==x)", "lookupAttributeValue: Invalid attribute value (X)"},
        {"?*INSTR(VI_ATTR_GPIB_PRIMARY_ADDR==X)", "lookupAttributeValue: Invalid attribute value (X)"},
        {"?*(VI_ATTR_INTF_NUM==)", "lookupAttributeValue: Invalid attribute value ()"},
        {"VI_ATTR_INTF_NUM==1A", "AttrCompareNode::verify: non-attribute expression following attribute expression"},
        {"?*(VI_ATTR_RSRC_NAME<GPIB?*)", "AttrCompareNode::verify: Specified invalid comparison for string"},
        {"?*(VI_ATTR_RSRC_NAME>=GPIB?*)", "AttrCompareNode::verify: Specified invalid comparison for string"},
        {"?*(VI_ATTR_RSRC_NAME==)", "AttrCompareNode::verify: Expected a string"},
        {")", "Find::Find, no expression in ')'"},
        {std::string(300, '('), "Find::Find, more than 256 groups, repeats and comparisons in '((("},
    };
    for (const auto &r : rows) {
        // Reset for every row, though failedSearch() always assigns it.
        bool cleared = false;
        EXPECT_EQ(findtest::failedSearch(rm, r.expr.c_str(), &cleared), VI_ERROR_INV_EXPR) << r.expr;
        EXPECT_TRUE(cleared) << r.expr;
        // Has to be fatal, since back() on an empty list is undefined.
        ASSERT_FALSE(messages().empty());
        // Only the start is compared, so a row may leave out the rest of a long message. substr()
        // cuts at the end of a shorter one, which then simply differs. As back() is the last
        // message, nothing may be logged after the reason.
        EXPECT_EQ(messages().back().substr(0, std::strlen(r.message)), r.message) << r.expr;
    }
}

TEST_F(Search, CountNextAndTheEndOfTheList) {
    ViFindList list = 0;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN] = {};
    // Written in lower case on purpose: names are matched regardless of case, and the message
    // checked below shows the expression in upper case.
    ASSERT_EQ(viFindRsrc(rm, "?*instr", &list, &count, desc), VI_SUCCESS);
    EXPECT_NE(list, 0u);
    // Five of the ten names end in INSTR; MEMACC and the four short names do not.
    EXPECT_EQ(count, 5u);
    EXPECT_STREQ(desc, "GPIB0::22::INSTR");
    for (const char *next : {"GPIB0::5::INSTR", "VXI0::24::INSTR", "ASRL1::INSTR", "GPIB-VXI0::8::INSTR"}) {
        ASSERT_EQ(viFindNext(list, desc), VI_SUCCESS);
        EXPECT_STREQ(desc, next);
    }
    // Asking twice shows that reaching the end neither closes the list nor starts it again: the
    // second call gives the same status and message.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
        EXPECT_EQ(messages().back(), "Find::findNext, No more matching resources found for '?*INSTR'");
    }
    // A find list is no session.
    ViSession vi = 0;
    // Both handles are valid but of the wrong kind, one a list where a session is wanted and the
    // next a session where a list is wanted. Each is refused, and the list can still be closed
    // afterwards.
    EXPECT_EQ(viOpen(list, "GPIB0::22", VI_NULL, 0, &vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viFindNext(rm, desc), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(list), VI_SUCCESS);
    // A closed handle gives VI_ERROR_INV_OBJECT, not the "no more" status of a list that has run
    // out.
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_INV_OBJECT);

    bool cleared = false;
    // No name begins with X, since VXI0 has it second and a pattern is matched from the first
    // character.
    EXPECT_EQ(findtest::failedSearch(rm, "x?*", &cleared), VI_ERROR_RSRC_NFOUND);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(messages().back(), "Find::Done, No matching resources found for 'X?*'");
}

// Under the address sanitizer this also shows that find lists left open
// go with their manager session, and that nothing leaks.
TEST_F(Search, ClosingTheManagerSessionClosesItsFindLists) {
    // A second session beside the fixture's rm, so that closing one can be seen to leave the
    // other's lists alone.
    ViSession rm2 = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
    ViFindList mine = 0, kept = 0, other = 0;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN];
    for (int i = 0; i < 200; ++i) {
        ViFindList l = 0;
        ASSERT_EQ(viFindRsrc(rm2, "?*", &l, &count, desc), VI_SUCCESS);
        // Odd rounds close their list and even ones leave it, so 100 lists are still open when rm2
        // is closed.
        if (i % 2) {
            EXPECT_EQ(viClose(l), VI_SUCCESS);
        }
    }
    ASSERT_EQ(viFindRsrc(rm2, "A?*", &mine, &count, desc), VI_SUCCESS);
    ASSERT_EQ(viFindRsrc(rm2, "?*", &kept, &count, desc), VI_SUCCESS);
    ASSERT_EQ(viFindRsrc(rm, "?*", &other, &count, desc), VI_SUCCESS);
    // A list closed by hand must not disturb the closing of its session in the next line, nor be
    // closed a second time by it.
    EXPECT_EQ(viClose(mine), VI_SUCCESS);
    // Has to succeed although kept and the 100 lists from the loop are still open.
    EXPECT_EQ(viClose(rm2), VI_SUCCESS);
    EXPECT_EQ(viFindNext(kept, desc), VI_ERROR_INV_OBJECT);
    // The handle went with its session, so closing it again is an error and not a silent success.
    EXPECT_EQ(viClose(kept), VI_ERROR_INV_OBJECT);
    // The other manager session's list is still there.
    EXPECT_EQ(viFindNext(other, desc), VI_SUCCESS);
    // viFindRsrc() handed out the name at index 0, so the first viFindNext() gives index 1,
    // GPIB0::5::INSTR. The list is left open and goes with rm in TearDown().
    EXPECT_STREQ(desc, kSearchNames[1].c_str());
}

// Random expressions through the C API: every one ends with a status of
// the three a search can give and a list in the manager's order, and the
// matcher's steps stay within a polynomial of the lengths.
TEST_F(Search, RandomExpressionsEndInBoundedSteps) {
    // Without the pointer probes, which read the process's memory map on
    // every call and are tested on their own.
    ASSERT_EQ(viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, 2), VI_SUCCESS);
    // A fixed seed gives the same 3000 expressions in every run, so a failure can be repeated.
    std::mt19937 random(2026);
    for (int i = 0; i < 3000; ++i) {
        std::string expr = findtest::randomExpression(random);
        ViFindList list = 77;
        ViUInt32 count = 77;
        char desc[VI_FIND_BUFLEN] = {};
        ViStatus s = viFindRsrc(rm, expr.c_str(), &list, &count, desc);
        ASSERT_TRUE(s == VI_SUCCESS || s == VI_ERROR_RSRC_NFOUND || s == VI_ERROR_INV_EXPR) << expr;
        if (s == VI_SUCCESS) {
            // A resource is listed once at most, so the count cannot exceed the number of names in
            // the store.
            ASSERT_LE(count, kSearchNames.size()) << expr;
            // Walks forward through kSearchNames and never back, which checks the order without
            // knowing what should match. If a search gives GPIB0::22::INSTR and then
            // VXI0::24::INSTR, at goes from 0 to 1, skips to 3 and ends at 4.
            size_t at = 0;
            for (ViUInt32 n = 0; n < count; ++n) {
                // The first name is already in desc from viFindRsrc(); calling viFindNext() for it
                // would skip one.
                if (n > 0) {
                    ASSERT_EQ(viFindNext(list, desc), VI_SUCCESS) << expr;
                }
                while (at < kSearchNames.size() && kSearchNames[at] != desc) ++at;
                // The increment steps past the name just found, so a repeated name, or one out of
                // order, runs at to the end and fails here. The macro evaluates its argument once.
                ASSERT_LT(at++, kSearchNames.size()) << expr << ": " << desc;
            }
            ASSERT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND) << expr;
            ASSERT_EQ(viClose(list), VI_SUCCESS);
        } else {
            ASSERT_EQ(list, 0u);
            ASSERT_EQ(count, 0u);
        }
        // The API does not tell how many steps it took, so the expression is compiled again and
        // matched directly.
        kdvisa::FindTree tree;
        std::string upper = expr;
        // The direct compile is given upper case, as the API's messages show it. The cast matters
        // because toupper() is undefined for negative char values.
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Invalid expressions have no steps to measure. Skipping the deletion relies on a failed
        // compile leaving tree.first null.
        if (kdvisa::compileFindExpr(upper.c_str(), &tree) != VI_SUCCESS) continue;
        // One vector serves the runs for all ten names, while the MatchRun itself is made anew for
        // each.
        std::vector<int> memo;
        for (const std::string &name : kSearchNames) {
            // No resource is passed, which is the case stepBound() is made for; with one,
            // comparisons may take more steps.
            kdvisa::MatchRun run(tree, name.c_str(), nullptr, memo);
            // The result is ignored, but the call has to come before steps(), which reports the
            // work it did.
            run.matches();
            ASSERT_LE(run.steps(), findtest::stepBound(tree, name.size())) << expr << " on " << name;
        }
        // FindTree does not free its nodes at the end of the scope, as the Compiled helper of the
        // expression tests also shows. The runs refer to the tree, so it goes only after the last
        // of them.
        kdvisa::deleteSequence(tree.first);
    }
    viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, 0);
}
