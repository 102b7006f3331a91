// Small text helpers of the engine's own sources.
#pragma once

#include <cctype>
#include <string>

namespace kdvisa {
inline std::string upperCase(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace kdvisa
