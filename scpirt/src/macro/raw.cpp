// The raw converters of macro parameters (layouts in raw.h).
#include "macro/raw.h"

#include <cstring>

namespace qarto {

// The converters differ in signature and are cast to one routine type, so a caller must cast back
// to the signature of that kind before the call. Kinds not listed are taken as expressions.
qarto_routine raw_converter(int kind) {
    switch (kind) {
    case QARTO_KIND_DECIMAL: return reinterpret_cast<qarto_routine>(param_raw_decimal);
    case QARTO_KIND_STRING: return reinterpret_cast<qarto_routine>(param_raw_string);
    case QARTO_KIND_CHARACTER: return reinterpret_cast<qarto_routine>(param_raw_char);
    case QARTO_KIND_BLOCK: return reinterpret_cast<qarto_routine>(param_raw_block);
    case QARTO_KIND_NON_DECIMAL: return reinterpret_cast<qarto_routine>(param_raw_non_decimal);
    default: return reinterpret_cast<qarto_routine>(param_raw_expr);
    }
}

// Must agree with what the converter for the same kind writes. The character's 13 bytes are
// rounded up to 16; the default of 8 covers both the non-decimal's base and value and the
// expression's pointer.
int raw_size(int kind) {
    switch (kind) {
    case QARTO_KIND_DECIMAL: return sizeof(qarto_token);
    case QARTO_KIND_STRING: return 16;
    case QARTO_KIND_CHARACTER: return 16;
    case QARTO_KIND_BLOCK: return sizeof(RawBlock);
    default: return 8;
    }
}

}  // namespace qarto

extern "C" {

int param_raw_decimal(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *) {
    // The whole token is kept and the unit argument ignored, so nothing is scaled or rounded here.
    std::memcpy(value, t, sizeof *t);
    return 0;
}

int param_raw_string(qarto_token *t, qarto_exec_context *, void *value) {
    std::memcpy(value, &t->string.length, sizeof t->string.length);
    std::memcpy(static_cast<char *>(value) + 8, &t->string.text, sizeof t->string.text);
    return 0;
}

int param_raw_char(qarto_token *t, qarto_exec_context *, void *value, const qarto_enum_table *) {
    std::memcpy(value, t->mnemonic.text, sizeof t->mnemonic.text);
    return 0;
}

int param_raw_non_decimal(qarto_token *t, qarto_exec_context *, void *value) {
    std::memcpy(value, &t->non_decimal.base, sizeof t->non_decimal.base);
    std::memcpy(static_cast<char *>(value) + 4, &t->non_decimal.value, sizeof t->non_decimal.value);
    return 0;
}

int param_raw_block(qarto_token *t, qarto_exec_context *c, void *value, int, qarto_stream *s, qarto_mem_region *pm,
                    qarto_mem_region *) {
    if (!pm && c) pm = c->parse_memory;
    if (!s && c) s = c->input;
    if (!s) return -18;
    int room = 0;
    // Takes the largest free stretch first, since the length of an indefinite block is known only
    // once it is read.
    char *buffer = static_cast<char *>(mem_alloc_max(&room, pm));
    int size = t->block.indefinite ? room : t->block.length;
    if (size < 0 || size > room || !buffer) return -52;
    int count = 0;
    if (int rc = lex_block(s, t->block.indefinite, buffer, size, &count)) return rc;
    // Claims just the bytes that were read, so that the next allocation does not overwrite them.
    // After a failed read nothing is claimed.
    mem_alloc(count, pm);
    qarto::RawBlock raw{t->block.length, t->block.indefinite, buffer, count};
    std::memcpy(value, &raw, sizeof raw);
    return 0;
}

int param_raw_expr(qarto_exec_context *c, void *value, int, qarto_stream *s, qarto_mem_region *pm) {
    if (!pm && c) pm = c->parse_memory;
    if (!s && c) s = c->input;
    if (!s) return -18;
    int room = 0;
    char *text = static_cast<char *>(mem_alloc_max(&room, pm));
    if (!text || room < 2) return -52;
    char *write = text;
    // Holding back two bytes lets the closing characters be written without another check. If the
    // lexer writes 1:3, the text becomes 1:3) with its NUL, and 5 bytes are claimed.
    int left = room - 2;  // the ")" and the NUL
    if (int rc = lex_expression(s, &write, &left)) return rc;
    *write++ = ')';
    *write++ = '\0';
    mem_alloc(static_cast<int>(write - text), pm);
    std::memcpy(value, &text, sizeof text);
    return 0;
}

}  // extern "C"
