// Unit lookup: names stored reversed, matched against the suffix's end,
// with a multiplier prefix in front of units that allow one.
#include <cstring>

#include "lex_codes.h"

namespace {

// A unit with this value in its exponent field accepts a prefix; with any other value there, that
// value is its own fixed exponent and a prefix is refused.
constexpr int16_t PREFIX_ALLOWED = -128;

struct Prefix {
    const char *text;
    int exponent;
};
constexpr Prefix PREFIXES[] = {{"A", -18}, {"F", -15}, {"P", -12}, {"N", -9}, {"U", -6},  {"M", -3},
                               {"K", 3},   {"MA", 6},  {"G", 9},   {"T", 12}, {"PE", 15}, {"EX", 18}};

// Needs n <= length, or the index into suffix falls below 0; check_suffix tests that first.
bool ends_with_reversed(const char *suffix, int length, const char *reversed, int n) {
    for (int k = 0; k < n; ++k)
        if (suffix[length - 1 - k] != reversed[k]) return false;
    return true;
}

}  // namespace

namespace qarto::lexer {

bool prefix_exponent(const char *text, int length, int *exponent) {
    for (const Prefix &p : PREFIXES) {
        // The length must match as well as the bytes, so "M" cannot be taken for the start of "MA"
        // and the table order does not matter. The comparison is case-sensitive.
        if (static_cast<int>(std::strlen(p.text)) == length && std::memcmp(p.text, text, length) == 0) {
            *exponent = p.exponent;
            return true;
        }
    }
    return false;
}

}  // namespace qarto::lexer

extern "C" {

// Returns the 1-based position of the first entry that fits, so 0 can mean no match. With a
// prefixable unit stored as "ZH", "KHZ" leaves front = 1, and "K" gives exponent 3.
int check_suffix(int length, const char *suffix, const qarto_unit *units, int *exponent) {
    if (!units || !suffix || length <= 0) return 0;
    for (int i = 0; units[i].name; ++i) {
        const qarto_unit &u = units[i];
        int n = static_cast<int>(std::strlen(u.name));
        if (n > length || !ends_with_reversed(suffix, length, u.name, n)) continue;
        int front = length - n;
        int e = 0;
        if (front == 0) {
            e = u.exponent == PREFIX_ALLOWED ? 0 : u.exponent;
        } else if (front > 2 || u.exponent != PREFIX_ALLOWED ||
                   !qarto::lexer::prefix_exponent(suffix, front, &e)) {
            continue;
        }
        if (exponent) *exponent = e;
        return i + 1;
    }
    return 0;
}

int resolve_suffix(qarto_token *t, const qarto_unit *units) {
    int length = t->number.suffix_length;
    // Cleared before any return, so a failed lookup leaves no old unit in the token.
    t->number.unit = 0;
    t->number.suffix_exponent = 0;
    if (length == 0) return 0;
    if (!units) return -9;
    int e = 0;
    int index = check_suffix(length, t->number.suffix, units, &e);
    if (!index) return -31;
    t->number.unit = static_cast<int16_t>(index);
    t->number.suffix_exponent = static_cast<int16_t>(e);
    return 0;
}

}  // extern "C"
