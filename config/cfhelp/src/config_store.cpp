// The configuration store routines.  None of them keeps a key open between
// calls; the readers fall back to their defaults and the writers answer 0
// when the store refuses.
#include "config_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface_list.h"
#include "store_value.h"
#include "text_copy.h"
#include "winhost/osversion.h"

namespace {

constexpr const char *kRootPath = "Software\\Korvane-Dulcett\\TOVL\\CurrentVersion\\";
// The limit covers the whole path. kRootPath already takes 45 characters, so a section may be at
// most 82 characters long.
constexpr size_t kMaxKeyPath = 127;

// Opens config_root\section for reading; false when the path is too long or
// the key cannot be opened.
bool open_section(const char *section, HKEY *key) {
    std::string path = std::string(kRootPath) + section;
    if (path.size() > kMaxKeyPath) return false;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key) == ERROR_SUCCESS;
}

// Opens config_root itself with full access, because its callers create, write and delete below
// it. It does not create the key, so in a store without config_root the writers answer 0.
bool open_root(HKEY *key) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, CONFIG_ROOT, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
}

using config_store_detail::copy_cut;

}  // namespace

namespace config_store_detail {

int value_text(const char *data, DWORD size, const char *def, char *dest, int dest_size) {
    // The comparison is inclusive. With dest_size 20, a value of 19 bytes gets a terminator at
    // dest[19], while one of 20 bytes fills dest and ends only where its own data does.
    if (data && size <= static_cast<DWORD>(dest_size)) {
        // read_value_text passes dest itself as data, so source and target can be the same memory,
        // which memcpy does not allow.
        std::memmove(dest, data, size);
        if (size < static_cast<DWORD>(dest_size)) dest[size] = '\0';
        return static_cast<int>(size);
    }
    // Never more than the destination holds, and always terminated.
    copy_cut(dest, static_cast<size_t>(dest_size), def);
    return static_cast<int>(std::strlen(dest));
}

int read_value_text(HKEY key, const char *value_name, const char *def, char *dest, int dest_size) {
    dest[0] = '\0';
    DWORD size = static_cast<DWORD>(dest_size);
    // A null key skips the query, so a section that could not be opened takes the same path to the
    // default as a missing value.
    bool read = key && RegQueryValueExA(key, value_name, nullptr, nullptr, reinterpret_cast<BYTE *>(dest), &size) ==
                           ERROR_SUCCESS;
    if (!read) dest[0] = '\0';
    return value_text(read ? dest : nullptr, size, def, dest, dest_size);
}

}  // namespace config_store_detail

extern "C" const char *get_base_dir(void) {
    static char base[MAX_PATH];
    static bool read = false;
    if (read) return base;
    base[0] = '\0';
    HKEY key;
    bool ok = false;
    if (open_root(&key)) {
        DWORD size = sizeof base;
        ok = RegQueryValueExA(key, "BaseDir", nullptr, nullptr, reinterpret_cast<BYTE *>(base), &size) ==
             ERROR_SUCCESS;
        // The stored bytes need not end in a terminator, so one is added. A value that fills all
        // 260 bytes loses its last one to it.
        if (ok) base[size < sizeof base ? size : sizeof base - 1] = '\0';
        RegCloseKey(key);
    }
    if (!ok) std::strcpy(base, ".");
    // Set after a failure too, so the "." is kept and the store is not asked again.
    read = true;
    return base;
}

