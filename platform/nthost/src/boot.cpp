// The kernel-driver services of the store, loaded at the host's start.
#include <string>
#include <vector>

#include "devices.h"
#include "winhost/paths.h"

#include "nthost/store_registry.h"

using namespace nthost;

namespace {

const char *const kServices = "SYSTEM\\CurrentControlSet\\Services";

bool read_dword(HKEY key, const char *name, DWORD *value) {
    DWORD type = 0, size = sizeof *value;
    return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof *value;
}

// The configuration store's key and value naming the installation folder
// (config_store.h's config_root and BaseDir).
const char *const kConfigRoot = "SOFTWARE\\Korvane-Dulcett\\TOVL\\CurrentVersion";

std::string host_folder(const std::string &win) {
    char host[4096];
    return kdh_host_path(win.c_str(), host, sizeof host) == 0 ? std::string(host) : std::string();
}

// The folders besides the drivers folder that driver images may come
// from, as host paths: the system folder (where the suite's libraries are
// linked, and a library that installs a driver keeps its image beside
// it) and <BaseDir>\bin.
std::vector<std::string> image_folders() {
    std::vector<std::string> folders{host_folder("C:\\WINDOWS\\SYSTEM32")};
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfigRoot, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char base[1024];
        DWORD vt = 0, size = sizeof base - 1;
        if (RegQueryValueExA(key, "BaseDir", nullptr, &vt, reinterpret_cast<LPBYTE>(base), &size) == ERROR_SUCCESS &&
            (vt == REG_SZ || vt == REG_EXPAND_SZ)) {
            base[size] = 0;
            folders.push_back(host_folder(std::string(base) + "\\bin"));
        }
        RegCloseKey(key);
    }
    return folders;
}

// The driver file from ImagePath, as kh_load_driver_file takes it: the
// plain name of one in the installation's drivers folder (a plain name, or
// spelled as NT does), or the host path of one directly in another folder
// of image_folders; "" for anything else: a driver image never comes from
// outside the installation's folders.
std::string image_file(const std::string &path) {
    static const char *const folders[] = {"\\systemroot\\system32\\drivers\\", "system32\\drivers\\",
                                          "c:\\windows\\system32\\drivers\\", "\\??\\c:\\windows\\system32\\drivers\\"};
    std::string l = lower(path);
    for (const char *f : folders) {
        std::string folder = f;
        if (l.compare(0, folder.size(), folder) == 0) {
            std::string name = path.substr(folder.size());
            return kdh_is_plain_file_name(name.c_str()) ? name : std::string();
        }
    }
    if (path.find_first_of("\\/:") == std::string::npos) return path;
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos || !kdh_is_plain_file_name(path.substr(sep + 1).c_str()) ||
        path.find("..") != std::string::npos)
        return {};
    const std::string folder = host_folder(path.substr(0, sep));
    for (const std::string &f : image_folders())
        if (!f.empty() && f == folder) return folder + "/" + path.substr(sep + 1);
    return {};
}

// Loads the driver of the kernel-driver service whose key is open: its
// ImagePath, else DRIVERS\<service>.sys; a failure is logged under the
// service.  STATUS_OBJECT_NAME_INVALID for an ImagePath outside the
// installation's folders, else kh_load_driver_file's answer.
NTSTATUS load_service_key(HKEY key, const char *name) {
    std::string file = std::string(name) + ".sys";
    char image[1024];
    DWORD vt = 0, size = sizeof image - 1;
    if (RegQueryValueExA(key, "ImagePath", nullptr, &vt, reinterpret_cast<LPBYTE>(image), &size) == ERROR_SUCCESS &&
        (vt == REG_SZ || vt == REG_EXPAND_SZ)) {
        image[size] = 0;
        file = image_file(image);
    }
    NTSTATUS s = file.empty() ? STATUS_OBJECT_NAME_INVALID : kh_load_driver_file(name, file.c_str());
    if (!NT_SUCCESS(s) && s != STATUS_OBJECT_NAME_COLLISION) {
        char text[200];
        std::snprintf(text, sizeof text, "the driver of the service %.64s did not load: status 0x%08X%s", name,
                      static_cast<unsigned>(s), file.empty() ? " (ImagePath outside the installation's folders)" : "");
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
