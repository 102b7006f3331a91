// The one way TOVL reads and writes memory behind a process-address map:
// 8, 16 and 32-bit accesses through the host layer's register accessor
// (winhost/access.h), where a simulated mapping routes its range to its
// model, which then sees every access; other addresses are plain memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ierrno.h"
#include "winhost/access.h"

namespace tovl::core {

using AccessModel = kdh_access_model;

// Routes [base, base + size) to model until unrouted; ranges do not overlap.
inline void route_access(uintptr_t base, size_t size, const AccessModel &model) {
    kdh_access_route(base, size, &model);
}
inline void unroute_access(uintptr_t base) { kdh_access_unroute(base); }

// bits 8, 16 or 32; the address is aligned to the width.  0, or
// I_ERR_BERR when the access ended in a bus error.
inline int access_read(uintptr_t address, int bits, uint32_t *value) {
    return kdh_access_read_checked(address, bits, value) ? I_ERR_BERR : 0;
}
inline int access_write(uintptr_t address, int bits, uint32_t value) {
    return kdh_access_write_checked(address, bits, value) ? I_ERR_BERR : 0;
}

}  // namespace tovl::core
