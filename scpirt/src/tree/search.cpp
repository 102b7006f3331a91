// The command tree's header search: keywords, default nodes, numeric
// suffixes and the macro overlay.
#include <cstring>

#include "macro/overlay.h"
#include "tree.h"

namespace qarto {

bool is_suffix_node(const qarto_tree_node *node) {
    if (node->implied == -2) return true;
    // A keyword is two strings in a row, the short form and the rest of the long form, each with
    // its own null, so strlen measures the short form alone.
    size_t n = std::strlen(node->keyword);
    return n > 0 && node->keyword[n - 1] == '*';
}

bool path_append(qarto_header_path *path, int value) {
    if (path->count >= QARTO_PATH_VALUES) return false;
    path->values[path->count++] = static_cast<int16_t>(value);
    return true;
}

bool path_implied(qarto_header_path *path, const qarto_tree_node *node) {
    // A negative implied value adds nothing and counts as success; that covers the -2 of suffix
    // nodes.
    return node->implied < 0 || path_append(path, node->implied);
}

// This sum must match the steps of parse_parameter and slot_for, or a converter would write past
// the block. Three header values take 6 bytes, rounded to 8; one 4-byte parameter adds 8 + 8,
// giving 24.
int block_bytes(int values, const qarto_param_list *list) {
    int n = round8(values * 2);
    for (; list; list = list->next)
        if (list->descriptor) n += 8 + round8(list->descriptor->size);
    return n;
}

namespace {

// Whether the mnemonic names a suffix node: the prefix against the keyword
// without its "*" (in the short form and at the end of the rest).
bool suffix_match(const char *prefix, int length, const qarto_tree_node *node) {
    char keyword[64];
    const char *shrt = node->keyword;
    const char *rest = shrt + std::strlen(shrt) + 1;
    size_t ns = std::strlen(shrt), nr = std::strlen(rest);
    if (ns && shrt[ns - 1] == '*') --ns;
    if (nr && rest[nr - 1] == '*') --nr;
    // Both parts need a null of their own, hence the 2. A keyword too long for the buffer simply
    // does not match.
    if (ns + nr + 2 > sizeof keyword) return false;
    std::memcpy(keyword, shrt, ns);
    keyword[ns] = '\0';
    // The copy keeps the two-string layout compare expects: "OUTP*" and "UT*" become "OUTP" and
    // "UT", each ended by a null.
    std::memcpy(keyword + ns + 1, rest, nr);
    keyword[ns + 1 + nr] = '\0';
    return compare(prefix, length, keyword) == 0;
}

// Every node is tried in turn, since the match ignores the "*" that the stored keywords carry. The
// first match wins; a null level, as when there is no overlay, finds nothing.
const qarto_tree_node *scan_suffix(const qarto_tree_level *level, const char *prefix, int length) {
    if (!level) return nullptr;
    for (int i = 0; i < level->count; ++i) {
        const qarto_tree_node *node = level->nodes[i];
        if (node && is_suffix_node(node) && suffix_match(prefix, length, node)) return node;
    }
    return nullptr;
}

// A suffix node is refused even if its keyword matches, so that it is reached through
// suffix_search, which puts the number into the path.
const qarto_tree_node *exact(const qarto_tree_level *level, const qarto_token *token) {
    const qarto_tree_node *node = look_up_tree(level, token);
    return node && !is_suffix_node(node) ? node : nullptr;
}

// One level with its overlay: the overlay first.
const qarto_tree_node *find_in(const qarto_tree_level *level, const qarto_token *token, qarto_macro_handle *macro,
                               bool overlay) {
    if (overlay) {
        if (const qarto_tree_level *o = overlay_of(macro, level))
            if (const qarto_tree_node *node = overlay_find(o, token)) return node;
        // An overlay level is searched through overlay_find alone, so a miss above is final and
        // the binary search is not tried on it.
        if (is_overlay_level(level)) return nullptr;
    }
    return exact(level, token);
}

const qarto_tree_node *find_suffixed(const qarto_tree_level *level, const char *prefix, int length,
                                     qarto_macro_handle *macro, bool overlay) {
    if (overlay) {
        if (const qarto_tree_node *node = scan_suffix(overlay_of(macro, level), prefix, length)) return node;
        if (is_overlay_level(level)) return nullptr;
    }
    return scan_suffix(level, prefix, length);
}

// Looks a mnemonic up at the path's level and, failing that, below its
// default nodes (their implied values joining the path).
template <class Find>
const qarto_tree_node *through_defaults(qarto_header_path *path, Find find) {
    // Default nodes push their implied values on the way down. If nothing is found they must be
    // taken off again, or the next search would start with stray values; on success they stay as
    // part of the header.
    int16_t count = path->count;
    for (const qarto_tree_level *level = path->level; level;) {
        if (const qarto_tree_node *node = find(level)) return node;
        // A default index outside the level means it has no default node, and the descent stops.
        if (level->default_node < 0 || level->default_node >= level->count) break;
        const qarto_tree_node *d = level->nodes[level->default_node];
        if (!d || !path_implied(path, d)) break;
        level = d->subtree;
    }
    path->count = count;
    return nullptr;
}

}  // namespace

const qarto_tree_node *plain_search(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro,
                                    bool overlay) {
    return through_defaults(path,
                            [&](const qarto_tree_level *level) { return find_in(level, token, macro, overlay); });
}

const qarto_tree_node *suffix_search(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro,
                                     bool overlay) {
    // The prefix and its trailing digits.
    const char *text = token->mnemonic.text;
    // "OUTP12" has length 6 and 2 digits, which leaves a prefix of 4 and the number 12.
    int length = token->mnemonic.length, digits = 0;
    while (digits < length && text[length - 1 - digits] >= '0' && text[length - 1 - digits] <= '9') ++digits;
    int prefix = length - digits;
    if (prefix == 0) return nullptr;
    // A suffix node named without digits counts as number 1.
    long n = 1;
    if (digits) {
        n = 0;
        // The loop stops as soon as the number passes 65535, so a long run of digits cannot
        // overflow n: it never exceeds 655359.
        for (int i = prefix; i < length && n <= 65535; ++i) n = n * 10 + (text[i] - '0');
        if (n > 65535) return nullptr;
    }
    int16_t count = path->count;
    if (const qarto_tree_node *node = through_defaults(path, [&](const qarto_tree_level *level) {
            return find_suffixed(level, text, prefix, macro, overlay);
        })) {
        if (path_append(path, static_cast<int>(n))) return node;
        // Drops the implied values that through_defaults left in the path along with the number
        // that did not fit.
        path->count = count;
        return nullptr;
    }
    // An explicit 1 is also allowed on a plain keyword: "NAME1", or "NAME01", finds NAME. Any
    // other number does not.
    if (digits && n == 1) {
        // The caller's token is const and stays whole; the copy is cut at the first digit, which
        // exists because digits is not 0.
        qarto_token bare = *token;
        bare.mnemonic.length = static_cast<int16_t>(prefix);
        bare.mnemonic.text[prefix] = '\0';
        if (const qarto_tree_node *node = plain_search(path, &bare, macro, overlay)) {
            if (path_implied(path, node)) return node;
            path->count = count;
        }
    }
    return nullptr;
}

const qarto_tree_node *header_search(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro,
                                     bool overlay) {
    int16_t count = path->count;
    // The plain search goes first, so a keyword that itself ends in a digit wins over a suffix
    // reading. If its implied value does not fit the path, the search fails without trying
    // suffixes.
    if (const qarto_tree_node *node = plain_search(path, token, macro, overlay)) {
        if (path_implied(path, node)) return node;
        path->count = count;
        return nullptr;
    }
    return suffix_search(path, token, macro, overlay);
}

}  // namespace qarto

