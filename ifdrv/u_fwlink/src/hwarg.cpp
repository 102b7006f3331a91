// Numbers and words of the hardware-argument texts.
#include "fwlink/hwarg.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace fwlink {
namespace {

// Turns argument texts into numbers or a word match, with 0 or false as the answer to a null or
// malformed text. Each number parser skips blanks, checks the first characters, converts, then
// accepts nothing but blanks after the number, so "12 V" gives 0. A caller can't tell a bad text
// from a real 0.
const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

bool ends_clean(const char *p) { return *skip_blanks(p) == '\0'; }

bool starts_number(const char *p, bool sign) {
    if (sign && (*p == '-' || *p == '+')) ++p;
    return (*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9');
}

}  // namespace

uint32_t hwargUnsigned(const char *text) {
    if (!text) return 0;
    const char *p = skip_blanks(text);
    if (!starts_number(p, false)) return 0;
    char *end = nullptr;
    errno = 0;
    // Base 0 reads the prefix: "0x10" gives 16 and "010" gives 8.
    unsigned long long v = std::strtoull(p, &end, 0);
    if (errno || !ends_clean(end) || v > UINT32_MAX) return 0;
    return static_cast<uint32_t>(v);
}

int32_t hwargInt(const char *text) {
    if (!text) return 0;
    const char *p = skip_blanks(text);
    if (!starts_number(p, true)) return 0;
    char *end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (!ends_clean(end)) return 0;
    // A number beyond the 32-bit range is held at the limit, whereas hwargUnsigned gives 0 for
    // one.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

double hwargDouble(const char *text) {
    if (!text) return 0;
    const char *p = skip_blanks(text);
    if (!starts_number(p, true)) return 0;  // no "inf", "nan" or hexadecimal forms
    const char *q = (*p == '-' || *p == '+') ? p + 1 : p;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return 0;
    char *end = nullptr;
    double v = std::strtod(p, &end);
    if (!ends_clean(end) || !std::isfinite(v)) return 0;
    return v;
}

bool hwargIs(const char *text, const char *word) { return text && strcasecmp(text, word) == 0; }

}  // namespace fwlink
