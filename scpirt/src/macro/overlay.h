// The macro overlay as the header search sees it.  The overlay vector has
// one entry per level id of the driver's tree; an overlay level of its own
// (the subtree of a macro node that the driver's tree lacks) has level id
// OVERLAY_LEVEL_ID and is its own overlay.
#pragma once

#include "kdqart.h"

namespace qarto {

constexpr int16_t OVERLAY_LEVEL_ID = -1;

inline bool is_overlay_level(const qarto_tree_level *level) { return level && level->id == OVERLAY_LEVEL_ID; }

// Expansion is on.
bool overlay_enabled(const qarto_macro_handle *macro);

// The overlay level searched before `level`: its entry in the vector, the
// level itself for an overlay level, else null.
const qarto_tree_level *overlay_of(const qarto_macro_handle *macro, const qarto_tree_level *level);

// The node of an overlay level the mnemonic names (a linear search: an
// overlay level is small and its copied keywords keep their long forms);
// suffix nodes are left to the suffix search.
const qarto_tree_node *overlay_find(const qarto_tree_level *overlay, const qarto_token *token);

}  // namespace qarto
