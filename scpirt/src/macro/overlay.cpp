// The macro overlay: levels of macro nodes searched before the driver's,
// grown in steps of four nodes, and the entry of a label into it.
#include "macro/overlay.h"

#include <cstddef>
#include <cstring>

#include "macro.h"
#include "macro/build.h"
#include "tree/tree.h"

namespace qarto {
namespace {

constexpr int OVERLAY_STEP = 4;

const qarto_response_entry MACRO_RESPONSE[] = {{form_macro_response, 0, nullptr}, {nullptr, 0, nullptr}};

// Rounds up to a multiple of four and never below four: 3 gives 4, and 5 gives (5 + 3) / 4 * 4 =
// 8.
int capacity_of(int count) { return count <= OVERLAY_STEP ? OVERLAY_STEP : (count + OVERLAY_STEP - 1) / OVERLAY_STEP * OVERLAY_STEP; }

int level_bytes(int capacity) {
    return static_cast<int>(offsetof(qarto_tree_level, nodes) + sizeof(qarto_tree_node *) * capacity);
}

// The node slots are left unset; a count of 0 keeps readers away from them. default_node is -1, so
// a walk down the default nodes stops at an overlay level.
qarto_tree_level *new_level(qarto_macro_handle *macro, int capacity) {
    auto *level = static_cast<qarto_tree_level *>(mem_alloc(level_bytes(capacity), macro->memory));
    if (!level) return nullptr;
    level->id = OVERLAY_LEVEL_ID;
    level->count = 0;
    level->default_node = -1;
    return level;
}

qarto_tree_level *mutable_level(const qarto_tree_level *level) { return const_cast<qarto_tree_level *>(level); }
MacroNode *mutable_node(const qarto_tree_node *node) {
    return reinterpret_cast<MacroNode *>(const_cast<qarto_tree_node *>(node));
}

// Every reference to `from` as an overlay (the vector, the subtrees of
// overlay nodes) now names `to`.
void replace_level(qarto_macro_handle *macro, const qarto_tree_level *from, const qarto_tree_level *to) {
    // A level cannot grow in place, so add_node copies it to a new address, and pointers to the
    // old one must be changed before the next search. The vector goes first, so that the walk
    // below already starts from the new level.
    for (int i = 0; i < macro->overlay_size; ++i) {
        const qarto_tree_level *o = macro->overlay[i];
        if (o == from) macro->overlay[i] = to;
    }
    // Overlay nodes are in the overlay levels reachable from the vector.
    for (int i = 0; i < macro->overlay_size; ++i) {
        const qarto_tree_level *todo[64];
        int n = 0;
        if (macro->overlay[i]) todo[n++] = macro->overlay[i];
        while (n) {
            const qarto_tree_level *level = todo[--n];
            for (int k = 0; k < level->count; ++k) {
                // The cast is good because overlay levels hold MacroNodes only, either made new or
                // copied from the driver's by own.
                MacroNode *m = mutable_node(level->nodes[k]);
                if (m->node.subtree == from) m->node.subtree = to;
                // Driver subtrees are not followed: their nodes are not the overlay's to change,
                // and their overlays are reached through the vector.
                if (is_overlay_level(m->node.subtree) && n < 64) todo[n++] = m->node.subtree;
            }
        }
    }
}

// Adds a node to an overlay level (sorted by its short form), growing the
// level when it is full; the level it now lives in, or null.
qarto_tree_level *add_node(qarto_macro_handle *macro, qarto_tree_level *level, const qarto_tree_node *node) {
    int count = level->count;
    // No capacity is stored. Levels grow by four, so a nonzero count that is a multiple of four
    // means a full level: at 4 nodes a level for 8 replaces it, while 1 to 3 or 5 to 7 still have
    // a free slot. A change of OVERLAY_STEP must keep this test and capacity_of in agreement.
    if (count > 0 && count % OVERLAY_STEP == 0) {
        qarto_tree_level *grown = new_level(macro, capacity_of(count + 1));
        if (!grown) return nullptr;
        grown->count = static_cast<int16_t>(count);
        std::memcpy(grown->nodes, level->nodes, sizeof(qarto_tree_node *) * count);
        // From here the old level is out of use, and a caller still holding its address must take
        // the returned one or look it up again.
        replace_level(macro, level, grown);
        level = grown;
    }
    int at = 0;
    int length = static_cast<int>(std::strlen(node->keyword));
    while (at < count && compare(node->keyword, length, level->nodes[at]->keyword) > 0) ++at;
    // Opens a gap at the insertion point. With A, C, D in the level and B to add, at is 1 and two
    // pointers move up.
    std::memmove(&level->nodes[at + 1], &level->nodes[at], sizeof(qarto_tree_node *) * (count - at));
    level->nodes[at] = node;
    level->count = static_cast<int16_t>(count + 1);
    return level;
}

// The overlay level where nodes of `level` are added (made on first use).
qarto_tree_level *overlay_for(qarto_macro_handle *macro, const qarto_tree_level *level) {
    // An overlay level takes nodes itself; a driver level is mapped by its id to an entry of the
    // vector. Null means an id outside the vector or no memory for the new level.
    if (is_overlay_level(level)) return mutable_level(level);
    if (!level || level->id < 0 || level->id >= macro->overlay_size) return nullptr;
    if (!macro->overlay[level->id]) macro->overlay[level->id] = new_level(macro, OVERLAY_STEP);
    return mutable_level(macro->overlay[level->id]);
}

// With `from` the node is a shallow copy that goes on sharing the driver's keyword and subtree;
// without it, a fresh node gets its own keyword from the mnemonic. The clearing matters in both
// cases, as mac_create_node takes a null definition entry to mean that the form is still free.
MacroNode *new_node(qarto_macro_handle *macro, const qarto_tree_node *from, const char *mnemonic) {
    auto *m = static_cast<MacroNode *>(mem_alloc(sizeof(MacroNode), macro->memory));
    if (!m) return nullptr;
    std::memset(m, 0, sizeof *m);
    if (from) {
        m->node = *from;
        return m;
    }
    size_t n = std::strlen(mnemonic);
    auto *keyword = static_cast<char *>(mem_alloc(static_cast<int>(n + 2), macro->memory));
    if (!keyword) return nullptr;
    std::memcpy(keyword, mnemonic, n);
    // Two NULs close the keyword, hence the n + 2 bytes.
    keyword[n] = keyword[n + 1] = '\0';
    m->node.keyword = keyword;
    m->node.implied = -1;
    return m;
}

// The level of `node` on the way from `level` down its default nodes.
const qarto_tree_level *level_holding(qarto_macro_handle *macro, const qarto_tree_level *level,
                                      const qarto_tree_node *node) {
    // The search can find a node below the level it began at, by way of default nodes, so the same
    // way is followed here. The driver level is returned even when its overlay holds the node,
    // since overlay_for maps from there. The guard bounds the walk to 32 levels should the default
    // nodes form a loop.
    for (int guard = 0; level && guard < 32; ++guard) {
        if (const qarto_tree_level *o = overlay_of(macro, level))
            for (int i = 0; i < o->count; ++i)
                if (o->nodes[i] == node) return level;
        for (int i = 0; i < level->count; ++i)
            if (level->nodes[i] == node) return level;
        if (level->default_node < 0 || level->default_node >= level->count) break;
        level = level->nodes[level->default_node]->subtree;
    }
    return nullptr;
}

// The node as the overlay's own: a driver node is copied into the overlay
// of the level it lives in.
MacroNode *own(qarto_macro_handle *macro, const qarto_tree_level *from, const qarto_tree_node *node) {
    // A node that is already the overlay's is changed in place, so a command macro and a query
    // macro on one header share a node.
    if (owned(macro, node)) return mutable_node(node);
    const qarto_tree_level *level = level_holding(macro, from, node);
    qarto_tree_level *o = level ? overlay_for(macro, level) : nullptr;
    MacroNode *copy = o ? new_node(macro, node, nullptr) : nullptr;
    // The driver's tree is never written to; the copy is found before the original because the
    // overlay is searched first.
    if (!copy || !add_node(macro, overlay_for(macro, level), &copy->node)) return nullptr;
    return copy;
}

}  // namespace

bool overlay_enabled(const qarto_macro_handle *macro) { return macro && macro->enable; }

const qarto_tree_level *overlay_of(const qarto_macro_handle *macro, const qarto_tree_level *level) {
    if (!macro || !level) return nullptr;
    if (is_overlay_level(level)) return level;
    if (level->id < 0 || level->id >= macro->overlay_size) return nullptr;
    return macro->overlay[level->id];
}

const qarto_tree_node *overlay_find(const qarto_tree_level *overlay, const qarto_token *token) {
    for (int i = 0; i < overlay->count; ++i) {
        const qarto_tree_node *node = overlay->nodes[i];
        if (!is_suffix_node(node) && compare(token->mnemonic.text, token->mnemonic.length, node->keyword) == 0)
            return node;
    }
    return nullptr;
}

bool owned(const qarto_macro_handle *macro, const void *p) {
    if (!macro || !macro->memory) return false;
    auto *a = static_cast<const char *>(p);
    // macro_open sets base behind the handle and the overlay vector, so an address from there up
    // to the region's last belongs to macro data, while the driver's own tree lies outside the
    // region.
    return a >= macro->base && a <= macro->memory->last;
}

qarto_mem_region *macro_memory_of(const qarto_macro_handle *macro) { return macro ? macro->memory : nullptr; }

const qarto_response_entry *macro_command_response(const qarto_tree_node *node) {
    // The command routine is what shows that the node is a MacroNode, and the cast depends on it:
    // a plain driver node has no command_response behind it. The separate field lets a command
    // macro respond while node.response still serves the query form.
    return node && node->command == macro_exec_rout
               ? reinterpret_cast<const MacroNode *>(node)->command_response
               : nullptr;
}

// Walks the label one mnemonic at a time from the root, in the driver's tree and the overlay
// together. Nodes that already lead on are just passed through; only one that must change is
// copied, and one that is lacking is created. For "volt:rang?" the passes look for VOLT and then
// RANG, and the last one hangs the definition on the node.
int mac_create_node(qarto_macro_handle *macro, Definition *d, Record *units, const qarto_param_list *params) {
    qarto_header_path path{};
    sem_root_head(&path, macro->root);
    const char *label = d->label;
    for (;;) {
        // The next mnemonic of the label.
        const char *colon = std::strchr(label, ':');
        size_t n = colon ? static_cast<size_t>(colon - label) : std::strlen(label);
        // The query mark is no part of the keyword; which form is defined comes from d->form.
        if (n && label[n - 1] == '?') --n;
        qarto_token t{};
        for (size_t i = 0; i < n; ++i) t.mnemonic.text[i] = static_cast<char>(lex_toupper(label[i]));
        t.mnemonic.length = static_cast<int16_t>(n);
        bool last = colon == nullptr;
        // Kept from before the search, which is handed the path and may move it; a new node
        // belongs in the level where the search began.
        const qarto_tree_level *at = path.level;
        const qarto_tree_node *found = header_search(&path, &t, macro, true);
        MacroNode *m;
        if (found) {
            if (!last && found->subtree) {
                path.level = found->subtree;
                label = colon + 1;
                continue;
            }
            m = own(macro, at, found);
        } else {
            qarto_tree_level *o = overlay_for(macro, at);
            m = o ? new_node(macro, nullptr, t.mnemonic.text) : nullptr;
            if (m && !add_node(macro, overlay_for(macro, at), &m->node)) m = nullptr;
        }
        if (!m) return -5;
        if (!last) {
            // The label goes on below a node without a subtree, so an empty overlay level is hung
            // under it and the next mnemonic is added there.
            qarto_tree_level *sub = new_level(macro, OVERLAY_STEP);
            if (!sub) return -5;
            m->node.subtree = sub;
            path.level = sub;
            label = colon + 1;
            continue;
        }
        int form = d->form;
        // path.count is the number of header values gathered on the way down, so the block has
        // room for them ahead of or beside the macro's own parameters.
        int block_size = block_bytes(path.count, params);
        // Each form holds one definition: a second one for the same form is refused with -34,
        // while the other form stays open.
        if (m->definition[form]) return -34;
        m->definition[form] = d;
        m->units[form] = units;
        if (form) {
            m->node.query = macro_exec_rout;
            m->node.query_params = params;
            m->node.query_block = static_cast<int16_t>(block_size);
            m->node.response = MACRO_RESPONSE;
            m->node.response_block = 0;
        } else {
            m->node.command = macro_exec_rout;
            m->node.command_params = params;
            m->node.command_block = static_cast<int16_t>(block_size);
            m->command_response = MACRO_RESPONSE;
            m->command_response_block = 0;
        }
        d->values = path.count;
        return 0;
    }
}

}  // namespace qarto
