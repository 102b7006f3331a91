// The library's load (the loader's init check) and its unload.
//
// The bus library and the database reader are attached first, as Windows
// attaches a library's dependencies, and the load is refused when either
// refuses.  Then the system's version is checked (a message box and a
// refusal off Windows NT 3.51 build 1057), the environment read and the
// pools built.
#include <cstdio>

#include "driver.h"
#include "winhost/dialogs.h"
#include "winhost/loader.h"
#include "winhost/osversion.h"

namespace velvxi {
namespace {

HMODULE bus_library = nullptr, database = nullptr;

const char kCaption[] = "VELVXI32.DLL";
const char kNotNt[] =
    "The operating system is not Windows NT. This driver is made for Windows NT and cannot run here.";

void show(const char *text) { MessageBoxA(GetFocus(), text, kCaption, MB_SYSTEMMODAL); }

bool version_refused(DWORD major, DWORD minor) {
    if (major > 3 || (major == 3 && minor >= 51)) return false;
    char text[96];
    std::snprintf(text, sizeof text, "You need version 3.51 or latter of Windows NT, you have Version %u.%u",
                  static_cast<unsigned>(major), static_cast<unsigned>(minor));
    show(text);
    return true;
}

// The checks of GetVersion and GetVersionExA: true when the load goes on.
bool system_accepted() {
    const DWORD v = GetVersion();
    if (v & 0xC0000000u) {
        show(kNotNt);
        return false;
    }
    if (version_refused(v & 0xFF, (v >> 8) & 0xFF)) return false;
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT) {
        show(kNotNt);
        return false;
    }
    if (version_refused(info.dwMajorVersion, info.dwMinorVersion)) return false;
    if ((info.dwBuildNumber & 0xFFFF) < 1057) {
        char text[80];
        std::snprintf(text, sizeof text, "You need build 1057 or latter of Windows NT, you have Build %u",
                      static_cast<unsigned>(info.dwBuildNumber & 0xFFFF));
        show(text);
        return false;
    }
    return true;
}

void detach_dependencies() {
    if (database) FreeLibrary(database);
    if (bus_library) FreeLibrary(bus_library);
    database = bus_library = nullptr;
}

}  // namespace

}  // namespace velvxi

extern "C" __attribute__((visibility("default"))) int kdh_init_check(void) {
    using namespace velvxi;
    bus_library = LoadLibraryA("vxibus32.dll");
    database = bus_library ? LoadLibraryA("ZRDBW32.DLL") : nullptr;
    if (!bus_library || !database || !system_accepted() || !load_driver()) {
        detach_dependencies();
        return 0;
    }
    return 1;
}

// The unload (FreeLibrary, or the process's end): the sessions close
// while the bus library is still attached.
__attribute__((destructor)) static void velvxi_unload() {
    velvxi::unload_driver();
    velvxi::detach_dependencies();
    velvxi::destroy_driver();
}
