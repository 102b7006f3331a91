/*
 * Turns a device name into a DeviceName by trying the prefixes inst, gpib and vxi in turn. One
 * pointer moves through the name: the helpers advance it past what they accept, and
 * parse_device_name chooses the result by the character it then stands on. A null name, an unknown
 * prefix or a number out of range gives the defaults.
 */
#include "device_name.h"

#include <cstdint>
#include <cstring>

namespace lan {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Skips the digit run at p; its value into *value (when given).  False
// for a value beyond 32 bits.
bool digits(const char *&p, int32_t *value) {
    int64_t v = 0;
    for (; digit(*p); ++p) {
        v = v * 10 + (*p - '0');
        // Tested after every digit, so the next multiplication cannot overflow 64 bits; 2147483648
        // is refused.
        if (v > INT32_MAX) return false;
    }
    if (value) *value = static_cast<int32_t>(v);
    return true;
}

// A number that must be there: at least one digit.
bool number(const char *&p, int32_t &value) { return digit(*p) && digits(p, &value); }

bool prefixed(const char *&p, const char *prefix) {
    size_t n = std::strlen(prefix);
    // A mismatch leaves p where it was, ready for the next prefix.
    if (std::strncmp(p, prefix, n) != 0) return false;
    p += n;
    return true;
}

}  // namespace

DeviceName parse_device_name(const char *name) {
    const DeviceName defaults;
    if (!name) return defaults;
    const char *p = name;
    DeviceName d;
    if (prefixed(p, "inst")) {
        if (!digits(p, nullptr) || *p) return defaults;
        return {9, 2, -1, -1};
    }
    if (prefixed(p, "gpib")) {
        if (!digits(p, nullptr)) return defaults;
        if (!*p) return {1, 1, -1, -1};
        if (*p++ != ',') return defaults;
        // gpib0,5,2 ends with primary 5 and secondary 2; gpib0,5 leaves secondary at -1.
        d = {1, 2, 0, -1};
        if (!number(p, d.primary)) return defaults;
        if (*p == ',') {
            ++p;
            if (!number(p, d.secondary)) return defaults;
        }
        return d;
    }
    if (prefixed(p, "vxi")) {
        if (!digits(p, nullptr)) return defaults;
        if (!*p) return {2, 2, -1, -1};
        if (*p++ != ',') return defaults;
        d = {2, 2, 0, -1};
        if (!number(p, d.primary)) return defaults;
        return d;
    }
    return defaults;
}

}  // namespace lan