using namespace qarto;

namespace {

bool overlay_on(const qarto_macro_handle *macro) { return qarto::overlay_enabled(macro); }

// The node found for a header element with its implied value joined.
const qarto_tree_node *element(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro) {
    return header_search(path, token, macro, overlay_on(macro));
}

// The unit's parameter block from parse memory, zeroed, with the header's
// values at its start; the context gets node, form and block.  0 or -56.
int take_block(qarto_exec_context *context, const qarto_tree_node *node, int form, const int16_t *values, int count,
               qarto_mem_region *parse_memory, int *offset, const qarto_param_list **list) {
    const qarto_param_list *params = form ? node->query_params : node->command_params;
    int declared = form ? node->query_block : node->command_block;
    // Mend: a block the driver sized too small for its own parameter list
    // is taken as large as the list needs.
    int need = block_bytes(count, params);
    // The larger size wins, so a driver may reserve extra room but cannot fall short of its
    // parameter list.
    int size = declared > need ? declared : need;
    auto *block = static_cast<char *>(mem_alloc(size, parse_memory));
    if (!block) return -56;
    // Zeroing gives the padding and any value no converter writes a defined content.
    std::memset(block, 0, static_cast<size_t>(size));
    // sem_common passes null values with a count of 0, so the copy is skipped then.
    if (count) std::memcpy(block, values, static_cast<size_t>(count) * 2);
    // The context is filled in only once the block exists; after -56 its node and form are
    // unchanged.
    context->node = node;
    context->form = form;
    context->parameters = block;
    *offset = round8(count * 2);
    *list = params;
    return 0;
}

}  // namespace

