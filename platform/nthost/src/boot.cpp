// The kernel-driver services of the store, loaded at the host's start.
#include <string>

#include "devices.h"

#undef REG_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef KEY_READ
#undef KEY_ALL_ACCESS
#include "winhost/registry.h"

using namespace nthost;

namespace {

const char *const kServices = "SYSTEM\\CurrentControlSet\\Services";

bool read_dword(HKEY key, const char *name, DWORD *value) {
    DWORD type = 0, size = sizeof *value;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *value;
}

// The driver file's plain name from ImagePath: a plain name, or one in the
// installation's drivers folder spelled as NT does; "" for anything else.
std::string image_name(const std::string &path) {
    static const char *const folders[] = {"\\systemroot\\system32\\drivers\\", "system32\\drivers\\",
                                          "c:\\windows\\system32\\drivers\\", "\\??\\c:\\windows\\system32\\drivers\\"};
    std::string l = lower(path);
    for (const char *f : folders) {
        std::string folder = f;
        if (l.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
    }
    return path.find_first_of("\\/:") == std::string::npos ? path : std::string();
}

}  // namespace

extern "C" int kh_load_boot_drivers(void) {
    HKEY services;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServices, 0, KEY_READ, &services) != ERROR_SUCCESS) return 0;
    int loaded = 0;
    char name[KDH_REG_MAX_KEY_NAME + 1];
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        if (RegEnumKeyExA(services, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY key;
        if (RegOpenKeyExA(services, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        DWORD type = 0, start = 0;
        bool boot = read_dword(key, "Type", &type) && type == 1 && read_dword(key, "Start", &start) && start <= 2;
        std::string file = std::string(name) + ".sys";
        char image[1024];
        DWORD vt = 0, size = sizeof image - 1;
        if (boot && RegQueryValueExA(key, "ImagePath", nullptr, &vt, reinterpret_cast<LPBYTE>(image), &size) ==
                        ERROR_SUCCESS &&
            (vt == REG_SZ || vt == REG_EXPAND_SZ)) {
            image[size] = 0;
            file = image_name(image);
        }
        RegCloseKey(key);
        if (!boot) continue;
        NTSTATUS s = file.empty() ? STATUS_OBJECT_NAME_INVALID : kh_load_driver_file(name, file.c_str());
        if (NT_SUCCESS(s)) {
            ++loaded;
        } else {
            char text[200];
            std::snprintf(text, sizeof text, "the driver of the service %.64s did not load: status 0x%08X%s", name,
                          static_cast<unsigned>(s), file.empty() ? " (ImagePath outside the drivers folder)" : "");
            log_error(name, text);
        }
    }
    RegCloseKey(services);
    return loaded;
}
