// The one way TOVL reads and writes memory behind a process-address map:
// 8, 16 and 32-bit accesses.  A simulated mapping routes its range to its
// model, which then sees every access; other addresses are plain memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovl::core {

struct AccessModel {
    void *context;
    uint32_t (*read)(void *context, uintptr_t address, int bits);
    void (*write)(void *context, uintptr_t address, int bits, uint32_t value);
};

// Routes [base, base + size) to model until unrouted; ranges do not overlap.
void route_access(uintptr_t base, size_t size, const AccessModel &model);
void unroute_access(uintptr_t base);

// bits 8, 16 or 32; the address is aligned to the width.
uint32_t access_read(uintptr_t address, int bits);
void access_write(uintptr_t address, int bits, uint32_t value);

}  // namespace tovl::core
