// Building a macro: its body parsed once into unit records and
// substitution records, the parameter descriptors of "$1".."$n", and its
// entry into the overlay.
#include <cstring>

#include "macro.h"
#include "macro/build.h"
#include "macro/raw.h"
#include "tree/tree.h"

namespace qarto {
namespace {

constexpr int MAX_PARAMETERS = 9;

// What a body's compilation collects.
struct Build {
    qarto_macro_handle *macro;
    SubstRecord *substs = nullptr;  // ordered by n
    Record *units = nullptr;
    // Points into the Build itself until the first unit is added, so a Build must not be copied or
    // moved.
    Record **units_tail = &units;
    int highest = 0;
    unsigned kinds[MAX_PARAMETERS + 1] = {};  // kinds every use of $n accepts, as a mask (0: no use yet)
    bool used[MAX_PARAMETERS + 1] = {};
};

// The zero fill matters: the records rely on null links, and the descriptors on null converters
// and a size of 0.
void *take(qarto_macro_handle *macro, int n) {
    void *p = mem_alloc(n, macro->memory);
    if (p) std::memset(p, 0, static_cast<size_t>(n));
    return p;
}

// The context is reused for the next element, so the node, form and parameter block are saved here
// while they still belong to this unit.
int add_unit(Build &b, const qarto_exec_context &c) {
    auto *u = static_cast<UnitRecord *>(take(b.macro, sizeof(UnitRecord)));
    if (!u) return -5;
    u->head.kind = RECORD_UNIT;
    u->node = c.node;
    u->form = static_cast<int16_t>(c.form);
    u->parameters = c.parameters;
    *b.units_tail = &u->head;
    b.units_tail = &u->head.next;
    return 0;
}

// Parses the body through all its units (mac_compile).
int mac_compile(Build &b, Definition *d, qarto_exec_context *context) {
    qarto_string_stream body;
    string_open(&body, reinterpret_cast<char *>(d) + d->body_offset, d->body_length);
    // Parsing works on a copy, so the caller's node, form and parameters stay as they were.
    qarto_exec_context c = *context;
    c.parse_memory = b.macro->memory;
    qarto_header_path path{};
    qarto_parser p;
    parse_open(&p, &body.base, 1, &path, &c, b.macro->memory, b.macro->memory, b.macro->root, context->common);
    // sem_macro_parm casts this pointer back to a Build, which is how a "$n" met by the parser
    // reaches the records collected here.
    p.macro_build = &b;
    sem_root_head(&path, b.macro->root);
    for (;;) {
        int end = 0;
        int rc = parse_message_element(&p, &end);
        // A result of -100 adds no unit but is not an error: the end test below still runs.
        if (rc == 0) {
            if (int e = add_unit(b, c)) return e;
        } else if (rc != -100) {
            return rc;
        }
        if (end) {
            if (string_status(&body.base) == 0) return 0;
            sem_root_head(&path, b.macro->root);
        }
    }
}

// The descriptors of $1..$highest and the macro node's parameter list
// (mac_create_param).
const qarto_param_list *mac_create_param(Build &b, int *fault) {
    const qarto_param_list *head = nullptr;
    // Runs downwards because each entry is put in front of the list, which leaves $1 at its head.
    // A body using only $1 and $3 has highest = 3, so $2 still gets a descriptor and the positions
    // stay aligned.
    for (int n = b.highest; n >= 1; --n) {
        auto *d = static_cast<qarto_param_descriptor *>(take(b.macro, sizeof(qarto_param_descriptor)));
        auto *l = static_cast<qarto_param_list *>(take(b.macro, sizeof(qarto_param_list)));
        if (!d || !l) {
            *fault = -5;
            return nullptr;
        }
        // A parameter the body skips has no use to restrict it, so it accepts every kind.
        unsigned mask = b.used[n] ? b.kinds[n] : (1u << QARTO_KINDS) - 1;
        if (mask == 0) mask = (1u << QARTO_KINDS) - 1;
        for (int k = 0; k < QARTO_KINDS; ++k) {
            if (!(mask & (1u << k))) continue;
            d->converters[k] = raw_converter(k);
            // The size becomes that of the largest accepted kind, so one slot can hold whichever
            // of them the caller sends. caller_slot steps over slots by this same size.
            if (raw_size(k) > d->size) d->size = static_cast<int16_t>(raw_size(k));
        }
        l->descriptor = d;
        l->next = head;
        head = l;
    }
    *fault = 0;
    return head;
}

// The unit list: the substitutions (by n), then the units.
Record *unit_list(Build &b) {
    // Substitutions go in front because macro_exec_rout walks the list once: all slots are filled
    // before the first unit runs.
    Record *head = b.units;
    SubstRecord *s = b.substs;
    if (!s) return head;
    SubstRecord *last = s;
    while (last->head.next) last = reinterpret_cast<SubstRecord *>(last->head.next);
    last->head.next = head;
    return &s->head;
}

}  // namespace

int sem_macro_parm(qarto_parser *parser, int n, const qarto_param_list **list, qarto_exec_context *context,
                   int *offset) {
    // n must lie in 1 to MAX_PARAMETERS, as it indexes kinds and used. List entries without a
    // descriptor are passed over before a position is matched.
    auto &b = *static_cast<Build *>(parser->macro_build);
    while (*list && !(*list)->descriptor) *list = (*list)->next;
    if (!*list) return -38;
    const qarto_param_descriptor *d = (*list)->descriptor;
    auto *s = static_cast<SubstRecord *>(take(b.macro, sizeof(SubstRecord)));
    if (!s) return -5;
    s->head.kind = RECORD_SUBST;
    s->n = static_cast<int16_t>(n);
    // The address itself is recorded, not the offset, so the unit's parameter block must stay
    // where it is for as long as the record lives.
    s->slot = static_cast<char *>(context->parameters) + *offset;
    s->descriptor = d;
    // Ordered by n, in body order among equal ones.
    Record **at = reinterpret_cast<Record **>(&b.substs);
    while (*at && reinterpret_cast<SubstRecord *>(*at)->n <= n) at = &(*at)->next;
    s->head.next = *at;
    *at = &s->head;
    unsigned mask = 0;
    for (int k = 0; k < QARTO_KINDS; ++k)
        if (d->converters[k]) mask |= 1u << k;
    b.kinds[n] = b.used[n] ? (b.kinds[n] | mask) : mask;
    b.used[n] = true;
    if (n > b.highest) b.highest = n;
    *offset += 8 + round8(d->size);
    *list = (*list)->next;
    return 0;
}

int mac_build(qarto_macro_handle *macro, Definition *d, qarto_exec_context *context) {
    qarto_mem_region *memory = macro->memory;
    // The list-1 region: its header, then everything the build makes.
    auto *region = static_cast<Region *>(mem_alloc(sizeof(Region), memory));
    if (!region) return -5;
    macro->building = region;
    Build b;
    b.macro = macro;
    int rc = mac_compile(b, d, context);
    const qarto_param_list *params = nullptr;
    if (rc == 0) params = mac_create_param(b, &rc);
    Record *units = rc == 0 ? unit_list(b) : nullptr;
    if (rc == 0) rc = mac_create_node(macro, d, units, params);
    if (rc != 0) {
        // Moving the free pointer back to the header drops everything the build took. Overlay
        // entries already made are not undone here; mac_create and rebuild_all clear them through
        // forget_compiled.
        memory->free = reinterpret_cast<char *>(region);
        macro->building = nullptr;
        return rc;
    }
    d->units = units;
    // Read only after mac_create_node, so the region also covers anything that step took from
    // macro memory.
    region->end = memory->free;
    region->next = nullptr;
    Region **tail = reinterpret_cast<Region **>(&macro->compiled);
    while (*tail) tail = &(*tail)->next;
    *tail = region;
    macro->building = nullptr;
    return 0;
}

}  // namespace qarto