extern "C" {

const qarto_tree_node *look_up_tree(const qarto_tree_level *level, const qarto_token *token) {
    if (!level || !token) return nullptr;
    // A binary search: the level's nodes must be sorted in the order compare uses, or existing
    // keywords are missed.
    int lo = 0, hi = level->count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const qarto_tree_node *node = level->nodes[mid];
        if (!node) return nullptr;
        int c = compare(token->mnemonic.text, token->mnemonic.length, node->keyword);
        if (c == 0) return node;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Unlike header_search, this leaves the found node's own implied value out of the path; only those
// of default nodes passed through are added.
const qarto_tree_node *search_tree(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro) {
    if (!path || !token) return nullptr;
    return plain_search(path, token, macro, overlay_on(macro));
}

const qarto_tree_node *search_num_head(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro) {
    if (!path || !token) return nullptr;
    return suffix_search(path, token, macro, overlay_on(macro));
}

int sem_root_head(qarto_header_path *path, const qarto_tree_level *root) {
    if (!path) return 4;
    path->level = root;
    path->count = 0;
    return 0;
}

// Moves the path to the element's subtree for the next element. -32 means the name is unknown, -33
// that nothing lies below it.
int sem_head_ele(const qarto_token *token, qarto_header_path *path, qarto_macro_handle *macro) {
    const qarto_tree_node *node = element(path, token, macro);
    if (!node) return -32;
    if (!node->subtree) return -33;
    path->level = node->subtree;
    return 0;
}

int sem_head_comp(const qarto_token *token, qarto_exec_context *context, int *offset, const qarto_param_list **list,
                  qarto_header_path *path, int form, qarto_mem_region *parse_memory, qarto_macro_handle *macro) {
    // The last element is resolved on a copy, so its values and descent do not reach the shared
    // path and the next unit starts from the same level.
    qarto_header_path copy = *path;
    const qarto_tree_node *node = element(&copy, token, macro);
    if (!node) return -32;
    // A node without a handler for this form hands over to its default node, level by level,
    // collecting implied values. The command and query forms of one header can thus end at
    // different nodes.
    while (!handler_of(node, form)) {
        const qarto_tree_level *sub = node->subtree;
        if (!sub || sub->default_node < 0 || sub->default_node >= sub->count || !sub->nodes[sub->default_node])
            return -33;
        node = sub->nodes[sub->default_node];
        if (!path_implied(&copy, node)) return -33;
    }
    return take_block(context, node, form, copy.values, copy.count, parse_memory, offset, list);
}

int sem_common(const qarto_token *token, qarto_exec_context *context, int *offset, const qarto_param_list **list,
               int form, qarto_mem_region *parse_memory, const qarto_tree_level *common) {
    // Common commands are matched by keyword alone, with no overlay, default nodes or suffixes,
    // and have no header values, so their parameters start at offset 0.
    const qarto_tree_node *node = exact(common, token);
    if (!node) return -32;
    if (!handler_of(node, form)) return -33;
    return take_block(context, node, form, nullptr, 0, parse_memory, offset, list);
}

const qarto_tree_node *tree_find_trg(const qarto_tree_level *common, int *form) {
    qarto_token t{};
    std::memcpy(t.mnemonic.text, "_TRG", 5);
    t.mnemonic.length = 4;
    const qarto_tree_node *node = look_up_tree(common, &t);
    // The query form is chosen only when the node has no command handler; a missing node gives 0.
    if (form) *form = node && !node->command ? 1 : 0;
    return node;
}

}  // extern "C"
