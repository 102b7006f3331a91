/*
 * Splits an address text into its parts from left to right and gives up at the first thing that
 * does not fit. The interface runs to the first bracket, comma or colon; a bracketed part may
 * follow, then either a remote text or one or two numbers. "vxi0,24,1" gives interface vxi0,
 * primary 24 and secondary 1.
 */
#include "address.h"

#include <cstring>

#include "tovl.h"

namespace tovl::core {
namespace {

// A decimal number of at most 9 digits.
bool take_number(const std::string &s, size_t &pos, int &out) {
    size_t start = pos;
    long v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) v = v * 10 + (s[pos++] - '0');
    // Nine digits always fit an int; a tenth makes the text malformed and is not left over for the
    // caller.
    if (pos == start || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::optional<Address> parse_address(const char *text) {
    if (!text) return std::nullopt;
    // Looks at most one character past the limit, enough to tell a text that is too long.
    size_t len = strnlen(text, TOVL_MAX_ADDRESS + 1);
    if (len == 0 || len > TOVL_MAX_ADDRESS) return std::nullopt;
    std::string s(text, len);
    Address a;
    size_t pos = s.find_first_of("[,:");
    a.interface = s.substr(0, pos);
    if (a.interface.empty() || a.interface.find(']') != std::string::npos) return std::nullopt;
    if (pos == std::string::npos) return a;
    if (s[pos] == '[') {
        size_t close = s.find(']', pos + 1);
        if (close == std::string::npos) return std::nullopt;
        a.has_bracket = true;
        a.bracket = s.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (pos == s.size()) return a;
    }
    if (s[pos] == ':') {
        a.has_remote = true;
        // Takes the whole rest unchecked, commas and colons included, and may be empty.
        a.remote = s.substr(pos + 1);
        return a;
    }
    if (s[pos] != ',') return std::nullopt;
    ++pos;
    if (!take_number(s, pos, a.primary)) return std::nullopt;
    if (pos < s.size()) {
        if (s[pos] != ',') return std::nullopt;
        ++pos;
        if (!take_number(s, pos, a.secondary)) return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    return a;
}

}  // namespace tovl::core
