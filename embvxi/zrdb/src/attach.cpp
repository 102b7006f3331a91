// Loading and unloading the reader: the bus library bound by ordinal,
// the list built once per process.
#include <mutex>

#include "reader.h"
#include "winhost/loader.h"

namespace zrdb {
namespace {

std::mutex attach_mutex;
DeviceList *list = nullptr;
HMODULE bus_library = nullptr;
int loads = 0;

template <class F>
bool bind(F &f, unsigned ordinal) {
    f = reinterpret_cast<F>(GetProcAddress(bus_library, KDH_ORDINAL(ordinal)));
    return f != nullptr;
}

bool bind_bus(BusCalls &b) {
    return bind(b.verify_environment, 76) && bind(b.open_session, 44) && bind(b.close_session, 11) &&
           bind(b.map_bus_memory, 40) && bind(b.map_bus_memory_ext, 41) && bind(b.unmap_bus_memory, 74) &&
           bind(b.copy_data, 15);
}

void unload_bus() {
    if (bus_library) FreeLibrary(bus_library);
    bus_library = nullptr;
}

void release_all();

}  // namespace

DeviceList *current_list() { return list; }

int16_t reader_attach() {
    std::lock_guard g(attach_mutex);
    if (loads) {
        ++loads;
        return QBX_SUCCESS;
    }
    bus_library = LoadLibraryA("vxibus32.dll");
    if (!bus_library) return QBX_OS_ERROR;
    auto *l = new DeviceList;
    if (!bind_bus(l->bus)) {
        delete l;
        unload_bus();
        return QBX_OS_ERROR;
    }
    const int16_t status = build_list(*l);
    if (status != QBX_SUCCESS) {
        delete l;
        unload_bus();
        return status;
    }
    list = l;
    loads = 1;
    return QBX_SUCCESS;
}

void reader_detach() {
    std::lock_guard g(attach_mutex);
    if (!loads || --loads) return;
    release_all();
}

void reader_unload() {
    std::lock_guard g(attach_mutex);
    if (!loads) return;
    loads = 0;
    // At the process's end the bus library's mappings and the kernel may
    // already be gone: the list goes with the process.
    if (kdh_process_ending()) return;
    release_all();
}

namespace {
void release_all() {
    release_list(*list);
    delete list;
    list = nullptr;
    unload_bus();
}
}  // namespace

}  // namespace zrdb

extern "C" __attribute__((visibility("default"))) int kdh_init_check(void) {
    return zrdb::reader_attach() == QBX_SUCCESS ? 1 : 0;
}

// The unload (FreeLibrary, or the process's end): the library is linked
// against vxibus32, so the bus library is still there when this runs.
__attribute__((destructor)) static void zrdb_unload() { zrdb::reader_unload(); }
