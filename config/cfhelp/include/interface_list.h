// Which interface entries exist: the INTF<n> keys under config_root,
// enumerated once, for every reader that walks the entries in order.
#pragma once

#include <cstring>
#include <vector>

#include "config_store.h"

namespace config_store_detail {

// n when name is "INTF<n>" as "INTF%d" writes it (any case), else -1.
inline int interface_number(const char *name) {
    if (std::strlen(name) < 5 || (name[0] | 0x20) != 'i' || (name[1] | 0x20) != 'n' || (name[2] | 0x20) != 't' ||
        (name[3] | 0x20) != 'f')
        return -1;
    const char *d = name + 4;
    if ((d[0] == '0' && d[1]) || std::strlen(d) > 6) return -1;
    int n = 0;
    for (; *d; ++d) {
        if (*d < '0' || *d > '9') return -1;
        n = n * 10 + (*d - '0');
    }
    return n;
}

// The numbers n < limit of the INTF<n> keys under config_root, in
// increasing order, into numbers (room for limit); returns how many.
inline int list_interface_entries(int *numbers, int limit) {
    HKEY root;
    if (!numbers || limit <= 0 || RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return 0;
    std::vector<bool> seen(static_cast<size_t>(limit));
    for (DWORD i = 0;; ++i) {
        char name[KDH_REG_MAX_KEY_NAME + 1];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        int n = interface_number(name);
        if (n >= 0 && n < limit) seen[static_cast<size_t>(n)] = true;
    }
    RegCloseKey(root);
    int count = 0;
    for (int n = 0; n < limit; ++n)
        if (seen[static_cast<size_t>(n)]) numbers[count++] = n;
    return count;
}

}  // namespace config_store_detail
