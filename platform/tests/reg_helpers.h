// Shorthands for the registry tests.
#pragma once

#include <string>
#include <vector>

#include "winhost/registry.h"

namespace regtest {

// Null stands for every failure, so callers test the handle and lose the error code. A handle that
// does come back is the caller's to close.
inline HKEY create(const char *path) {
    HKEY k = nullptr;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
                   ERROR_SUCCESS
               ? k
               : nullptr;
}

// The length counts the closing NUL, so "old" is stored as 4 bytes. get_sz relies on that byte
// being there.
inline LONG set_sz(HKEY k, const char *name, const std::string &v) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                          static_cast<DWORD>(v.size() + 1));
}

// The last byte is cut off unseen, which fits only values stored with their NUL. A value over 512
// bytes gives an empty string, and err is what tells that from an empty value.
inline std::string get_sz(HKEY k, const char *name, LONG *err = nullptr) {
    char buf[512];
    DWORD n = sizeof buf, type = 0;
    LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &n);
    if (err) *err = r;
    return r == ERROR_SUCCESS ? std::string(buf, n ? n - 1 : 0) : std::string();
}

// Names by index until ERROR_NO_MORE_ITEMS; stops at any other answer.
template <class Enum>
std::vector<std::string> names(Enum next) {
    std::vector<std::string> out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites len with the name's length, so it is set afresh each round.
        DWORD len = sizeof name;
        if (next(i, name, &len) != ERROR_SUCCESS) return out;
        out.push_back(name);
    }
}

inline std::vector<std::string> subkey_names(HKEY k) {
    return names([k](DWORD i, char *n, DWORD *len) {
        return RegEnumKeyExA(k, i, n, len, nullptr, nullptr, nullptr, nullptr);
    });
}

inline std::vector<std::string> value_names(HKEY k) {
    return names([k](DWORD i, char *n, DWORD *len) {
        return RegEnumValueA(k, i, n, len, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace regtest
