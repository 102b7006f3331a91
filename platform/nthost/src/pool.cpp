// Tagged pool with injectable failures.
#include <atomic>
#include <cstdlib>

#include "kstate.h"

namespace nthost {
namespace {
std::atomic<int> fail_next{0};
}

// True when the next allocation is to fail (and counts it).
bool pool_fails() {
    int n = fail_next.load();
    while (n > 0)
        if (fail_next.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

}  // namespace nthost

using namespace nthost;

extern "C" void kh_fail_pool(int n) { fail_next.store(n > 0 ? n : 0); }

// The tag is kept in front of the block, where a debugger finds it.
extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T size, ULONG tag) {
    if (pool_fails() || size > (SIZE_T(1) << 40)) return nullptr;
    auto *p = static_cast<ULONG *>(std::malloc(size + 16));
    if (!p) return nullptr;
    p[0] = tag;
    return reinterpret_cast<char *>(p) + 16;
}

extern "C" PVOID ExAllocatePool(POOL_TYPE type, SIZE_T size) { return ExAllocatePoolWithTag(type, size, 0x656E6F4E); }

extern "C" void ExFreePool(PVOID p) {
    if (p) std::free(static_cast<char *>(p) - 16);
}
