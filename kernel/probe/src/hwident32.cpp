// libhwident32.so: the hardware type, decided once at load and answered
// from then on.
#include "hwident.h"

#include <atomic>
#include <string>

#include "winhost/loader.h"
#include "winhost/osversion.h"
#include "winhost/wintypes.h"

namespace {

// The cached hardware type, 0 until a probe found one.
std::atomic<uint16_t> hardware_type{0};

enum class Platform { Nt, Win95, Other };

Platform platform() {
    const DWORD v = GetVersion();
    if (!(v & 0x80000000u)) return Platform::Nt;
    return (v & 0xC0000000u) == 0xC0000000u ? Platform::Win95 : Platform::Other;
}

// The folder of this library (up to and including its last separator),
// "" when it cannot be told.
std::string own_folder() {
    char file[4096];
    if (kdh_module_file_name(reinterpret_cast<const void *>(&hwident), file, sizeof file) != ERROR_SUCCESS) return {};
    std::string f = file;
    const size_t sep = f.find_last_of("\\/");
    return sep == std::string::npos ? std::string() : f.substr(0, sep + 1);
}

using InstallFn = int (*)(const char *, HANDLE *);
using IsQbxFn = int (*)(HANDLE, unsigned short *);
using RemoveFn = int (*)(HANDLE);

// The Windows NT probe through the hardware-check driver; false when it
// cannot run.
bool probe_nt(const std::string &folder) {
    HMODULE lib = LoadLibraryA((folder + "hwprb32.dll").c_str());
    if (!lib) return false;
    auto install = reinterpret_cast<InstallFn>(GetProcAddress(lib, "HwcheckInstall"));
    auto remove = reinterpret_cast<RemoveFn>(GetProcAddress(lib, "HwcheckRemove"));
    auto is_qbx = reinterpret_cast<IsQbxFn>(GetProcAddress(lib, "HwcheckIsQbx"));
    if (!install || !remove || !is_qbx) {
        FreeLibrary(lib);
        return false;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    unsigned short type = 0;
    // Only a driver this probe installed is asked and removed (a failed
    // install leaves no handle, and the service may be another user's);
    // the type stays 0 unless the driver answered.
    if (install((folder + "hwprb32.sys").c_str(), &handle)) {
        if (!is_qbx(handle, &type)) type = 0;
        remove(handle);
    }
    hardware_type = type;
    FreeLibrary(lib);
    return true;
}

}  // namespace

extern "C" {

// The loader's check at load: the library is refused when the probe
// cannot run.
__attribute__((visibility("default"))) int kdh_init_check(void) {
    const std::string folder = own_folder();
    if (folder.empty()) return 0;
    switch (platform()) {
    case Platform::Nt: return probe_nt(folder) ? 1 : 0;
    // The Windows 95 probe is a flat thunk into a 16-bit library that this
    // system has no counterpart of: the load fails as for a missing
    // hwident31.dll.
    case Platform::Win95:
    case Platform::Other: return 0;
    }
    return 0;
}

int32_t hwident(int32_t *code) {
    if (!code) return 1;
    switch (hardware_type.load()) {
    case 8: *code = static_cast<int32_t>(HWIDENT_CONTROLLER_MAKER << 16 | 0x00EFu); break;
    case 14: *code = static_cast<int32_t>(HWIDENT_CONTROLLER_MAKER << 16 | 0x00C4u); break;
    case 34: *code = static_cast<int32_t>(HWIDENT_OWN_MANUFACTURER << 16 | 0x0017u); break;
    default: *code = -1; break;
    }
    return 1;
}

}  // extern "C"
