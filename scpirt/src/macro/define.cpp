// Defining, finding and removing macros; the compaction of macro memory.
#include <strings.h>

#include <cstddef>
#include <cstring>

#include "macro.h"

namespace qarto {
namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_word(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

constexpr int MNEMONIC_MAX = 12;

void clear_overlay(qarto_macro_handle *macro) {
    for (int i = 0; i < macro->overlay_size; ++i) macro->overlay[i] = nullptr;
}

// Returns a reference to the handle's own field, so callers can relink the head of the list
// through it.
Definition *&first(qarto_macro_handle *macro) { return reinterpret_cast<Definition *&>(macro->definitions); }
Definition *next_of(Definition *d) { return reinterpret_cast<Definition *>(d->region.next); }

// Unlinks a definition, then forgets the compiled data (the definitions
// move down over every gap).
void forget_definition(qarto_macro_handle *macro, Definition *gone) {
    // Walks the links rather than the definitions, so removing the head needs no case of its own.
    for (Definition **at = &first(macro); *at; at = reinterpret_cast<Definition **>(&(*at)->region.next))
        if (*at == gone) {
            *at = next_of(gone);
            break;
        }
    // This moves the remaining definitions, so a Definition pointer held from before the call must
    // not be used afterwards.
    forget_compiled(macro);
}

}  // namespace

// The label trimmed (white space around it, a leading ":") into out
// (size bytes); its length, or -35 for an empty label or white space
// inside.
int macro_trim_name(const char *label, int length, char *out, int size) {
    int a = 0, b = length;
    while (a < b && is_white(label[a])) ++a;
    while (b > a && is_white(label[b - 1])) --b;
    // Just one colon is dropped, after the outer white space: " :ABC " gives "ABC" and 3. A lone
    // ":" ends up empty and ": ABC" keeps an inner blank, so both give -35.
    if (a < b && label[a] == ':') ++a;
    // The length must stay below size to leave room for the NUL: a 256-byte buffer takes 255
    // characters.
    if (a == b || b - a >= size) return -35;
    for (int i = a; i < b; ++i)
        if (is_white(label[i])) return -35;
    std::memcpy(out, label + a, static_cast<size_t>(b - a));
    out[b - a] = '\0';
    return b - a;
}

// A header of mnemonics (a letter, then letters, digits and "_", at most
// 12) separated by ":", the last one may end in "?".  Its form (1 a query)
// or -35.
int scan_header(const char *name) {
    const char *p = name;
    for (;;) {
        // Tested again after each ":", which rejects empty mnemonics: "A:" and "A::B" give -35,
        // while "A:B?" gives 1.
        if (!is_letter(*p)) return -35;
        int n = 0;
        while (is_word(*p)) ++p, ++n;
        if (n > MNEMONIC_MAX) return -35;
        if (*p == ':') {
            ++p;
            continue;
        }
        if (*p == '?' && p[1] == '\0') return 1;
        return *p == '\0' ? 0 : -35;
    }
}

Definition *lookup_name(qarto_macro_handle *macro, const char *label, int length) {
    char name[256];
    // A label that cannot be trimmed is reported as not found, not as a bad label.
    if (!macro || !label || macro_trim_name(label, length, name, sizeof name) < 0) return nullptr;
    for (Definition *d = first(macro); d; d = next_of(d))
        if (strcasecmp(d->label, name) == 0) return d;
    return nullptr;
}

void forget_compiled(qarto_macro_handle *macro) {
    // The list is in address order, so write never passes the definition being read and each move
    // goes downwards. With definitions of 64 bytes at base and 40 bytes at base + 200, the second
    // lands at base + 64 and the free pointer ends at base + 104.
    char *write = macro->base;
    Definition *previous = nullptr;
    for (Definition *d = first(macro); d;) {
        // The link and the size are read before the move, which may overwrite the old header.
        Definition *next = next_of(d);
        size_t bytes = static_cast<size_t>(d->region.end - reinterpret_cast<char *>(d));
        auto *moved = reinterpret_cast<Definition *>(write);
        if (moved != d) std::memmove(moved, d, bytes);
        // The end is an absolute address and has to be set anew; body_offset is relative and
        // survives the move. The unit list lay in compiled memory, so its pointer is dropped.
        moved->region.end = write + bytes;
        moved->units = nullptr;
        if (previous)
            previous->region.next = &moved->region;
        else
            first(macro) = moved;
        moved->region.next = nullptr;
        previous = moved;
        write += bytes;
        d = next;
    }
    macro->memory->free = write;
    macro->compiled = nullptr;
    macro->building = nullptr;
    clear_overlay(macro);
}

void rebuild_all(qarto_macro_handle *macro, qarto_exec_context *context) {
    // Every restart follows the loss of one definition, so the loop ends, at the latest with an
    // empty list. It cannot simply carry on after a failure, because the compaction has moved the
    // definitions under d.
    for (bool again = true; again;) {
        again = false;
        forget_compiled(macro);
        for (Definition *d = first(macro); d; d = next_of(d))
            if (mac_build(macro, d, context) != 0) {
                // Mend: the definition that no longer builds is dropped.
                forget_definition(macro, d);
                again = true;
                break;
            }
    }
}

}  // namespace qarto

