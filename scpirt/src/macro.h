// The macro area of an instrument: one parse-memory region holding the
// macro handle, the overlay vector (one entry per tree level id) and the
// regions of definitions (list 0) and compiled data (list 1).
#pragma once

#include <cstdint>

#include "kdqart.h"

struct qarto_macro_handle {
    int16_t enable;  // expansion on
    const qarto_tree_level **overlay;
    void *definitions;  // list 0
    void *compiled;     // list 1
    qarto_mem_region *memory;
    void *building;
    int16_t overlay_size;
};

namespace qarto {

// The highest level id reachable from root, plus one (0 for no tree).
// Levels are visited once each, so shared subtrees cost nothing more.
int tree_count(const qarto_tree_level *root);

}  // namespace qarto
