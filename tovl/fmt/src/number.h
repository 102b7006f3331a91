// One numeric value as the format language moves it: an integer of some
// width and signedness or a floating-point number.
#ifndef TOVL_FMT_NUMBER_H
#define TOVL_FMT_NUMBER_H

#include <cmath>
#include <cstdint>

namespace tovl::fmt {

struct Number {
    bool is_float = false;
    bool is_long_double = false;
    bool is_unsigned = false;
    long long i = 0;            // signed integers
    unsigned long long u = 0;   // unsigned integers, and the bit pattern of signed ones
    double d = 0;
    long double ld = 0;
    // Read integers: the text was beyond 64 bits, or in a base other than 10.
    bool too_long = false;
    bool non_decimal = false;

    long double as_long_double() const {
        if (is_float) return is_long_double ? ld : d;
        return is_unsigned ? static_cast<long double>(u) : static_cast<long double>(i);
    }
    double as_double() const { return static_cast<double>(as_long_double()); }
    // The integer value; a float is cut toward zero and held in range.
    long long as_integer() const {
        if (!is_float) return is_unsigned ? static_cast<long long>(u) : i;
        const long double v = is_long_double ? ld : d;
        if (std::isnan(v)) return 0;
        if (v >= 9.2233720368547758e18L) return INT64_MAX;
        if (v <= -9.2233720368547758e18L) return INT64_MIN;
        return static_cast<long long>(v);
    }
};

}  // namespace tovl::fmt

#endif