using namespace qarto;

extern "C" {

int mac_create(const char *label, const char *body, int length, qarto_exec_context *context) {
    if (!context || !context->macro) return -41;
    // A running macro is walking unit records that a failed build here would discard, so
    // definition is refused at any depth but 0.
    if (context->macro_depth != 0) return -41;
    qarto_macro_handle *macro = context->macro;
    // The upper bound is what the int16_t body_length can hold.
    if (!label || length < 0 || (!body && length > 0) || length > 32767) return -5;
    char name[256];
    int n = macro_trim_name(label, static_cast<int>(std::strlen(label)), name, sizeof name);
    if (n < 0) return n;
    int form = scan_header(name);
    if (form < 0) return form;
    // The definition at the free pointer: header, label, body (which the
    // body converter may have left right there).
    qarto_mem_region *memory = macro->memory;
    int room = 0;
    char *at = static_cast<char *>(mem_alloc_max(&room, memory));
    int head = static_cast<int>(offsetof(Definition, label)) + n + 1;
    // Rounded up to a multiple of 8: a header and body of 61 bytes take 64.
    int bytes = (head + length + 7) & ~7;
    if (bytes > room) return -5;
    // The body goes first, and by memmove, because it may already lie in this free space, where
    // writing the header or label would destroy it.
    std::memmove(at + head, body, static_cast<size_t>(length));
    auto *d = reinterpret_cast<Definition *>(at);
    std::memset(d, 0, offsetof(Definition, label));
    std::memcpy(d->label, name, static_cast<size_t>(n) + 1);
    d->body_length = static_cast<int16_t>(length);
    d->body_offset = static_cast<int16_t>(head);
    d->form = static_cast<int16_t>(form);
    // Claims the space only now that it is filled; every earlier return leaves macro memory
    // unclaimed.
    mem_alloc(bytes, memory);
    d->region.end = memory->free;
    Definition **tail = &first(macro);
    while (*tail) tail = reinterpret_cast<Definition **>(&(*tail)->region.next);
    *tail = d;
    int rc = mac_build(macro, d, context);
    if (rc != 0) {
        // The overlay may hold pieces of the failed entry: the others are
        // built again without it.
        forget_definition(macro, d);
        rebuild_all(macro, context);
        return rc == -52 ? -5 : rc;
    }
    return QARTO_CONTROL_RESET_PATH;
}

int mac_emc(int value, qarto_macro_handle *macro) {
    if (!macro) return 4;
    macro->enable = value != 0;
    return 0;
}

int mac_emc_q(qarto_macro_handle *macro) { return macro ? macro->enable : 0; }

int mac_gmc(const char *label, const char **body, int *length, qarto_macro_handle *macro) {
    Definition *d = label ? lookup_name(macro, label, static_cast<int>(std::strlen(label))) : nullptr;
    if (!d) return -36;
    // Points straight into macro memory: the text has no terminator, so the length is needed, and
    // a later compaction can move it.
    if (body) *body = reinterpret_cast<const char *>(d) + d->body_offset;
    if (length) *length = d->body_length;
    return 0;
}

int mac_pmc(qarto_exec_context *context) {
    if (!context || !context->macro || context->macro_depth != 0) return -41;
    qarto_macro_handle *macro = context->macro;
    // Emptying the list first leaves the compaction nothing to keep, so the free pointer returns
    // to base.
    macro->definitions = nullptr;
    forget_compiled(macro);
    return QARTO_CONTROL_RESET_PATH;
}

int mac_pim(const char *label, qarto_exec_context *context) {
    if (!context || !context->macro || context->macro_depth != 0) return -41;
    qarto_macro_handle *macro = context->macro;
    Definition *d = label ? lookup_name(macro, label, static_cast<int>(std::strlen(label))) : nullptr;
    if (!d) return -36;
    forget_definition(macro, d);
    // Removing one definition forgot the compiled data of all of them, so the rest must be built
    // again before they can run.
    rebuild_all(macro, context);
    return QARTO_CONTROL_RESET_PATH;
}

}  // extern "C"
