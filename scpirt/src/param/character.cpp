// Character data, strings and non-decimal numbers.
#include <cstring>

#include "kdqart.h"

namespace {

// Turns mnemonic, string and non-decimal tokens into values in the caller's memory, copied as raw
// bytes. Enumerations are matched through compare, which ignores case and knows a short and a long
// form, while ON and OFF must match exactly. A string is handed on by address, so its text must
// outlive the value.
void store16(void *value, int v) {
    int16_t x = static_cast<int16_t>(v);
    std::memcpy(value, &x, sizeof x);
}

}  // namespace

extern "C" {

// A keyword is its short form, a NUL, the rest of the long form and a second NUL. With VOLT, NUL,
// AGE, the tokens VOLT and VOLTAGE give 0, VOLTA gives -1 and VOLTAGES 1. Without a rest both NULs
// are still needed, as the byte after the first is read.
int compare(const char *text, int length, const char *keyword) {
    int i = 0;
    const char *k = keyword;
    for (int part = 0;; ++part) {
        for (; i < length && *k; ++i, ++k) {
            int a = lex_toupper(static_cast<unsigned char>(text[i]));
            int b = lex_toupper(static_cast<unsigned char>(*k));
            if (a != b) return a < b ? -1 : 1;
        }
        if (i == length) return *k ? -1 : 0;
        // The token goes on: once past the short form into the rest.
        if (part == 1 || !*++k) return 1;
    }
}

int param_bool_char(qarto_token *t, qarto_exec_context *, void *value, const qarto_enum_table *) {
    const char *text = t->mnemonic.text;
    if (std::strcmp(text, "ON") == 0)
        store16(value, 1);
    else if (std::strcmp(text, "OFF") == 0)
        store16(value, 0);
    else
        return -27;
    return 0;
}

int param_enum(qarto_token *t, qarto_exec_context *, void *value, const qarto_enum_table *enums) {
    if (!enums || !enums->keywords) return -28;
    for (int i = 0; enums->keywords[i]; ++i) {
        if (compare(t->mnemonic.text, t->mnemonic.length, enums->keywords[i]) == 0) {
            // Without a values table the keyword's position, counted from 0, is the value.
            store16(value, enums->values ? enums->values[i] : i);
            return 0;
        }
    }
    return -27;
}

int param_char(qarto_token *t, qarto_exec_context *, void *value, const qarto_enum_table *) {
    std::memcpy(value, t->mnemonic.text, static_cast<size_t>(t->mnemonic.length));
    static_cast<char *>(value)[t->mnemonic.length] = '\0';
    return 0;
}

int param_string(qarto_token *t, qarto_exec_context *, void *value) {
    // Only the address is stored, not the length, so an embedded NUL would silently cut the
    // string; it is refused.
    if (std::strlen(t->string.text) < static_cast<size_t>(t->string.length)) return -21;
    std::memcpy(value, &t->string.text, sizeof t->string.text);
    return 0;
}

int param_non_decimal(qarto_token *t, qarto_exec_context *, void *value) {
    std::memcpy(value, &t->non_decimal.value, sizeof t->non_decimal.value);
    std::memcpy(static_cast<char *>(value) + 4, &t->non_decimal.base, sizeof t->non_decimal.base);
    return 0;
}

}  // extern "C"
