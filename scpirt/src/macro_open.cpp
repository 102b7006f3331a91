/*
 * Builds the macro handle inside memory the caller provides: the block becomes a region, and the
 * handle and a vector of null overlay pointers are taken from it. The vector is sized by the
 * highest level id in the driver's tree, not by the number of levels, because ids index it
 * directly.
 */
#include <unordered_set>
#include <vector>

#include "macro.h"

namespace qarto {

int tree_count(const qarto_tree_level *root) {
    int top = -1;
    std::unordered_set<const qarto_tree_level *> seen;
    std::vector<const qarto_tree_level *> todo;
    if (root) todo.push_back(root);
    while (!todo.empty()) {
        const qarto_tree_level *level = todo.back();
        todo.pop_back();
        // A subtree may be shared or lead back up, so each level is walked once. Ids 0, 2 and 5
        // give 6.
        if (!seen.insert(level).second) continue;
        if (level->id > top) top = level->id;
        for (int i = 0; i < level->count; ++i)
            if (level->nodes[i] && level->nodes[i]->subtree) todo.push_back(level->nodes[i]->subtree);
    }
    return top + 1;
}

}  // namespace qarto

extern "C" qarto_macro_handle *macro_open(void *memory, int size, int enable, const qarto_tree_level *root) {
    qarto_mem_region *region = nullptr;
    if (mem_init(memory, size, &region) != 0) return nullptr;
    auto *h = static_cast<qarto_macro_handle *>(mem_alloc(sizeof(qarto_macro_handle), region));
    if (!h) return nullptr;
    int levels = qarto::tree_count(root);
    int vector_bytes = levels * static_cast<int>(sizeof(void *));
    auto *overlay = static_cast<const qarto_tree_level **>(mem_alloc(vector_bytes, region));
    if (!overlay) return nullptr;
    for (int i = 0; i < levels; ++i) overlay[i] = nullptr;
    *h = {};
    h->enable = enable ? 1 : 0;
    h->overlay = overlay;
    h->memory = region;
    h->overlay_size = static_cast<int16_t>(levels);
    // Read after the handle and the vector are taken, so that owned() counts only later
    // allocations.
    h->base = region->free;
    h->root = root;
    return h;
}
