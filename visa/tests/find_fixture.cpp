/*
 * Builds the configuration that the search tests run on and the helpers that drive them. Both
 * store builders call installFindLib() first, which sets VXIPNPPATH and links the resource-class
 * library into the kdvisa folder below it. They then add interfaces and resources under the driver
 * "fdtest", in an arrangement that fixes the order a search lists them in. The remaining helpers
 * need no particular store: they run one search, make expression text, or work out a limit from a
 * compiled tree.
 */
#include "find_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "find_expr.h"
#include "visa_fixture.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace findtest {

using visatest::addIntf;
using visatest::addRsrc;

void installFindLib() {
    visatest::setText("Software\\VXIPNP_Alliance\\VXIPNP\\CurrentVersion", "VXIPNPPATH", "C:\\VXI");
    kdh_make_dirs("C:\\VXI\\winnt\\kdvisa");
    char dir[4096];
    kdh_host_path("C:\\VXI\\winnt\\kdvisa", dir, sizeof dir);
    // symlink() refuses a name that exists, so a second call on the same host folder aborts just
    // as a missing folder does.
    if (::symlink(VISA_FIND_LIB, (std::string(dir) + "/libfdtest32.so").c_str()) != 0) std::abort();
}

// Keep this in step with searchStore(): the Search fixture compares the whole list, order
// included, before each of its tests.
const std::vector<std::string> kSearchNames = {
    "GPIB0::22::INSTR", "GPIB0::5::INSTR", "VXI0::MEMACC", "VXI0::24::INSTR", "ASRL1::INSTR",
    "A",                "AB",              "ABAB",         "ABB",             "GPIB-VXI0::8::INSTR",
};

void searchStore() {
    installFindLib();
    // Device entries are read in the store's (alphabetical) order of their
    // keys, after the interface's own resources.
    addIntf(0, "GPIB0", "GPIB");
    // "dev22" sorts before "dev5" because '2' comes before '5', so address 22 is listed first.
    addRsrc(0, "dev22", "GPIB0::22::INSTR", "fdtest", "find");
    addRsrc(0, "dev5", "GPIB0::5::INSTR", "fdtest", "find");
    addIntf(1, "VXI0", "VXI");
    addRsrc(1, nullptr, "VXI0::MEMACC", "fdtest", "find");
    addRsrc(1, "dev24", "VXI0::24::INSTR", "fdtest", "find");
    addIntf(2, "ASRL1", "ASRL");
    addRsrc(2, "dev", "ASRL1::INSTR", "fdtest", "find");
    addIntf(3, "GPIB9", "GPIB");
    for (const char *n : {"A", "AB", "ABAB", "ABB"}) addRsrc(3, nullptr, n, "fdtest", "find");
    addIntf(4, "GPIB-VXI0", "GPIB-VXI");
    addRsrc(4, "dev8", "GPIB-VXI0::8::INSTR", "fdtest", "find");
}

std::vector<std::string> manyStore(int n) {
    installFindLib();
    std::vector<std::string> names;
    // Rounds up to whole interfaces: n = 31 makes two, the second with one resource, and n = 0
    // makes none.
    for (int intf = 0; intf * 30 < n; ++intf) {
        std::string board = "GPIB" + std::to_string(intf);
        addIntf(intf, board.c_str(), "GPIB");
        std::vector<std::string> own, devices;
        for (int i = 0; i < 30 && intf * 30 + i < n; ++i) {
            if (i % 3 == 0) {
                char name[32];
                std::snprintf(name, sizeof name, "%s::INTFC%02d", board.c_str(), i);
                addRsrc(intf, nullptr, name, "fdtest", "find");
                own.push_back(name);
            } else {
                // Keys that sort in the order they are written.
                char key[16];
                std::snprintf(key, sizeof key, "dev%02d", i);
                std::string name = board + "::" + std::to_string(i) + "::INSTR";
                addRsrc(intf, key, name.c_str(), "fdtest", "find");
                devices.push_back(name);
            }
        }
        // The interface's own resources are read before its devices, so the two lists are kept
        // apart and joined in that order.
        names.insert(names.end(), own.begin(), own.end());
        names.insert(names.end(), devices.begin(), devices.end());
    }
    return names;
}

ViStatus failedSearch(ViSession rm, const char *expr, bool *cleared) {
    // 77 is neither a cleared value nor a likely result, so a search that leaves the outputs
    // untouched is told from one that zeroes them.
    ViFindList list = 77;
    ViUInt32 count = 77;
    char desc[VI_FIND_BUFLEN] = {};
    ViStatus s = viFindRsrc(rm, expr, &list, &count, desc);
    *cleared = list == 0 && count == 0;
    // A search that succeeds against expectation still has its list closed, so the failing test
    // leaves no list open.
    if (s == VI_SUCCESS) viClose(list);
    return s;
}

std::string randomExpression(std::mt19937 &random) {
    static const char *const pieces[] = {
        "?", "*", "+", "[", "]", "^", "-", "(", ")", "|", "||", "&&", "&", "==", "!=", "<", "<=", ">", ">=", "=",
        "!", "\\", " ", "{", "A", "B", "x", "GPIB", "VXI", "::", "INSTR", "0", "22", "0x16", "-1", "?*", "[0-9]",
        "[^V]", "VI_ATTR_GPIB_PRIMARY_ADDR", "VI_ATTR_RSRC_NAME", "VI_ATTR_INTF_TYPE", "VI_ATTR_SLOT", "VI_INTF_GPIB",
        "VI_UNKNOWN_SLOT",
    };
    constexpr size_t n = sizeof pieces / sizeof pieces[0];
    std::string e;
    // Gives 1 to 24 pieces, never an empty expression. Plain remainders of the generator's output
    // keep the sequence for a seed the same with every standard library, which a distribution
    // object would not promise.
    int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) e += pieces[random() % n];
    return e;
}

unsigned long stepBound(const kdvisa::FindTree &tree, size_t length) {
    // The additions keep the limit above zero for an empty tree or text. With 2 nodes and 3
    // characters, n is 3 and l is 5, so the limit is 3 * 9 * 25 = 675.
    unsigned long n = static_cast<unsigned long>(tree.nodes) + 1;
    unsigned long l = static_cast<unsigned long>(length) + 2;
    return 3 * n * n * l * l;
}

}  // namespace findtest
