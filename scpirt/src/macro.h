// The macro area of an instrument: one parse-memory region holding the
// macro handle, the overlay vector (one entry per tree level id) and the
// regions of definitions (list 0) and compiled data (list 1).
//
// Every region begins with {next region of its list, end}.  Definitions
// sit in address order in their list and hold no address but their link;
// compiled data (unit lists, macro nodes, overlay levels, parameter
// descriptors) holds addresses throughout, so it is only ever forgotten
// all at once, after which the definitions move down over the gaps.
#pragma once

#include <cstdint>

#include "kdqart.h"

struct qarto_macro_handle {
    int16_t enable;  // expansion on
    const qarto_tree_level **overlay;
    void *definitions;  // list 0
    void *compiled;     // list 1
    qarto_mem_region *memory;
    void *building;  // the list-1 region being built
    int16_t overlay_size;
    char *base;  // where the regions begin
    const qarto_tree_level *root;
};

namespace qarto {

// The highest level id reachable from root, plus one (0 for no tree).
// Levels are visited once each, so shared subtrees cost nothing more.
int tree_count(const qarto_tree_level *root);

struct Region {
    Region *next;
    char *end;
};

// A definition (list 0): the label (NUL-terminated) and the body behind
// this header.
struct Definition {
    Region region;
    int16_t values;  // numeric values the label's header collects
    void *units;     // its compiled unit list
    int16_t body_length;
    int16_t body_offset;  // from the definition's start
    int16_t form;         // 1: a query macro (label ending in "?")
    char label[1];
};

enum { RECORD_UNIT = 0, RECORD_SUBST = 2 };

struct Record {
    Record *next;
    int16_t kind;
};

// One message unit of a body, parsed, its block in macro memory.
struct UnitRecord {
    Record head;
    const qarto_tree_node *node;
    int16_t form;
    void *parameters;
};

// "$n" in a unit's parameter slot.
struct SubstRecord {
    Record head;
    int16_t n;
    char *slot;
    const qarto_param_descriptor *descriptor;
};

// A node of the overlay: a new mnemonic, or a driver node copied to take a
// subtree or a macro (keeping the driver's handlers for the other form).
struct MacroNode {
    qarto_tree_node node;
    Definition *definition[2];  // per form
    Record *units[2];
    const qarto_response_entry *command_response;
    int16_t command_response_block;
};

// Whether p lies in the macro memory (compiled data, owned by the area).
bool owned(const qarto_macro_handle *macro, const void *p);

// The definition of a label (trimmed, case ignored), null when none.
Definition *lookup_name(qarto_macro_handle *macro, const char *label, int length);

// Forgets every compiled region and clears the overlay; the definitions
// move down over the gaps.
void forget_compiled(qarto_macro_handle *macro);

// Builds a definition (a list-1 region with its unit list, parameters and
// overlay entry); 0 or a status code, the region discarded on failure.
int mac_build(qarto_macro_handle *macro, Definition *definition, qarto_exec_context *context);

// Rebuilds every definition in list order; one whose build fails is
// forgotten and the rebuild starts again.
void rebuild_all(qarto_macro_handle *macro, qarto_exec_context *context);

// Enters the definition's label into the overlay with the unit list and
// the macro's parameter list.  0, -34 (the label has a macro of this form)
// or -5.
int mac_create_node(qarto_macro_handle *macro, Definition *definition, Record *units,
                    const qarto_param_list *params);

}  // namespace qarto
