// The number scanner: decimal numbers with exponent and suffix, and the
// "#H", "#Q", "#B" numbers and block headers that follow a "#".
#include <cstring>

#include "lex_codes.h"

using namespace qarto::lexer;

namespace {

// Scans numeric tokens and block headers code by code into the token's fields. lex_dec_rest
// handles decimals, calling lex_exponent and suffix as needed, and after_hash picks a radix or a
// block header. Each scanner reads one code too far and hands it to end_with, which pushes it back
// or reports an abort event. A faulty number is mostly read to its end before its error is
// returned.
constexpr int DIGITS = 16;
constexpr int SUFFIX_MAX = 13;
constexpr int EXPONENT_LIMIT = 3275;  // before each further exponent digit

bool fits16(long v) { return v >= -32768 && v <= 32767; }

bool suffix_char(int c) { return is_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '/'; }

// The suffix from code `c` on, after the `length` characters already
// stored; the code after it is pushed back.
int suffix(qarto_stream *s, qarto_token *t, int c, int length) {
    // `length` is 1 when the caller has already stored an "E". Characters past SUFFIX_MAX are read
    // but not kept, so the whole suffix is consumed before -53.
    bool too_long = false;
    for (; suffix_char(c); c = next(s)) {
        if (length < SUFFIX_MAX)
            t->number.suffix[length++] = static_cast<char>(upper(c));
        else
            too_long = true;
    }
    t->number.suffix_length = static_cast<int16_t>(length);
    return end_with(s, c, too_long ? -53 : QARTO_TOK_DECIMAL);
}

// G to Z give 16 to 35, above every base used here, so they count as wrong digits instead of
// ending the number.
int digit_value(int c) {
    if (is_digit(c)) return c - '0';
    if (is_letter(c)) return upper(c) - 'A' + 10;
    return -1;
}

int non_decimal(qarto_stream *s, qarto_token *t, int base, int bits) {
    uint32_t value = 0;
    bool any = false, bad = false, overflow = false;
    int c = next(s);
    for (int d; (d = digit_value(c)) >= 0; c = next(s)) {
        any = true;
        if (d >= base) {
            bad = true;
        } else {
            // Bits about to be shifted out mean the value exceeds 32 bits: "#H100000000" overflows
            // at its ninth digit, when the value is 0x10000000.
            if (value >> (32 - bits)) overflow = true;
            value = (value << bits) | static_cast<uint32_t>(d);
        }
    }
    int rc = end_with(s, c, 0);
    if (rc) return rc;
    if (!any || bad) return -20;
    if (overflow) return -11;
    t->non_decimal.base = static_cast<int16_t>(base);
    t->non_decimal.value = value;
    return QARTO_TOK_NON_DECIMAL;
}

// "#3128" arrives with digits = 3 and gives length 128. At most nine digits are asked for, so the
// length fits 32 bits. The data itself stays in the stream.
int block_header(qarto_stream *s, qarto_token *t, int digits) {
    int32_t length = 0;
    for (int i = 0; i < digits; ++i) {
        int c = next(s);
        if (!is_digit(c)) return end_with(s, c, -18);
        length = length * 10 + (c - '0');
    }
    t->block.length = length;
    t->block.indefinite = 0;
    return QARTO_TOK_BLOCK;
}

}  // namespace

namespace qarto::lexer {

int after_hash(qarto_stream *s, qarto_token *t) {
    int c = next(s);
    switch (upper(c)) {
    case 'H': return non_decimal(s, t, 16, 4);
    case 'Q': return non_decimal(s, t, 8, 3);
    case 'B': return non_decimal(s, t, 2, 1);
    case '0':
        t->block.length = 0;
        t->block.indefinite = 1;
        return QARTO_TOK_BLOCK;
    default: break;
    }
    if (c >= '1' && c <= '9') return block_header(s, t, c - '0');
    return end_with(s, c, -19);
}

}  // namespace qarto::lexer

extern "C" {

int lex_exponent(qarto_stream *s, int *exponent) {
    int c = next(s);
    while (is_white(c)) c = next(s);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = next(s);
    }
    if (!is_digit(c)) return end_with(s, c, -17);
    int value = 0;
    bool too_large = false;
    for (; is_digit(c); c = next(s)) {
        // With 3275 so far another digit is taken, giving at most 32759; with 3276 it is refused,
        // so "32760" gives -45. The remaining digits are still read.
        if (value > EXPONENT_LIMIT)
            too_large = true;
        else
            value = value * 10 + (c - '0');
    }
    int rc = end_with(s, c, 0);
    if (rc) return rc;
    if (too_large) return -45;
    *exponent = negative ? -value : value;
    return 0;
}

// `c` is the number's first code, already read. The result is the digits taken as a 16-digit
// integer, padded with zeros, times ten to the exponent: "12.5" keeps 1, 2, 5 with point 2, so the
// exponent is -14.
int lex_dec_rest(qarto_stream *s, qarto_token *t, int c) {
    std::memset(&t->number, 0, sizeof t->number);
    if (c == '+' || c == '-') {
        t->number.sign = c == '-';
        c = next(s);
        if (!is_digit(c) && c != '.') return end_with(s, c, -17);
    }
    int kept = 0;
    long point = 0;  // where the decimal point sits after the kept digits' start
    bool seen_point = false, any = false, out_of_range = false;
    for (;; c = next(s)) {
        if (is_digit(c)) {
            any = true;
            // Leading zeros are not stored, but after the point each one moves it left: "0.05"
            // keeps only 5 with point -1, giving exponent -17.
            if (kept == 0 && c == '0') {
                if (seen_point) --point;
            } else {
                // Digits beyond the sixteenth are dropped without rounding, yet those before the
                // point still raise the scale.
                if (kept < DIGITS) t->number.digits[kept++] = static_cast<uint8_t>(c - '0');
                if (!seen_point) ++point;
            }
            if (!fits16(point - DIGITS)) out_of_range = true;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (!any) return end_with(s, c, -17);
    if (out_of_range) {
        while (is_digit(c) || c == '.') c = next(s);
        return end_with(s, c, -23);
    }
    // Zero has no kept digits and takes exponent 0, however it was written.
    long exponent = kept ? point - DIGITS : 0;
    while (is_white(c)) c = next(s);
    if (c == 'E' || c == 'e') {
        // One code of lookahead tells an exponent from a suffix: "5E3" has an exponent, "5EV" the
        // suffix "EV".
        int after = next(s);
        if (is_white(after) || is_digit(after) || after == '+' || after == '-') {
            back(s);
            int e = 0;
            if (int rc = lex_exponent(s, &e)) return rc;
            if (kept) exponent += e;
            // The sum is checked again, since each part can fit 16 bits while the total does not.
            if (!fits16(exponent)) return -45;
            c = next(s);
            while (is_white(c)) c = next(s);
        } else {
            // "E" followed by anything else starts the suffix.
            t->number.exponent = static_cast<int16_t>(exponent);
            t->number.suffix[0] = 'E';
            return suffix(s, t, after, 1);
        }
    }
    t->number.exponent = static_cast<int16_t>(exponent);
    // White space before a suffix has been skipped, so "5 V" and "5V" give the same token.
    if (is_letter(c) || c == '/') return suffix(s, t, c, 0);
    return end_with(s, c, QARTO_TOK_DECIMAL);
}

}  // extern "C"
