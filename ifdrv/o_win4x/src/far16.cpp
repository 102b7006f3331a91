#include "far16.h"

#include <cstdint>
#include <mutex>

namespace kdpili {
namespace {

// Selectors as the local descriptor table numbers them: index << 3, table
// bit and privilege 3; index 0 is never given, so no far pointer is 0.
constexpr unsigned kSelectors = 8192;
constexpr uint32_t kSelectorLow = 7;

struct Table {
    std::mutex mutex;
    const void *flat[kSelectors] = {};
    uint16_t free_list[kSelectors - 1];
    unsigned free_count = 0;
    Table() {
        for (unsigned i = kSelectors - 1; i >= 1; --i) free_list[free_count++] = static_cast<uint16_t>(i);
    }
};

Table &table() {
    static auto *t = new Table;  // used by threads that end after static destruction
    return *t;
}

// The table index of far's selector, 0 when far is not one of ours.
unsigned index_of(kdpili_far far) {
    uint32_t selector = far >> 16;
    if ((selector & 7) != kSelectorLow) return 0;
    unsigned index = selector >> 3;
    return index < kSelectors ? index : 0;
}

}  // namespace

kdpili_far map_ls(const void *flat) {
    if (!flat) return 0;
    Table &t = table();
    std::lock_guard g(t.mutex);
    if (t.free_count == 0) return 0;
    unsigned index = t.free_list[--t.free_count];
    t.flat[index] = flat;
    return ((static_cast<uint32_t>(index) << 3) | kSelectorLow) << 16;
}

void unmap_ls(kdpili_far far) {
    unsigned index = index_of(far);
    if (!index) return;
    Table &t = table();
    std::lock_guard g(t.mutex);
    if (!t.flat[index]) return;
    t.flat[index] = nullptr;
    t.free_list[t.free_count++] = static_cast<uint16_t>(index);
}

void *map_sl(kdpili_far far) {
    unsigned index = index_of(far);
    if (!index) return nullptr;
    Table &t = table();
    std::lock_guard g(t.mutex);
    const void *flat = t.flat[index];
    return flat ? const_cast<char *>(static_cast<const char *>(flat)) + (far & 0xFFFFu) : nullptr;
}

}  // namespace kdpili
