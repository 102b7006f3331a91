// Running a macro: the caller's parameters substituted into the body's
// units, the units run one level deeper, their responses collected for
// form_macro_response.
#include <cstring>

#include "macro.h"
#include "macro/raw.h"
#include "tree/tree.h"

namespace qarto {
namespace {

constexpr int DEPTH_MAX = 4;

// A collected response: the unit's block and its descriptor.
struct Response {
    Response *next;
    void *block;
    const qarto_response_entry *descriptor;
};

// The caller's slot of $n in the macro's parameter block.
const char *caller_slot(const MacroNode *m, int form, const void *parameters, int n) {
    const Definition *d = m->definition[form];
    // The block starts with the header's numeric values at 2 bytes each, padded by round8, and the
    // slots follow. For $3 the loop adds the slots of $1 and $2, each 8 bytes of header plus the
    // padded size.
    int offset = round8(d->values * 2);
    const qarto_param_list *l = form ? m->node.query_params : m->node.command_params;
    for (int k = 1; l && k < n; ++k, l = l->next) offset += 8 + round8(l->descriptor->size);
    // Null when the macro has fewer than n parameters, which macro_exec_rout turns into -37.
    return l ? static_cast<const char *>(parameters) + offset : nullptr;
}

// The raw value of the caller's slot converted into the unit's slot by the
// converter its position has for the kind given.
int substitute(const SubstRecord *s, const char *from, qarto_exec_context *context) {
    int16_t kind;
    std::memcpy(&kind, from, sizeof kind);
    std::memcpy(s->slot, &kind, sizeof kind);
    // A kind outside the table has no value to convert, so the slot receives the kind alone and
    // the call succeeds.
    if (kind < 0 || kind >= QARTO_KINDS) return 0;
    const qarto_param_descriptor *d = s->descriptor;
    // The caller's slot may accept more kinds than this position does, as a parameter can be used
    // in several places, so the kind is checked again for each use.
    if (!d->converters[kind]) return not_allowed(kind);
    const char *raw = from + 8;
    char *value = s->slot + 8;
    // The raw value is turned back into the token the parser would have produced, so the
    // converters used for direct parameters serve here too.
    qarto_token t{};
    qarto_string_stream text;
    qarto_stream *stream = nullptr;
    switch (kind) {
    case QARTO_KIND_DECIMAL: std::memcpy(&t, raw, sizeof t); break;
    case QARTO_KIND_STRING:
        std::memcpy(&t.string.length, raw, sizeof t.string.length);
        std::memcpy(&t.string.text, raw + 8, sizeof t.string.text);
        break;
    case QARTO_KIND_CHARACTER:
        std::memcpy(t.mnemonic.text, raw, sizeof t.mnemonic.text);
        // Terminated by force, so that strlen stays inside the array even when the raw text fills
        // it.
        t.mnemonic.text[sizeof t.mnemonic.text - 1] = '\0';
        t.mnemonic.length = static_cast<int16_t>(std::strlen(t.mnemonic.text));
        break;
    case QARTO_KIND_NON_DECIMAL:
        std::memcpy(&t.non_decimal.base, raw, sizeof t.non_decimal.base);
        std::memcpy(&t.non_decimal.value, raw + 4, sizeof t.non_decimal.value);
        break;
    case QARTO_KIND_BLOCK: {
        RawBlock b;
        std::memcpy(&b, raw, sizeof b);
        t.block.length = b.count;
        t.block.indefinite = 0;  // re-read as the definite block of what came
        string_open(&text, b.bytes, b.count);
        stream = &text.base;
        break;
    }
    // The remaining kinds hold a pointer to NUL-terminated text, which the converter reads through
    // a stream.
    default: {
        const char *expression;
        std::memcpy(&expression, raw, sizeof expression);
        string_open(&text, expression, static_cast<int>(std::strlen(expression)));
        stream = &text.base;
        break;
    }
    }
    return convert(d->converters[kind], kind, &t, context, value, d, 0, stream, context->parse_memory,
                   context->macro_memory);
}

}  // namespace
}  // namespace qarto

using namespace qarto;

extern "C" {

int macro_exec_rout(void *, void *parameters, void *, qarto_exec_context *context) {
    auto *m = reinterpret_cast<const MacroNode *>(context->node);
    int form = static_cast<int>(context->form);
    if (!m || !m->definition[form]) return -33;
    intptr_t depth = context->macro_depth + 1;
    // Units run one level below their caller: from depth 0 they run at 1, and a macro called from
    // a unit at depth 4 would need 5 and gets -42.
    if (depth > DEPTH_MAX) return -42;
    Response *head = nullptr, **tail = &head;
    for (const Record *r = m->units[form]; r; r = r->next) {
        if (r->kind == RECORD_SUBST) {
            auto *s = reinterpret_cast<const SubstRecord *>(r);
            const char *from = caller_slot(m, form, parameters, s->n);
            if (!from) return -37;
            // The slots belong to the compiled macro and keep their values between calls, so each
            // call has to fill them again before its units run.
            if (int rc = substitute(s, from, context)) return rc;
            continue;
        }
        auto *u = reinterpret_cast<const UnitRecord *>(r);
        // Each unit gets its own copy, so its node, form and response do not leak into the
        // caller's context or the next unit.
        qarto_exec_context unit = *context;
        unit.node = u->node;
        unit.form = u->form;
        unit.parameters = u->parameters;
        unit.macro_depth = depth;
        int rc = eval_op_info(&unit, nullptr);
        // A path reset counts as success, and the macro goes on to its next unit.
        if (rc != 0 && rc != QARTO_CONTROL_RESET_PATH) return rc;
        // Tested after the run, because a macro called in command form sets its context's form to
        // 1 once it has collected a response, as happens below.
        if (unit.form == 1) {
            auto *item = static_cast<Response *>(mem_alloc(sizeof(Response), context->parse_memory));
            if (!item) return -56;
            *item = {nullptr, unit.response, tree_response(u->node, u->form)};
            *tail = item;
            tail = &item->next;
        }
    }
    if (head) context->form = 1;
    // A query whose units gave no response stores null, which form_macro_response writes as
    // nothing.
    if (context->form == 1) context->response = head;
    return 0;
}

int form_macro_response(qarto_stream *stream, void *field, void *, qarto_exec_context *context) {
    bool indefinite = false;
    bool first = true;
    for (auto *item = static_cast<Response *>(field); item; item = item->next) {
        // An indefinite response can only come last: if another item follows, formatting stops
        // with -15 before its separator is written.
        if (indefinite) return -15;
        if (!first) stream->ops->put_char(stream, ';');
        first = false;
        // The formatter takes the block from the context, so a copy carries each item's block and
        // the caller's response stays untouched.
        qarto_exec_context c = *context;
        c.response = item->block;
        int rc = Qformatter(stream, item->descriptor, &c);
        if (rc == QARTO_INDEFINITE)
            indefinite = true;
        else if (rc)
            return rc;
    }
    return indefinite ? QARTO_INDEFINITE : 0;
}

}  // extern "C"
