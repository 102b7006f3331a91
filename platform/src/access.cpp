// The register accessor: routes of address ranges to models, plain memory
// elsewhere.
#include "winhost/access.h"

#include <sys/mman.h>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

struct Route {
    size_t size;
    kdh_access_model model;
};

// Never destroyed: libraries give their routes back from their own
// destructors, which at the process's end run after this file's statics
// would have gone.
std::shared_mutex &routes_mutex = *new std::shared_mutex;
std::map<uintptr_t, Route> &routes = *new std::map<uintptr_t, Route>;  // by base
bool any_route = false;             // read under the lock; saves the search

bool routed(uintptr_t address, kdh_access_model *model) {
    std::shared_lock lock(routes_mutex);
    if (!any_route) return false;
    auto it = routes.upper_bound(address);
    if (it == routes.begin()) return false;
    --it;
    if (address - it->first >= it->second.size) return false;
    *model = it->second.model;
    return true;
}

}  // namespace

LONG kdh_access_route(uintptr_t base, size_t size, const kdh_access_model *model) {
    if (!model || !model->read || !model->write || size == 0 || base + size < base) return ERROR_INVALID_PARAMETER;
    std::unique_lock lock(routes_mutex);
    auto next = routes.upper_bound(base);
    if (next != routes.end() && next->first < base + size) return ERROR_INVALID_PARAMETER;
    if (next != routes.begin()) {
        auto prev = std::prev(next);
        if (prev->first != base && base - prev->first < prev->second.size) return ERROR_INVALID_PARAMETER;
    }
    routes[base] = {size, *model};
    any_route = true;
    return 0;
}

LONG kdh_access_unroute(uintptr_t base) {
    std::unique_lock lock(routes_mutex);
    if (routes.erase(base) == 0) return ERROR_INVALID_PARAMETER;
    any_route = !routes.empty();
    return 0;
}

namespace {

// A plain access at an address not aligned to its width: its bytes, low
// first (as the processor's own unaligned access reads memory).
uint32_t read_bytes(uintptr_t address, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{*reinterpret_cast<volatile uint8_t *>(address + i)} << (8 * i);
    return v;
}

void write_bytes(uintptr_t address, int bytes, uint32_t value) {
    for (int i = 0; i < bytes; ++i)
        *reinterpret_cast<volatile uint8_t *>(address + i) = static_cast<uint8_t>(value >> (8 * i));
}

bool misaligned(uintptr_t address, int bits) { return (bits == 16 || bits == 32) && address % (bits / 8) != 0; }

}  // namespace

uint32_t kdh_access_read(uintptr_t address, int bits) {
    kdh_access_model m;
    if (routed(address, &m)) return m.read(m.context, address, bits);
    if (misaligned(address, bits)) return read_bytes(address, bits / 8);
    switch (bits) {
    case 8: return *reinterpret_cast<volatile uint8_t *>(address);
    case 16: return *reinterpret_cast<volatile uint16_t *>(address);
    case 32: return *reinterpret_cast<volatile uint32_t *>(address);
    default: return 0;
    }
}

void kdh_access_write(uintptr_t address, int bits, uint32_t value) {
    kdh_access_model m;
    if (routed(address, &m)) return m.write(m.context, address, bits, value);
    if (misaligned(address, bits)) return write_bytes(address, bits / 8, value);
    switch (bits) {
    case 8: *reinterpret_cast<volatile uint8_t *>(address) = static_cast<uint8_t>(value); break;
    case 16: *reinterpret_cast<volatile uint16_t *>(address) = static_cast<uint16_t>(value); break;
    case 32: *reinterpret_cast<volatile uint32_t *>(address) = value; break;
    default: break;
    }
}

namespace {

// A bus error that a model reported for the access in progress on this
// thread.
thread_local bool faulted = false;

}  // namespace

void kdh_access_fault(void) { faulted = true; }

LONG kdh_access_read_checked(uintptr_t address, int bits, uint32_t *value) {
    faulted = false;
    *value = kdh_access_read(address, bits);
    return faulted ? ERROR_NOACCESS : 0;
}

LONG kdh_access_write_checked(uintptr_t address, int bits, uint32_t value) {
    faulted = false;
    kdh_access_write(address, bits, value);
    return faulted ? ERROR_NOACCESS : 0;
}

extern "C" void *kdh_access_reserve(size_t size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void *p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return p;
}

extern "C" void kdh_access_release(void *base, size_t size) {
    if (base && size) ::munmap(base, size);
}
