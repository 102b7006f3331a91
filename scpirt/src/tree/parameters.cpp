// Parameters of a message unit: each token through its descriptor's
// converter into the parameter block.
#include <cstring>

#include "macro/build.h"
#include "tree.h"

namespace {

using qarto::round8;

// The parameter kind of a token code; -1 for a code that is none.
int kind_of(int code) {
    switch (code) {
    case QARTO_TOK_NON_DECIMAL: return QARTO_KIND_NON_DECIMAL;
    case QARTO_TOK_DECIMAL: return QARTO_KIND_DECIMAL;
    case QARTO_TOK_STRING: return QARTO_KIND_STRING;
    case QARTO_TOK_OPEN: return QARTO_KIND_EXPRESSION;
    case QARTO_TOK_BLOCK: return QARTO_KIND_BLOCK;
    case QARTO_TOK_MNEMONIC: return QARTO_KIND_CHARACTER;
    default: return -1;
    }
}

// The kind goes in as 16 bits at the start of a slot's 8-byte head. memcpy keeps the write free of
// alignment and aliasing rules on the raw block.
void put_kind(void *block, int offset, int kind) {
    int16_t k = static_cast<int16_t>(kind);
    std::memcpy(static_cast<char *>(block) + offset, &k, sizeof k);
}

}  // namespace

namespace qarto {

// Decimal and non-decimal numbers share the default, -46; the other kinds have a code of their
// own.
int not_allowed(int kind) {
    switch (kind) {
    case QARTO_KIND_STRING: return -48;
    case QARTO_KIND_CHARACTER: return -47;
    case QARTO_KIND_BLOCK: return -49;
    case QARTO_KIND_EXPRESSION: return -50;
    default: return -46;
    }
}

// The routine arrives as a type-erased pointer, so the kind must be the index it was taken from in
// d->converters: it picks the cast, and calling through another signature is undefined. An
// expression converter gets the stream but no token.
int convert(qarto_routine routine, int kind, qarto_token *token, qarto_exec_context *context, void *value,
            const qarto_param_descriptor *d, int in_macro, qarto_stream *stream, qarto_mem_region *parse_memory,
            qarto_mem_region *macro_memory) {
    switch (kind) {
    case QARTO_KIND_DECIMAL:
        return reinterpret_cast<qarto_decimal_converter>(routine)(token, context, value, d->units);
    case QARTO_KIND_CHARACTER:
        return reinterpret_cast<qarto_character_converter>(routine)(token, context, value, d->enums);
    case QARTO_KIND_BLOCK:
        return reinterpret_cast<qarto_block_converter>(routine)(token, context, value, in_macro, stream,
                                                                parse_memory, macro_memory);
    case QARTO_KIND_EXPRESSION:
        return reinterpret_cast<qarto_expression_converter>(routine)(context, value, in_macro, stream,
                                                                     parse_memory);
    default: return reinterpret_cast<qarto_token_converter>(routine)(token, context, value);
    }
}

// Skips optional descriptors that do not take `kind` (-1 in their slots)
// and returns the one that does; null with the fault in *fault.
const qarto_param_descriptor *slot_for(const qarto_param_list **list, int kind, void *block, int *offset,
                                       int *fault) {
    // Both *list and *offset move along with the search, so on success they stand at the slot of
    // the descriptor returned. A null descriptor takes no room, just as block_bytes counts it.
    for (; *list; *list = (*list)->next) {
        const qarto_param_descriptor *d = (*list)->descriptor;
        if (!d) continue;
        if (kind < 0 || d->converters[kind]) return d;
        if (!d->optional) {
            *fault = kind < 0 ? -6 : not_allowed(kind);
            return nullptr;
        }
        // A skipped slot is still laid out in full, which keeps later slots at fixed places: an
        // optional 4-byte value at offset 8 gets -1 there and the next slot starts at 24.
        put_kind(block, *offset, -1);
        *offset += 8 + round8(d->size);
    }
    *fault = -38;
    // The list ran out before a descriptor took the parameter, so the unit has more parameters
    // than it declares.
    return nullptr;
}

}  // namespace qarto

extern "C" {

int parse_parameter(const qarto_param_list **list, int code, qarto_exec_context *context, int *offset,
                    qarto_parser *parser) {
    // A macro parameter has no value yet, so it bypasses the converters and is legal only while a
    // macro is being built.
    if (code == QARTO_TOK_MACRO_PARAM) {
        if (!parser->in_macro || !parser->macro_build) return -30;
        return qarto::sem_macro_parm(parser, parser->token.macro_parameter, list, context, offset);
    }
    int kind = kind_of(code);
    if (kind < 0) return -6;
    int fault = 0;
    const qarto_param_descriptor *d = qarto::slot_for(list, kind, context->parameters, offset, &fault);
    if (!d) return fault;
    // The kind is stored first, then the offset steps over the 8-byte head to where the converter
    // writes its value.
    put_kind(context->parameters, *offset, kind);
    *offset += 8;
    char *value = static_cast<char *>(context->parameters) + *offset;
    // slot_for has checked that this converter exists. The offset and list advance even when it
    // fails.
    int rc = qarto::convert(d->converters[kind], kind, &parser->token, context, value, d, parser->in_macro,
                            parser->input, parser->parse_memory, parser->macro_memory);
    *offset += round8(d->size);
    *list = (*list)->next;
    return rc;
}

int sem_check_parm(const qarto_param_list **list, qarto_exec_context *context, int *offset) {
    int result = 0;
    for (; *list; *list = (*list)->next) {
        const qarto_param_descriptor *d = (*list)->descriptor;
        if (!d) continue;
        // A required parameter is missing, but the walk goes on so that the remaining slots are
        // marked absent too.
        if (!d->optional) result = -37;
        if (context->parameters) put_kind(context->parameters, *offset, -1);
        *offset += 8 + round8(d->size);
    }
    return result;
}

}  // extern "C"
