#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conopt.h"

namespace {

// The scan as "<letter>[=value]" items, then the final index.
std::string scan(std::vector<const char *> args, const char *optstring, int question = 1) {
    args.insert(args.begin(), "prog");
    conopt_state st;
    conopt_init(&st, question);
    std::string out;
    const int argc = static_cast<int>(args.size());
    for (int c; (c = conopt_next(&st, argc, const_cast<char *const *>(args.data()), optstring)) != -1;) {
        out += static_cast<char>(c);
        if (st.value) out += std::string("=") + st.value;
        out += ' ';
    }
    return out + std::to_string(st.index);
}

}  // namespace

TEST(ConsoleOptions, ScanRules) {
    const struct {
        std::vector<const char *> args;
        const char *optstring;
        int question;
        const char *expect;
    } cases[] = {
        {{"-b", "vxi", "A16", "-l"}, "blwv?", 1, "b l 5"},           // operands anywhere, all scanned
        {{"-bv", "x"}, "blwv?", 1, "b 3"},                             // a group yields its first letter
        {{"-q", "-?"}, "blwv?", 1, "? ? 3"},                           // unknown letter; "?" listed
        {{"-?"}, "blw", 1, "? 2"},                                     // "?" not listed
        {{"-?", "-s", "vxi"}, "s:t:f:", 0, "s=vxi 4"},                 // the loader's form: "-?" an operand
        {{"-svxi", "-t", "extBoot", "-f"}, "s:t:f:", 0, "s=vxi t=extBoot f 5"},  // attached, next, missing
        {{"-s", "-t"}, "s:t:f:", 0, "s=-t 3"},                         // the next argument is the value
        {{"-", "-1", "--", "-:"}, "s:", 1, "5"},                       // no letter: operands
        {{}, "s:", 1, "1"},
    };
    for (const auto &c : cases) EXPECT_EQ(scan(c.args, c.optstring, c.question), c.expect) << c.optstring;
}
