// The macro commands (*DMC, *EMC, *GMC?, *LMC?, *PMC, *RMC), their label
// and body converters and the *LMC? formatter.
#include <cstring>

#include "form/form_io.h"
#include "handlers/handler_args.h"
#include "macro.h"

namespace {

// A {int16 length, text at 8} value in the slot at `offset`, and its kind.
struct Text {
    int16_t kind = -1;
    int16_t length = 0;
    const char *text = nullptr;
};

// A slot holds its kind at 0 and a 16-byte value at 8, which puts the length at 8 and the text
// pointer at 16. Without a parameter block the kind stays -1 and the text null, so label_of then
// gives null.
Text text_slot(const void *parameters, int offset) {
    Text t;
    if (!parameters) return t;
    const char *slot = static_cast<const char *>(parameters) + offset;
    std::memcpy(&t.kind, slot, sizeof t.kind);
    std::memcpy(&t.length, slot + 8, sizeof t.length);
    std::memcpy(&t.text, slot + 16, sizeof t.text);
    return t;
}

// The label's slot, then the body's behind its 16-byte value.
constexpr int LABEL_SLOT = 0;
// 8 bytes for the label's kind and padding and 16 for its value put the next slot at 24.
constexpr int BODY_SLOT = 24;

// A NUL-terminated copy of a label in parse memory.
const char *label_of(const Text &t, qarto_exec_context *context) {
    // The slot gives a length rather than a terminator, so a label of 4 characters takes 5 bytes
    // here. Null stands for another kind, a missing text or a failed allocation; the caller has to
    // look at the kind to tell them apart.
    if (t.kind != QARTO_KIND_STRING || !t.text) return nullptr;
    auto *copy = static_cast<char *>(mem_alloc(t.length + 1, context->parse_memory));
    if (!copy) return nullptr;
    std::memcpy(copy, t.text, static_cast<size_t>(t.length));
    copy[t.length] = '\0';
    return copy;
}

// The body's kind is checked before the label is copied, so a wrong body takes no parse memory. A
// null name gives -56 when the label was a string and -35 when it was of another kind. With
// string_body (com_dmc2) a string is accepted as the body beside a block; com_dmc takes a block
// only.
int define(void *parameters, qarto_exec_context *context, bool string_body) {
    if (!context) return -41;
    Text label = text_slot(parameters, LABEL_SLOT), body = text_slot(parameters, BODY_SLOT);
    if (body.kind != QARTO_KIND_BLOCK && !(string_body && body.kind == QARTO_KIND_STRING)) return -49;
    const char *name = label_of(label, context);
    if (!name) return label.kind == QARTO_KIND_STRING ? -56 : -35;
    return mac_create(name, body.text, body.length, context);
}

}  // namespace

