// What the parser and the message loop ask of the macro machinery.
#pragma once

#include "kdqart.h"

namespace qarto {

// The macro memory region of a handle (null for none).
qarto_mem_region *macro_memory_of(const qarto_macro_handle *macro);

// The command-form response descriptor of a macro node ({form_macro_response})
// when the node's command form is a macro; else null.
const qarto_response_entry *macro_command_response(const qarto_tree_node *node);

// "$n" in a macro body: the slot at *offset is left for the substitution
// that the macro's calls make, recorded with the descriptor its position
// expects.  0, -38 (no parameter there) or -5 (no macro memory).
int sem_macro_parm(qarto_parser *parser, int n, const qarto_param_list **list, qarto_exec_context *context,
                   int *offset);

}  // namespace qarto
