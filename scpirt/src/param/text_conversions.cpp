// Keyword texts to values and back, for callers outside the parser; a
// fault is posted to the instrument's status set.
#include <cstring>

#include "instrument.h"
#include "lex/lex_codes.h"

namespace {

// Converts keyword texts to enumeration values, booleans or checked capitals, and values back to
// keywords. The conversions from text go through fault on bad input, which posts the code when the
// id leads to an instrument with a context, and raises the caller's flag.
constexpr int MNEMONIC_MAX = 12;

int fault(int id, int code, int *flag) {
    qarto::Instrument *in = id ? qarto::instrument_by_id(id) : nullptr;
    if (in && in->head.context) status_write(static_cast<qarto_exec_context *>(in->head.context)->status, code);
    // The flag is only ever raised, so the caller clears it beforehand; the 0 returned here can
    // equally be a valid value.
    if (flag) *flag = 1;
    return 0;
}

}  // namespace

extern "C" {

int char_to_enum(const qarto_enum_table *enums, const char *text, int id, int *flag) {
    size_t length = text ? std::strlen(text) : 0;
    if (length > MNEMONIC_MAX) return fault(id, -16, flag);
    if (enums && enums->keywords) {
        for (int i = 0; enums->keywords[i]; ++i)
            if (compare(text, static_cast<int>(length), enums->keywords[i]) == 0)
                return enums->values ? enums->values[i] : i;
    }
    return fault(id, -27, flag);
}

int char_to_bool(const char *text, int id, int *flag) {
    size_t length = text ? std::strlen(text) : 0;
    if (length >= 4) return fault(id, -16, flag);
    // The written NUL and the literal's own one give compare the empty rest it expects after the
    // short form.
    if (length && compare(text, static_cast<int>(length), "ON\0") == 0) return 1;
    if (length && compare(text, static_cast<int>(length), "OFF\0") == 0) return 0;
    return fault(id, -27, flag);
}

int char_to_char(char *buffer, const char *text, int id, int *flag) {
    using namespace qarto::lexer;
    if (buffer) buffer[0] = '\0';
    if (!text || !is_letter(static_cast<unsigned char>(text[0]))) return fault(id, -51, flag);
    int length = 0;
    for (; text[length]; ++length) {
        int c = static_cast<unsigned char>(text[length]);
        if (!is_letter(c) && !is_digit(c) && c != '_') return fault(id, -39, flag);
    }
    if (length > MNEMONIC_MAX) return fault(id, -16, flag);
    // Copied only after the checks, so a refused text leaves the buffer empty; the longest result
    // takes 13 bytes with its NUL.
    for (int i = 0; i < length; ++i) buffer[i] = static_cast<char>(upper(static_cast<unsigned char>(text[i])));
    buffer[length] = '\0';
    return 0;
}

int enum_to_char(char *buffer, const qarto_enum_table *enums, int value) {
    int length = 0;
    if (enums && enums->keywords) {
        for (int i = 0; enums->keywords[i]; ++i) {
            if ((enums->values ? enums->values[i] : i) != value) continue;
            const char *k = enums->keywords[i];
            // Stops at the first NUL and so yields the short form: VOLT, NUL, AGE gives VOLT and
            // returns 5. An unknown value gives an empty text and 1.
            while (k[length] && length < MNEMONIC_MAX) {
                buffer[length] = k[length];
                ++length;
            }
            break;
        }
    }
    buffer[length] = '\0';
    return length + 1;
}

}  // extern "C"
