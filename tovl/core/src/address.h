// Address texts of iopen.
#pragma once

#include <optional>
#include <string>

namespace tovl::core {

struct Address {
    std::string interface;
    int primary = -1;  // -1: interface session
    int secondary = -1;
    bool has_bracket = false;
    std::string bracket;
    bool has_remote = false;
    std::string remote;
};

// The parts of an address text; nothing for a malformed text.
std::optional<Address> parse_address(const char *text);

}  // namespace tovl::core
