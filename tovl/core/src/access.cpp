/*
 * Sends an access of 8, 16 or 32 bits to the model whose range holds the address, or else to
 * memory itself. Routing edits a table keyed by base address, and the read and write calls look
 * the address up there first. Lookups share the mutex and edits hold it alone. The lookup copies
 * the model out, so its callbacks run without the lock.
 */
#include "access.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tovl::core {

namespace {

struct Route {
    size_t size;
    AccessModel model;
};

std::shared_mutex routes_mutex;
std::map<uintptr_t, Route> routes;  // by base

// The model holding address, or false for plain memory.
bool routed(uintptr_t address, AccessModel *model) {
    std::shared_lock lock(routes_mutex);
    if (routes.empty()) return false;
    // Finds the last base at or below address, which is enough because ranges do not overlap. With
    // base 0x1000 and size 0x100, 0x10FF is at offset 0xFF and hits, while 0x1100 is at offset
    // 0x100 and misses.
    auto it = routes.upper_bound(address);
    if (it == routes.begin()) return false;
    --it;
    // Comparing the offset avoids base + size, which could wrap at the top of the address space.
    if (address - it->first >= it->second.size) return false;
    *model = it->second.model;
    return true;
}

}  // namespace

void route_access(uintptr_t base, size_t size, const AccessModel &model) {
    std::unique_lock lock(routes_mutex);
    routes[base] = {size, model};
}

// An access that has already copied the model may still call it after this returns, so the context
// must outlive such accesses.
void unroute_access(uintptr_t base) {
    std::unique_lock lock(routes_mutex);
    routes.erase(base);
}

uint32_t access_read(uintptr_t address, int bits) {
    AccessModel m;
    if (routed(address, &m)) return m.read(m.context, address, bits);
    switch (bits) {
    case 8: return *reinterpret_cast<volatile uint8_t *>(address);
    case 16: return *reinterpret_cast<volatile uint16_t *>(address);
    default: return *reinterpret_cast<volatile uint32_t *>(address);
    }
}

void access_write(uintptr_t address, int bits, uint32_t value) {
    AccessModel m;
    if (routed(address, &m)) return m.write(m.context, address, bits, value);
    switch (bits) {
    case 8: *reinterpret_cast<volatile uint8_t *>(address) = static_cast<uint8_t>(value); break;
    case 16: *reinterpret_cast<volatile uint16_t *>(address) = static_cast<uint16_t>(value); break;
    default: *reinterpret_cast<volatile uint32_t *>(address) = value; break;
    }
}

}  // namespace tovl::core
