// Character classes and stream steps the lexer's parts share.
#pragma once

#include "kdqart.h"

namespace qarto::lexer {

inline int next(qarto_stream *s) { return s->get(s); }
inline void back(qarto_stream *s) { s->ops->unget_char(s); }

inline bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_white(int c) { return (c >= 0 && c <= 9) || (c >= 11 && c <= 32); }
inline bool is_abort(int c) { return c >= QARTO_CODE_DCL && c <= QARTO_CODE_EOI; }
inline int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The status code of an abort event: device clear -102, unterminated -12,
// interrupted -13, end of input -103.
inline int abort_code(int c) {
    switch (c) {
    case QARTO_CODE_DCL: return -102;
    case QARTO_CODE_UNTERM: return -12;
    case QARTO_CODE_INTR: return -13;
    default: return -103;
    }
}

// The code `c` that ended a token: an abort event gives its code, any
// other code is pushed back and `fault` is returned.
inline int end_with(qarto_stream *s, int c, int fault) {
    if (is_abort(c)) return abort_code(c);
    back(s);
    return fault;
}

// The exponent of a multiplier prefix text[0..length) (1 or 2 characters);
// false when it is none.
bool prefix_exponent(const char *text, int length, int *exponent);

// After "#": a non-decimal number (13) or a block header (18).
int after_hash(qarto_stream *s, qarto_token *t);

}  // namespace qarto::lexer
