// The path readers: the VXIplug&play bin folder and BaseDir, from the
// store's values that name them.
#include <cstring>

#include "driver.h"

#ifndef HKEY_PERFORMANCE_DATA
#define HKEY_PERFORMANCE_DATA ((HKEY)(uintptr_t)0x80000004u)
#endif
#ifndef HKEY_DYN_DATA
#define HKEY_DYN_DATA ((HKEY)(uintptr_t)0x80000006u)
#endif

namespace orbel {
namespace {

// The string value at "HKEY_...\key path\value name", or "" when the root
// is not one of the six, or the key or value is missing.
std::string read_named_value(const char *full) {
    static const struct {
        const char *name;
        HKEY key;
    } roots[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},         {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
                 {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},         {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA}, {"HKEY_DYN_DATA", HKEY_DYN_DATA}};
    std::string text = full;
    size_t first = text.find('\\'), last = text.rfind('\\');
    if (first == std::string::npos || last == first) return "";
    std::string root = text.substr(0, first), path = text.substr(first + 1, last - first - 1),
                value = text.substr(last + 1);
    HKEY base = nullptr;
    for (const auto &r : roots)
        if (root == r.name) base = r.key;
    if (!base) return "";
    HKEY key = nullptr;
    if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    char data[300] = {};
    DWORD size = sizeof data - 1, type = 0;
    LONG r = RegQueryValueExA(key, value.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
    data[sizeof data - 1] = 0;
    return data;
}

}  // namespace

std::string vxipnp_bin_folder() {
    std::string root = read_named_value("HKEY_LOCAL_MACHINE\\SOFTWARE\\VXIPNP_Alliance\\VXIPNP\\CurrentVersion\\VXIPNPPATH");
    if (root.empty()) root = "c:\\vxipnp";
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    return root + "\\winnt\\bin\\";
}

std::string base_dir() {
    std::string base = read_named_value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvane-Dulcett\\TOVL\\CurrentVersion\\BaseDir");
    return base.empty() ? "c:\\tovl" : base;
}

}  // namespace orbel