extern "C" int read_tovl_config_int(const char *section, const char *value_name, int def) {
    if (!section || !value_name) return def;
    HKEY key;
    if (!open_section(section, &key)) return def;
    char buf[17];
    // One byte less than buf is offered, which keeps buf[16] free for the terminator when a value
    // uses all 16 bytes.
    DWORD size = 16;
    LONG r = RegQueryValueExA(key, value_name, nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return def;
    buf[size] = '\0';
    return std::atoi(buf);
}

extern "C" int read_tovl_config(const char *section, const char *value_name, const char *def, char *dest,
                                int dest_size) {
    if (!section || !value_name || !def || !dest || dest_size <= 0) return 0;
    HKEY key = nullptr;
    if (!open_section(section, &key)) key = nullptr;
    int n = config_store_detail::read_value_text(key, value_name, def, dest, dest_size);
    if (key) RegCloseKey(key);
    return n;
}

extern "C" int update_tovl_config(const char *section, const char *value_name, const char *text) {
    HKEY root;
    if (!open_root(&root)) return 0;
    HKEY key;
    LONG r = RegCreateKeyExA(root, section ? section : "", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // The new key does not depend on the root handle, so root is closed before the result is
    // checked and neither outcome leaks it.
    RegCloseKey(root);
    if (r != ERROR_SUCCESS) return 0;
    if (text)
        r = RegSetValueExA(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                           static_cast<DWORD>(std::strlen(text) + 1));
    else
        r = RegDeleteValueA(key, value_name);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 1 : 0;
}

extern "C" int get_available_intf_section(char *dest) {
    if (!dest) return 0;
    // The first INTF<n>, n = 0 .. 300, that does not exist.
    int numbers[INTERFACE_TABLE_SIZE + 1];
    // The numbers come back in increasing order without duplicates, so the first index whose
    // number differs is the gap: 0, 1, 3 stops at n = 2. When config_root cannot be opened the
    // count is 0 and the answer is INTF0.
    int count = config_store_detail::list_interface_entries(numbers, INTERFACE_TABLE_SIZE + 1);
    int n = 0;
    while (n < count && numbers[n] == n) ++n;
    if (n > INTERFACE_TABLE_SIZE) {
        dest[0] = '\0';
        return 0;
    }
    std::snprintf(dest, 16, "INTF%d", n);
    return 1;
}

extern "C" int delete_key_tree(HKEY parent, const char *subkey) {
    HKEY key;
    // An empty name would open the parent itself and empty it.
    if (!subkey || !*subkey || RegOpenKeyExA(parent, subkey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    std::string previous;
    for (;;) {
        char name[256];
        // The call overwrites len with the length of the name, so the full size is set again on
        // each pass.
        DWORD len = sizeof name;
        // Index 0 is asked for each time because deleting a subkey moves the remaining ones down;
        // a rising index would skip some.
        if (RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // A subkey that survives its own deletion would come back first for
        // ever: give up on the tree then.
        if (!previous.empty() && previous == name) break;
        previous = name;
        // The result is not needed: a subkey that is still there shows up as the same name on the
        // next pass.
        delete_key_tree(key, name);
    }
    RegCloseKey(key);
    // The key goes last, once its subkeys are gone, since RegDeleteKeyA refuses a key that still
    // has some.
    RegDeleteKeyA(parent, subkey);
    return 1;
}

extern "C" int generic_delete_interface_entry(const char *section) {
    HKEY root;
    if (!open_root(&root)) return 0;
    if (section && *section) delete_key_tree(root, section);
    RegCloseKey(root);
    return 1;
}

extern "C" uint32_t parse_number(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t base = 10;
    if (text[0] == '0' && text[1] == 'x') {
        base = 16;
        text += 2;
    } else if (text[0] == '0' && text[1] == 'b') {
        base = 2;
        text += 2;
    } else if (text[0] == '0') {
        // A lone "0" also comes here: its digit is skipped and the loop ends at once with 0.
        base = 8;
        text += 1;
    }
    uint32_t v = 0;
    for (;; ++text) {
        char c = *text;
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // Letters count as digits from 10 up, so this one test ends every base: "12abc" stops at a
        // (10) in decimal, and "019" gives 1 because 9 is no octal digit.
        if (d >= base) break;
        // Unsigned arithmetic wraps at 32 bits, so "4294967296" gives 0.
        v = v * base + d;
    }
    return v;
}

extern "C" int get_platform(void) {
    DWORD v = GetVersion();
    // The top bit is clear for Windows NT. When it is set, the next bit tells the other two apart:
    // 0xC0000000 gives 2 and 0x80000000 gives 3.
    if ((v & 0x80000000u) == 0) return 1;
    return (v & 0x40000000u) ? 2 : 3;
}
