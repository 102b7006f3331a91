// What the tree search, the parser and the loop share inside the run time.
#pragma once

#include "kdqart.h"

namespace qarto {

// A node that takes a numeric suffix: short form ending in "*", or the
// implied value -2.
bool is_suffix_node(const qarto_tree_node *node);

// Appends a value to the path; false when the path is full.
bool path_append(qarto_header_path *path, int value);

// The node's implied value joins the path when it is 0 or above; false
// when the path is full.
bool path_implied(qarto_header_path *path, const qarto_tree_node *node);

// The handler of a node for a form (0 command, 1 query).
inline qarto_handler handler_of(const qarto_tree_node *node, int form) {
    return form ? node->query : node->command;
}

// Bytes a parameter block needs: the values rounded up to 8, then a slot
// of 8 + the value size rounded up to 8 per descriptor of the list.
int block_bytes(int values, const qarto_param_list *list);

inline int round8(int n) { return (n + 7) & ~7; }

}  // namespace qarto

namespace qarto {

// The header element searches with the overlay on or off (the macro
// builder searches the overlay whether expansion is enabled or not):
// plain (keywords and default nodes), suffix (numeric suffixes) and both
// with the node's implied value joined (header_search).
const qarto_tree_node *plain_search(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro,
                                    bool overlay);
const qarto_tree_node *suffix_search(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro,
                                     bool overlay);
const qarto_tree_node *header_search(qarto_header_path *path, const qarto_token *token, qarto_macro_handle *macro,
                                     bool overlay);

}  // namespace qarto

namespace qarto {

// The data-not-allowed code of a parameter kind (-46..-50).
int not_allowed(int kind);

// Calls a converter of the descriptor with the arguments its kind takes.
int convert(qarto_routine routine, int kind, qarto_token *token, qarto_exec_context *context, void *value,
            const qarto_param_descriptor *d, int in_macro, qarto_stream *stream, qarto_mem_region *parse_memory,
            qarto_mem_region *macro_memory);

}  // namespace qarto
