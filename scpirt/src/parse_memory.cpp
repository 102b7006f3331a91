// Parse memory regions (mem_*): pieces taken one after another from a
// caller's block, released all at once back to a mark.  The header at the
// block's start is two pointer-sized words {free, last}, so the first piece
// is at block + 16.
#include <cstdint>

#include "kdqart.h"

namespace {

constexpr uintptr_t kAlign = 8;

uintptr_t round_up(uintptr_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

uintptr_t first_piece(const qarto_mem_region *r) { return reinterpret_cast<uintptr_t>(r) + sizeof(qarto_mem_region); }

// One past the last usable byte: where the last piece may end.
uintptr_t end_of(const qarto_mem_region *r) { return reinterpret_cast<uintptr_t>(r->last) + 1; }

// Whether p lies where a piece or the free pointer can be.
bool inside(const qarto_mem_region *r, const void *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return a >= first_piece(r) && a <= end_of(r);
}

}  // namespace

static_assert(sizeof(qarto_mem_region) == 16, "the region header is two 64-bit words");

extern "C" {

int mem_init(void *block, int size, qarto_mem_region **region) {
    uintptr_t base = reinterpret_cast<uintptr_t>(block);
    if (!block || !region || base % kAlign != 0 || size < static_cast<int>(sizeof(qarto_mem_region))) return 4;
    qarto_mem_region *r = static_cast<qarto_mem_region *>(block);
    uintptr_t usable = static_cast<uintptr_t>(size) & ~(kAlign - 1);
    r->free = static_cast<char *>(block) + sizeof(qarto_mem_region);
    r->last = static_cast<char *>(block) + usable - 1;
    *region = r;
    return 0;
}

void *mem_alloc(int n, qarto_mem_region *region) {
    if (!region || n < 0) return nullptr;
    uintptr_t free = reinterpret_cast<uintptr_t>(region->free);
    uintptr_t need = round_up(static_cast<uintptr_t>(n));
    if (need > end_of(region) - free) return nullptr;
    region->free += need;
    return reinterpret_cast<void *>(free);
}

void *mem_alloc_max(int *n, qarto_mem_region *region) {
    if (!region) {
        if (n) *n = 0;
        return nullptr;
    }
    if (n) *n = static_cast<int>(end_of(region) - reinterpret_cast<uintptr_t>(region->free));
    return region->free;
}

void *mem_realloc(void *p, int n, qarto_mem_region *region) {
    if (!region || n < 0 || !inside(region, p)) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    uintptr_t need = round_up(static_cast<uintptr_t>(n));
    if (need > end_of(region) - start) return nullptr;
    region->free = static_cast<char *>(p) + need;
    return p;
}

void *mem_mark(qarto_mem_region *region) { return region ? region->free : nullptr; }

int mem_release(void *mark, qarto_mem_region *region) {
    if (!region || !inside(region, mark)) return 4;
    region->free = static_cast<char *>(mark);
    return 0;
}

}  // extern "C"
