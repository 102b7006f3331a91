// The lexer's entry: one token from the stream, dispatched on its first
// code; mnemonics, strings and macro parameters.
#include <cstring>

#include "lex_codes.h"

using namespace qarto::lexer;

namespace {

constexpr int MNEMONIC_MAX = 12;
constexpr int STRING_BYTES = 255;  // 254 characters and a NUL

int mnemonic(qarto_stream *s, qarto_token *t, int c) {
    std::memset(&t->mnemonic, 0, sizeof t->mnemonic);
    int length = 0;
    bool too_long = false;
    for (; is_letter(c) || is_digit(c) || c == '_'; c = next(s)) {
        if (length < MNEMONIC_MAX)
            t->mnemonic.text[length++] = static_cast<char>(upper(c));
        else
            too_long = true;
    }
    t->mnemonic.length = static_cast<int16_t>(length);
    if (too_long) return end_with(s, c, -16);
    if (c == '?') return QARTO_TOK_MNEMONIC_QUERY;
    if (c == ':') return QARTO_TOK_MNEMONIC_COLON;
    return end_with(s, c, QARTO_TOK_MNEMONIC);
}

// The string after its opening quote; a doubled quote stands for one.  A
// string too long for its buffer is read to its end before -52.
int string(qarto_stream *s, qarto_token *t, qarto_mem_region *memory, int quote) {
    char *text = static_cast<char *>(mem_alloc(STRING_BYTES, memory));
    int length = 0;
    bool full = false;
    for (;;) {
        int c = next(s);
        if (c == quote) {
            c = next(s);
            if (c != quote) {
                if (is_abort(c)) return abort_code(c);
                back(s);
                break;
            }
        } else if (c > 255) {
            // An end of message (or a trigger) inside the string ends the
            // string with its fault and is left for the message's end.
            return end_with(s, c, -21);
        }
        if (text && length < STRING_BYTES - 1)
            text[length++] = static_cast<char>(c);
        else
            full = true;
    }
    if (!text || full) return -52;
    text[length] = '\0';
    t->string.length = static_cast<int16_t>(length);
    t->string.text = text;
    return QARTO_TOK_STRING;
}

int macro_parameter(qarto_stream *s, qarto_token *t) {
    int c = next(s);
    if (c < '1' || c > '9') return end_with(s, c, -39);
    t->macro_parameter = static_cast<int16_t>(c - '0');
    return QARTO_TOK_MACRO_PARAM;
}

}  // namespace

extern "C" {

int lex_toupper(int code) { return upper(code); }

int lex(qarto_stream *s, qarto_token *t, qarto_mem_region *memory) {
    int c = next(s);
    if (is_white(c)) {
        do c = next(s);
        while (is_white(c));
        back(s);
        return QARTO_TOK_WHITE;
    }
    switch (c) {
    case ';': return QARTO_TOK_SEMICOLON;
    case '\n':
    case QARTO_CODE_END:
    case QARTO_CODE_END_LF: return QARTO_TOK_TERMINATOR;
    case QARTO_CODE_GET: return QARTO_TOK_TRIGGER;
    case ')': return QARTO_TOK_CLOSE;
    case '@': return QARTO_TOK_AT;
    case ',': return QARTO_TOK_COMMA;
    case '*': return QARTO_TOK_STAR;
    case '?': return QARTO_TOK_QUERY;
    case ':': return QARTO_TOK_COLON;
    case '(': return QARTO_TOK_OPEN;
    case '#': return after_hash(s, t);
    case '"':
    case '\'': return string(s, t, memory, c);
    case '$': return macro_parameter(s, t);
    case '+':
    case '-':
    case '.': return lex_dec_rest(s, t, c);
    default: break;
    }
    if (is_digit(c)) return lex_dec_rest(s, t, c);
    if (is_letter(c)) return mnemonic(s, t, c);
    if (is_abort(c)) return abort_code(c);
    return -39;
}

int lex_back(qarto_stream *s, int code) {
    if (code == QARTO_TOK_TERMINATOR || code == -102 || code == -13 || code == -12) back(s);
    return 0;
}

int lex_cleanup(qarto_stream *s) {
    int c;
    do c = next(s);
    while (c != '\n' && (c <= 255 || c == QARTO_CODE_GET));
    back(s);
    return 0;
}

}  // extern "C"