extern "C" {

// Stores the length and the pointer, not the characters, so the value is good only as long as the
// token's text is.
int param_macro_string(qarto_token *t, qarto_exec_context *, void *value) {
    std::memcpy(value, &t->string.length, sizeof t->string.length);
    std::memcpy(static_cast<char *>(value) + 8, &t->string.text, sizeof t->string.text);
    return 0;
}

// Reads the body straight into macro memory and leaves a count and a pointer as the value, in the
// layout of param_macro_string, so text_slot can read either. The stream and the region come from
// the context when the caller passes none.
int param_macro_block(qarto_token *t, qarto_exec_context *c, void *value, int, qarto_stream *s,
                      qarto_mem_region *, qarto_mem_region *macro_memory) {
    if (!macro_memory && c) macro_memory = c->macro_memory;
    if (!s && c) s = c->input;
    if (!s || !macro_memory) return -5;
    int room = 0;
    char *at = static_cast<char *>(mem_alloc_max(&room, macro_memory));
    int count = 0;
    if (t->block.indefinite) {
        int rc = lex_block(s, 1, at, room, &count);
        // Running out of room gets the same -5 as a declared length that does not fit.
        if (rc == -52) return -5;
        if (rc) return rc;
    } else {
        // The value keeps its length in an int16, hence the limit of 32767 beside the room in the
        // region.
        if (t->block.length > room || t->block.length > 32767) {
            // The bytes are read all the same, so the message goes on after
            // the block.
            char drop[256];
            // With full reads, a block of 40000 bytes goes in 156 reads of 256 and a last one of
            // 64. A read that gives nothing ends the loop early.
            for (int32_t left = t->block.length; left > 0;) {
                int n = s->ops->get_block(s, drop, left < 256 ? static_cast<int>(left) : 256);
                if (n <= 0) break;
                left -= n;
            }
            return -5;
        }
        if (int rc = lex_block(s, 0, at, t->block.length, &count)) return rc;
    }
    int16_t length = static_cast<int16_t>(count);
    std::memcpy(value, &length, sizeof length);
    std::memcpy(static_cast<char *>(value) + 8, &at, sizeof at);
    return 0;
}

int com_dmc(void *, void *parameters, void *, qarto_exec_context *context) {
    return define(parameters, context, false);
}

int com_dmc2(void *, void *parameters, void *, qarto_exec_context *context) {
    return define(parameters, context, true);
}

int com_emc(void *, void *parameters, void *, qarto_exec_context *context) {
    int64_t v;
    if (!context || !qarto::parameter_value(parameters, 0, &v)) return -11;
    // Any nonzero number counts as on, not just 1.
    mac_emc(v != 0, context->macro);
    return 0;
}

int com_emc_q(void *, void *, void *response, qarto_exec_context *context) {
    qarto::put_int16(response, context ? mac_emc_q(context->macro) : 0);
    return 0;
}

int com_gmc_q(void *, void *parameters, void *response, qarto_exec_context *context) {
    if (!context) return -36;
    const char *name = label_of(text_slot(parameters, LABEL_SLOT), context);
    const char *body = nullptr;
    int length = 0;
    // A label that is no string, a failed copy and a name mac_gmc does not find all end in the
    // same -36.
    if (!name || mac_gmc(name, &body, &length, context->macro) != 0) return -36;
    qarto::put_int16(response, length);
    qarto::put_text(response, 8, body);
    return 0;
}

int com_lmc_q(void *, void *, void *response, qarto_exec_context *context) {
    if (response) {
        // The response is the handle itself; the labels are read only when form_lmc_special
        // formats it, so it needs no response memory per label.
        qarto_macro_handle *macro = context ? context->macro : nullptr;
        std::memcpy(response, &macro, sizeof macro);
    }
    return 0;
}

int com_pmc(void *, void *, void *, qarto_exec_context *context) { return mac_pmc(context); }

int kdsl_pim(void *, void *parameters, void *, qarto_exec_context *context) {
    if (!context) return -41;
    // Refused with -41 while macro_depth is nonzero, before the label is copied.
    if (context->macro_depth != 0) return -41;
    const char *name = label_of(text_slot(parameters, LABEL_SLOT), context);
    return name ? mac_pim(name, context) : -36;
}

int form_lmc_special(qarto_stream *s, void *field, void *, qarto_exec_context *) {
    auto *macro = qarto::form::field_as<qarto_macro_handle *>(field);
    bool any = false;
    // Definitions are chained through region.next, and each label goes out quoted: A and B give
    // "A","B". A null handle or an empty chain gives a lone pair of quotes, so the response is
    // never empty.
    for (auto *d = macro ? static_cast<qarto::Definition *>(macro->definitions) : nullptr; d;
         d = reinterpret_cast<qarto::Definition *>(d->region.next)) {
        if (any) s->ops->put_char(s, ',');
        any = true;
        s->ops->put_char(s, '"');
        for (const char *p = d->label; *p; ++p) s->ops->put_char(s, *p);
        s->ops->put_char(s, '"');
    }
    if (!any) {
        s->ops->put_char(s, '"');
        s->ops->put_char(s, '"');
    }
    return 0;
}

}  // extern "C"
