/*
 * Hands out offsets from one fixed range by first fit, tracking free and used blocks in two maps
 * keyed by header offset. Sizes exclude the kHeader bytes before each payload, and freeing merges
 * adjacent free blocks.
 */
#include "embvxi/record_arena.h"

namespace embvxi {

void RecordArena::reset() {
    free_.clear();
    used_.clear();
    free_[0] = kSize - kHeader;
}

uint32_t RecordArena::alloc(uint32_t size) {
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        const uint32_t at = it->first, have = it->second;
        if (have < size) continue;
        // The leftover could not hold a header plus payload, so used_ records the full size and
        // free returns all of it.
        if (have <= size + kHeader) {  // taken whole
            free_.erase(it);
            used_[at] = have;
            return at + kHeader;
        }
        it->second = have - (size + kHeader);  // the block gives up its end
        const uint32_t block = at + kHeader + it->second;
        used_[block] = size;
        return block + kHeader;
    }
    return 0;
}

void RecordArena::free(uint32_t block) {
    if (block < kHeader) return;
    auto u = used_.find(block - kHeader);
    if (u == used_.end()) return;  // never given out, or free already
    uint32_t at = u->first, size = u->second;
    used_.erase(u);
    auto next = free_.find(at + kHeader + size);
    if (next != free_.end()) {
        size += kHeader + next->second;
        free_.erase(next);
    }
    // The entry before lower_bound is the nearest free block below; it absorbs this one only if it
    // ends exactly at its header.
    auto prev = free_.lower_bound(at);
    if (prev != free_.begin()) {
        --prev;
        if (prev->first + kHeader + prev->second == at) {
            prev->second += kHeader + size;
            return;
        }
    }
    free_[at] = size;
}

uint32_t RecordArena::free_bytes() const {
    uint32_t n = 0;
    for (const auto &[at, size] : free_) n += size;
    return n;
}

}  // namespace embvxi
