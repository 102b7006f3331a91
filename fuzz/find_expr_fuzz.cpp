// Find expressions: compiles the input (up to its first line end) as
// viFindRsrc does, in upper case, and matches it against resource names
// (the rest of the input is one more) with a resource that answers the
// attributes comparisons read.  A match must end within a polynomial
// number of steps; the raw text must compile safely too.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "find_expr.h"
#include "fuzz_util.h"
#include "kdvisa/resource.h"

namespace {

class FuzzRsrc : public Resource {
  public:
    explicit FuzzRsrc(const char *name) : Resource(name, nullptr) {}
    ViStatus newSession(Session **out) override {
        *out = nullptr;
        return VI_ERROR_NSUP_OPER;
    }
    ViStatus getAttribute(ViAttr attribute, void *value) override {
        switch (attribute) {
        case VI_ATTR_INTF_TYPE:
        case VI_ATTR_INTF_NUM:
        case VI_ATTR_GPIB_PRIMARY_ADDR:
            *static_cast<ViUInt16 *>(value) = 22;
            return VI_SUCCESS;
        case VI_ATTR_SLOT:
        case VI_ATTR_VXI_LA:
            *static_cast<ViInt16 *>(value) = -1;
            return VI_SUCCESS;
        case VI_ATTR_MEM_BASE:
        case VI_ATTR_MEM_SIZE:
            *static_cast<ViBusAddress *>(value) = 0x100002000ULL;
            return VI_SUCCESS;
        default:
            // Names, the manufacturer and versions, or a failed read.
            return Resource::getAttribute(attribute, value);
        }
    }
};

// Each memoised node is evaluated once per position, a repeat walks the
// text once from there and each walk passes the simple nodes once; every
// comparison adds at most one such match of a text of up to 255 characters.
unsigned long long bound(const kdvisa::FindTree &tree, size_t length) {
    unsigned long long n = static_cast<unsigned long long>(tree.nodes) + 1;
    unsigned long long l = (length < 256 ? 256 : length) + 2;
    return 3 * n * n * n * l * l;
}

void matchAll(const std::string &expr, const std::vector<std::string> &names) {
    kdvisa::FindTree tree;
    if (kdvisa::compileFindExpr(expr.c_str(), &tree) != VI_SUCCESS) {
        if (tree.first) std::abort();  // a failed compile leaves nothing
        return;
    }
    std::vector<int> memo;
    for (const std::string &name : names) {
        FuzzRsrc rsrc(name.c_str());
        kdvisa::MatchRun run(tree, name.c_str(), &rsrc, memo);
        run.matches();
        if (run.steps() > bound(tree, name.size())) std::abort();
    }
    kdvisa::deleteSequence(tree.first);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kdio::fuzz::fresh_root();  // the engine's log reads its settings from the store once
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const char *eol = static_cast<const char *>(std::memchr(text, '\n', size));
    std::string expr(text, eol ? static_cast<size_t>(eol - text) : size);
    expr = expr.c_str();  // up to a zero, as the C interface sees it
    std::vector<std::string> names = {"GPIB0::22::INSTR", "GPIB-VXI0::8::INSTR", "VXI0::MEMACC", "ASRL1::INSTR", "A"};
    if (eol) {
        std::string extra(eol + 1, size - static_cast<size_t>(eol + 1 - text));
        extra = extra.c_str();
        if (extra.size() > 255) extra.resize(255);
        names.push_back(extra);
    }
    matchAll(expr, names);
    std::string upper = expr;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != expr) matchAll(upper, names);
    return 0;
}
