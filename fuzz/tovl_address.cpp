// TOVL address texts of iopen ("gpib7", "gpib7,9,2", "lan[host]:inst0"):
// any text.  An address that parses has its parts in range, and the text
// built again from its parts parses to the same parts.
#include <string>

#include "address.h"
#include "fuzz_util.h"
#include "tovl.h"

namespace {

bool same(const tovl::core::Address &a, const tovl::core::Address &b) {
    return a.interface == b.interface && a.primary == b.primary && a.secondary == b.secondary &&
           a.has_bracket == b.has_bracket && a.bracket == b.bracket && a.has_remote == b.has_remote &&
           a.remote == b.remote;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using tovl::core::parse_address;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto a = parse_address(text.c_str());
    if (!a) return 0;
    FUZZ_CHECK(!a->interface.empty(), "empty interface name");
    FUZZ_CHECK(a->primary >= -1 && a->secondary >= -1, "negative address");
    FUZZ_CHECK(a->secondary < 0 || a->primary >= 0, "secondary without primary");
    FUZZ_CHECK(!(a->has_remote && a->primary >= 0), "remote part and bus address together");
    std::string again = a->interface;
    if (a->has_bracket) again += "[" + a->bracket + "]";
    if (a->has_remote) again += ":" + a->remote;
    if (a->primary >= 0) again += "," + std::to_string(a->primary);
    if (a->secondary >= 0) again += "," + std::to_string(a->secondary);
    if (again.size() > TOVL_MAX_ADDRESS) return 0;
    const auto b = parse_address(again.c_str());
    FUZZ_CHECK(b && same(*a, *b), "'%s' built again as '%s' parses otherwise", text.c_str(), again.c_str());
    return 0;
}
