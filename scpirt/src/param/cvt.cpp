// Decimal tokens to integers, booleans and doubles.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "kdqart.h"

namespace {

// Converts a decimal token, held as 16 digits, a sign and a power of ten, to integers, booleans
// and doubles. The integer forms round the magnitude first and check the target's range
// afterwards; the double is built by way of text. The extra argument adds to the exponent, which
// is how a suffix's scale gets in.
constexpr int DIGITS = 16;

bool is_zero(const qarto_token *t) {
    for (uint8_t d : t->number.digits)
        if (d) return false;
    return true;
}

// The digits in front of the decimal point once scaled by 10^extra.
int integer_digits(const qarto_token *t, int extra) { return t->number.exponent + extra + DIGITS; }

// The magnitude rounded half away from zero; -11 for more than `most`
// integer digits.
int magnitude(const qarto_token *t, int extra, int most, uint64_t *value) {
    *value = 0;
    // Tested first, so that a zero with a large exponent is not refused for its digit count.
    if (is_zero(t)) return 0;
    int n = integer_digits(t, extra);
    if (n > most) return -11;
    uint64_t v = 0;
    // For 12.5 the digits are 125 and zeros with exponent -14, so n is 2: v becomes 12 and the
    // next digit, 5, rounds it to 13. With n negative no digit is read and the result is 0.
    for (int i = 0; i < n; ++i) v = v * 10 + t->number.digits[i];
    if (n >= 0 && n < DIGITS && t->number.digits[n] >= 5) ++v;
    *value = v;
    return 0;
}

template <class T>
int signed_integer(const qarto_token *t, T *result, int extra, int most, int64_t low, int64_t high) {
    uint64_t m;
    if (int rc = magnitude(t, extra, most, &m)) return rc;
    int64_t v = t->number.sign ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
    // Checked after rounding and in 64 bits: for a short, 32767.5 becomes 32768 and is refused,
    // while -32768.4 still fits.
    if (v < low || v > high) return -11;
    *result = static_cast<T>(v);
    return 0;
}

template <class T>
int unsigned_integer(const qarto_token *t, T *result, int extra, int most, uint64_t high) {
    uint64_t m;
    if (int rc = magnitude(t, extra, most, &m)) return rc;
    if (m > high) return -11;
    *result = static_cast<T>(m);
    return 0;
}

}  // namespace

extern "C" {

int cvt_acd_short(const qarto_token *t, int16_t *r, int extra) {
    return signed_integer(t, r, extra, 5, -32768, 32767);
}
int cvt_acd_long(const qarto_token *t, int32_t *r, int extra) {
    return signed_integer(t, r, extra, 10, INT32_MIN, INT32_MAX);
}
int cvt_acd_ushort(const qarto_token *t, uint16_t *r, int extra) { return unsigned_integer(t, r, extra, 5, 65535); }
int cvt_acd_ulong(const qarto_token *t, uint32_t *r, int extra) {
    return unsigned_integer(t, r, extra, 10, 4294967295u);
}

int cvt_acd_bool(const qarto_token *t, int16_t *r, int extra) {
    // Nonzero means at least 0.5: 0.5 has n = 0 and first digit 5 and gives 1, 0.4 gives 0.
    int n = integer_digits(t, extra);
    *r = !is_zero(t) && (n >= 1 || (n == 0 && t->number.digits[0] >= 5)) ? 1 : 0;
    return 0;
}

int cvt_acd_dbl(const qarto_token *t, double *r, int extra) {
    int exponent = t->number.exponent + extra;
    // The bound also keeps the exponent text, at most "e-400" and its NUL, within the 8 spare
    // characters.
    if (exponent < -400 || exponent > 400) return -11;
    if (is_zero(t)) {
        *r = 0.0;
        return 0;
    }
    char text[DIGITS + 8];
    for (int i = 0; i < DIGITS; ++i) text[i] = static_cast<char>('0' + t->number.digits[i]);
    int n = DIGITS + std::snprintf(text + DIGITS, sizeof text - DIGITS, "e%d", exponent);
    double v = 0;
    auto [end, ec] = std::from_chars(text, text + n, v);
    // Out of double range: ec reports it; the callers' range checks refuse it.
    if (ec == std::errc::result_out_of_range) v = exponent > 0 ? HUGE_VAL : 0.0;
    else if (ec != std::errc()) return -11;
    *r = t->number.sign ? -v : v;
    return 0;
}

}  // extern "C"
