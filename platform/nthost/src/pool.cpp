// Tagged pool with injectable failures.
#include <cstdlib>

#include "pc.h"

using namespace nthost;

// The tag is kept in front of the block, where a debugger finds it.
extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T size, ULONG tag) {
    if (fault_due(Fault::Pool) || size > (SIZE_T(1) << 40)) return nullptr;
    auto *p = static_cast<ULONG *>(std::malloc(size + 16));
    if (!p) return nullptr;
    p[0] = tag;
    return reinterpret_cast<char *>(p) + 16;
}

extern "C" PVOID ExAllocatePool(POOL_TYPE type, SIZE_T size) { return ExAllocatePoolWithTag(type, size, 0x656E6F4E); }

extern "C" void ExFreePool(PVOID p) {
    if (p) std::free(static_cast<char *>(p) - 16);
}
