// Loading and unloading the library: the loader's init check is the
// process attach, the library's destructor the detach.
#include <cstdio>

#include "bus_library.h"
#include "winhost/dialogs.h"
#include "winhost/loader.h"
#include "winhost/synch.h"

namespace vxibus {

int16_t process_attach() {
    Library &l = library();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    if (l.load_count) {  // the device is open already
        ++l.load_count;
        return QBX_SUCCESS;
    }
    int16_t r = open_bus_device();
    if (r != QBX_SUCCESS) {
        char text[96];
        std::snprintf(text, sizeof text, "vxibus32: DLL initialization error code %ld", static_cast<long>(r));
        MessageBoxA(GetFocus(), text, "vxibus32", MB_SYSTEMMODAL);
        if (l.device) CloseHandle(l.device);
        l.device = nullptr;
        return r;
    }
    ++l.load_count;
    return QBX_SUCCESS;
}

void process_detach() {
    Library &l = library();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    if (!l.load_count || --l.load_count) return;
    close_bus_device();
}

}  // namespace vxibus

extern "C" __attribute__((visibility("default"))) int kdh_init_check(void) {
    return vxibus::process_attach() == QBX_SUCCESS ? 1 : 0;
}

// The loader runs the init check once per load of the file; the unload
// (or the process's end) runs this.
__attribute__((destructor)) static void vxibus_unload() {
    {
        vxibus::Library &l = vxibus::library();
        std::lock_guard<std::recursive_mutex> g(l.lock);
        if (l.load_count) {
            l.load_count = 1;
            vxibus::process_detach();
        }
    }
    vxibus::free_library();
}
