// Writes fixture entries into the test root's store.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config_store.h"

namespace storetest {

// Creates config_root\section (and its parents) with string values.
inline void put(const std::string &section, const std::vector<std::pair<std::string, std::string>> &values) {
    HKEY key = nullptr;
    // An empty section writes the values into the root key itself.
    std::string path = std::string(CONFIG_ROOT) + (section.empty() ? "" : "\\" + section);
    // An existing key is opened as it is, so a second put to a section adds or replaces the named
    // values and keeps the others.
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (const auto &[n, v] : values)
        RegSetValueExA(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                       static_cast<DWORD>(v.size() + 1));
    RegCloseKey(key);
}

inline bool exists(const std::string &section) {
    HKEY key = nullptr;
    std::string path = std::string(CONFIG_ROOT) + "\\" + section;
    // Any failure to open counts as absent, not just a missing key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace storetest
