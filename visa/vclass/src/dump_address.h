// Addresses in the resource classes' dump lines, written with "0x%lx".
#pragma once

#include <cstdint>

namespace vclass {
inline unsigned long dumpAddress(uintptr_t v) { return static_cast<unsigned long>(v); }
inline unsigned long dumpAddress(const void *p) { return dumpAddress(reinterpret_cast<uintptr_t>(p)); }
}  // namespace vclass
