// The kernel-driver services of the store, loaded at the host's start.
#include <string>

#include "devices.h"

#include "nthost/store_registry.h"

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

// Loads the driver of the kernel-driver service whose key is open: its
// ImagePath, else DRIVERS\<service>.sys; a failure is logged under the
// service.  STATUS_OBJECT_NAME_INVALID for an ImagePath outside the
// drivers folder, else kh_load_driver_file's answer.
NTSTATUS load_service_key(HKEY key, const char *name) {
    std::string file = std::string(name) + ".sys";
    char image[1024];
    DWORD vt = 0, size = sizeof image - 1;
    if (RegQueryValueExA(key, "ImagePath", nullptr, &vt, reinterpret_cast<LPBYTE>(image), &size) == ERROR_SUCCESS &&
        (vt == REG_SZ || vt == REG_EXPAND_SZ)) {
        image[size] = 0;
        file = image_name(image);
    }
    NTSTATUS s = file.empty() ? STATUS_OBJECT_NAME_INVALID : kh_load_driver_file(name, file.c_str());
    if (!NT_SUCCESS(s) && s != STATUS_OBJECT_NAME_COLLISION) {
        char text[200];
        std::snprintf(text, sizeof text, "the driver of the service %.64s did not load: status 0x%08X%s", name,
                      static_cast<unsigned>(s), file.empty() ? " (ImagePath outside the drivers folder)" : "");
        log_error(name, text);
    }
    return s;
}

bool kernel_driver_key(HKEY key, DWORD *start) {
    DWORD type = 0;
    return read_dword(key, "Type", &type) && type == 1 && read_dword(key, "Start", start);
}

}  // namespace

extern "C" NTSTATUS kh_load_service(const char *service) {
    if (!service || !*service || std::string(service).find_first_of("\\/:") != std::string::npos ||
        std::string(service).size() > KDH_REG_MAX_KEY_NAME)
        return STATUS_OBJECT_NAME_INVALID;
    HKEY key;
    std::string path = std::string(kServices) + "\\" + service;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    DWORD start = 0;
    NTSTATUS s = kernel_driver_key(key, &start) ? load_service_key(key, service) : STATUS_OBJECT_NAME_NOT_FOUND;
    RegCloseKey(key);
    return s;
}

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
        DWORD start = 0;
        if (kernel_driver_key(key, &start) && start <= 2 && NT_SUCCESS(load_service_key(key, name))) ++loaded;
        RegCloseKey(key);
    }
    RegCloseKey(services);
    return loaded;
}
