// The decimal converters: value, then the unit index (kdqart.h).
#include <cmath>
#include <cstring>

#include "kdqart.h"
#include "lex/lex_codes.h"

namespace {

// Converts decimal tokens with an optional unit suffix into a number followed by its unit index.
// The suffix is resolved first, because it yields both the index and the power of ten that the
// cvt_acd functions apply to the digits. Floating results pass through limited, which holds
// doubles to the same limit as floats. Faults return before the value is written.
constexpr double FLOAT_LIMIT = 9.9e37;

template <class T>
void store(void *value, T v, int16_t unit) {
    std::memcpy(value, &v, sizeof v);
    // The unit follows the number without padding: at byte 2 after a 16-bit integer, 4 after a
    // 32-bit one or a float, 8 after a double.
    std::memcpy(static_cast<char *>(value) + sizeof v, &unit, sizeof unit);
}

template <class T, int (*Convert)(const qarto_token *, T *, int)>
int integer(qarto_token *t, void *value, const qarto_unit *units) {
    if (int rc = resolve_suffix(t, units)) return rc;
    T v;
    if (int rc = Convert(t, &v, t->number.suffix_exponent)) return rc;
    store(value, v, t->number.unit);
    return 0;
}

// A double within the float limit at 10^extra; 0 or -11.
int limited(qarto_token *t, int extra, double *d) {
    // cvt_acd_dbl reports success with an infinity when the number is too large, so this
    // comparison is what refuses it; written negated, it would refuse a NaN too.
    if (cvt_acd_dbl(t, d, extra) != 0 || !(std::fabs(*d) <= FLOAT_LIMIT)) return -11;
    return 0;
}

template <class T>
int floating(qarto_token *t, void *value, const qarto_unit *units) {
    if (int rc = resolve_suffix(t, units)) return rc;
    double d;
    if (int rc = limited(t, t->number.suffix_exponent, &d)) return rc;
    store(value, static_cast<T>(d), t->number.unit);
    return 0;
}

// Splits "unit/[prefix]S": the unit's entry and exponent less the prefix's.
int per_second(qarto_token *t, const qarto_unit *units, int *exponent) {
    int length = t->number.suffix_length;
    const char *s = t->number.suffix;
    if (length < 2) return -31;
    const void *slash = std::memchr(s, '/', length);
    if (!slash) return -31;
    int before = static_cast<int>(static_cast<const char *>(slash) - s);
    int after = length - before - 1;
    // Only a capital S is taken, and both sides of the slash must have text.
    if (before < 1 || after < 1 || s[length - 1] != 'S') return -31;
    int prefix = 0;
    // V/S has nothing between slash and S, so the prefix stays 0.
    if (after > 1 && !qarto::lexer::prefix_exponent(s + before + 1, after - 1, &prefix)) return -31;
    // Comes after the form checks: a malformed suffix is -31 even without a unit table, a
    // well-formed one is then -9.
    if (!units) return -9;
    int unit_exponent = 0;
    int index = check_suffix(before, s, units, &unit_exponent);
    if (!index) return -31;
    t->number.unit = static_cast<int16_t>(index);
    // The prefix is in the denominator and so is subtracted: with V at 0 and M at -3, V/MS gives
    // 3, and 2 V/MS is stored as 2000.
    t->number.suffix_exponent = static_cast<int16_t>(unit_exponent - prefix);
    *exponent = unit_exponent - prefix;
    return 0;
}

}  // namespace

extern "C" {

int param_int16(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *units) {
    return integer<int16_t, cvt_acd_short>(t, value, units);
}
int param_uint16(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *units) {
    return integer<uint16_t, cvt_acd_ushort>(t, value, units);
}
int param_int32(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *units) {
    return integer<int32_t, cvt_acd_long>(t, value, units);
}
int param_uint32(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *units) {
    return integer<uint32_t, cvt_acd_ulong>(t, value, units);
}
int param_float32(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *units) {
    return floating<float>(t, value, units);
}
int param_float64(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *units) {
    return floating<double>(t, value, units);
}

int param_float32_pers(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *units) {
    int exponent = 0;
    // Without a suffix per_second is not run, yet both the unit and the scale are still needed
    // below.
    t->number.unit = 0;
    t->number.suffix_exponent = 0;
    if (t->number.suffix_length > 0)
        if (int rc = per_second(t, units, &exponent)) return rc;
    double d;
    if (int rc = limited(t, exponent, &d)) return rc;
    store(value, static_cast<float>(d), t->number.unit);
    return 0;
}

int param_bool_nrf(qarto_token *t, qarto_exec_context *, void *value, const qarto_unit *) {
    if (t->number.suffix_length > 0) return -9;
    int16_t v;
    // The result can be ignored, since cvt_acd_bool returns 0 in all cases.
    cvt_acd_bool(t, &v, 0);
    std::memcpy(value, &v, sizeof v);
    return 0;
}

}  // extern "C"
