// The write side of the format language.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "binary.h"
#include "engine.h"
#include "ierrno.h"
#include "number.h"
#include "directive.h"

namespace tovl::fmt {
namespace {

// Masks a bit pattern to the width of the size modifier.
unsigned long long width_mask(char size, unsigned long long v) {
    // Undoes sign extension: an int of -1 has been widened to 64 one bits, and this brings it back
    // to FFFFFFFF, or to FFFF for 'h'. Without it %x would print 16 digits.
    switch (size) {
    case 'h': return v & 0xFFFFu;
    case 'q': return v;
    default: return v & 0xFFFFFFFFu;
    }
}

// Fetches one integer argument and keeps it both as a signed value and as a masked bit pattern.
// Only 'q' takes a long long; with other sizes an int is taken, since a short is promoted to int
// when passed through "...".
Number int_arg(const Directive &s, va_list *ap) {
    Number n;
    n.is_unsigned = !(s.conv == 'd' || s.conv == 'i');
    if (s.size == 'q') {
        n.i = va_arg(*ap, long long);
    } else {
        n.i = va_arg(*ap, int);
        // Cuts the promoted int back to 16 bits, so 70000 becomes 4464.
        if (s.size == 'h') n.i = static_cast<short>(n.i);
    }
    n.u = width_mask(s.size, static_cast<unsigned long long>(n.i));
    return n;
}

// Only 'L' changes the type fetched: a float passed through "..." arrives as a double, so %f and
// %lf take the same argument.
Number float_arg(const Directive &s, va_list *ap) {
    Number n;
    n.is_float = true;
    if (s.size == 'L') {
        n.is_long_double = true;
        n.ld = va_arg(*ap, long double);
    } else {
        n.d = va_arg(*ap, double);
    }
    return n;
}

// Loads element k of an array argument. Array elements are not promoted, so the size modifier must
// name the stored type exactly: here a plain float conversion reads float and 'l' reads double,
// unlike a single argument.
Number element(const Directive &s, const void *base, std::size_t k) {
    Number n;
    if (is_float_conv(s.conv)) {
        n.is_float = true;
        if (s.size == 'L') {
            n.is_long_double = true;
            n.ld = static_cast<const long double *>(base)[k];
        } else if (s.size == 'l') {
            n.d = static_cast<const double *>(base)[k];
        } else {
            n.d = static_cast<const float *>(base)[k];
        }
        return n;
    }
    n.is_unsigned = !(s.conv == 'd' || s.conv == 'i');
    switch (s.size) {
    case 'h': n.i = static_cast<const int16_t *>(base)[k]; break;
    case 'q': n.i = static_cast<const int64_t *>(base)[k]; break;
    default: n.i = static_cast<const int32_t *>(base)[k]; break;
    }
    n.u = width_mask(s.size, static_cast<unsigned long long>(n.i));
    return n;
}

// Walks the format once, putting text and converted arguments into the write buffer. Arguments are
// fetched strictly in format order through the shared ap_, so each conversion must consume exactly
// its own arguments or later ones are misread. Methods return 0 or an error number, and the first
// error ends the run.
class Printer {
public:
    Printer(WriteBuffer &wb, RawIo &io, va_list *ap) : wb_(wb), io_(io), ap_(ap) {}

    int run(const char *p) {
        while (*p) {
            if (*p == '%') {
                ++p;
                Directive s;
                if (int e = parse_directive(p, Dir::Write, s)) return e;
                if (int e = conversion(s)) return e;
                continue;
            }
            const char *q = p;
            while (*q && *q != '%' && *q != '\\' && *q != '\n') ++q;
            // An ordinary stretch goes out in one put. When it is empty, p stands on a backslash
            // or a line feed, which is handled as a single character below.
            if (q != p) {
                if (int e = wb_.put(io_, p, static_cast<std::size_t>(q - p))) return e;
                p = q;
                continue;
            }
            const char c = format_char(p);
            if (int e = wb_.put(io_, c)) return e;
            // Applies to a line feed typed directly or as an escape in the format. One that comes
            // from a %s or %c argument is plain data and does not trigger a send.
            if (c == '\n')
                if (int e = wb_.send(io_, true)) return e;
        }
        return wb_.send(io_, false);
    }

private:
    // Takes the arguments of one conversion in a fixed order: width, array size, precision, then
    // the value or pointer. Moving one of these fetches would change which argument each one gets.
    int conversion(const Directive &s) {
        if (s.conv == '%') return wb_.put(io_, '%');
        int width = s.width, prec = s.prec;
        bool minus = s.minus;
        if (s.width_kind == Count::Value) {
            width = va_arg(*ap_, int);
            // As in C's printf, a negative width argument means left-justify. For the block
            // conversions the number is an element count, so it is passed on unchanged and block()
            // rejects a negative one.
            if (s.conv != 'b' && s.conv != 'B' && s.conv != 'y' && width < 0) {
                minus = true;
                // Negating INT32_MIN would overflow. INT32_MAX stands in for it and then fails the
                // range check below.
                width = width == INT32_MIN ? INT32_MAX : -width;
            }
        }
        if (s.conv == 'b' || s.conv == 'B' || s.conv == 'y') return block(s, width);
        if (width_out_of_range(s, width)) return I_ERR_PARAM;
        std::size_t count = 1;
        if (s.array) {
            int n = s.array_kind == Count::Fixed ? s.array_count : va_arg(*ap_, int);
            if (n < 0) return I_ERR_PARAM;
            count = static_cast<std::size_t>(n);
        }
        if (s.prec_kind == Count::Value) {
            prec = va_arg(*ap_, int);
            if (prec > kMaxWidth) return I_ERR_PARAM;
        }
        // From here on -1 means no precision; a negative precision argument counts as not given.
        const int p = s.prec_kind == Count::None || prec < 0 ? -1 : prec;
        if (s.conv == 'c' || s.conv == 's') return text(s, width, p, minus);
        if (!s.array) {
            const Number n = is_float_conv(s.conv) ? float_arg(s, ap_) : int_arg(s, ap_);
            return number(s, n, width, p, minus);
        }
        const void *base = va_arg(*ap_, const void *);
        // A null array is accepted only with a count of 0, which writes nothing.
        if (!base && count) return I_ERR_PARAM;
        for (std::size_t k = 0; k < count; ++k) {
            if (k)
                if (int e = wb_.put(io_, ',')) return e;
            // Width, precision and flags apply to each element separately, not to the list as a
            // whole.
            if (int e = number(s, element(s, base, k), width, p, minus)) return e;
        }
        return 0;
    }

    static bool width_out_of_range(const Directive &s, int width) {
        return s.width_kind == Count::Value && width > kMaxWidth;
    }

    int text(const Directive &s, int width, int prec, bool minus) {
        char one;
        const char *str;
        std::size_t len;
        if (s.conv == 'c') {
            one = static_cast<char>(va_arg(*ap_, int));
            str = &one;
            len = 1;
        } else {
            str = va_arg(*ap_, const char *);
            if (!str) return I_ERR_PARAM;
            // With a precision, at most that many bytes are examined, so the text then needs no
            // terminating zero.
            len = prec < 0 ? std::strlen(str) : strnlen(str, static_cast<std::size_t>(prec));
        }
        return padded(str, len, width, minus);
    }

    int padded(const char *str, std::size_t len, int width, bool minus) {
        // The comparison comes first because the subtraction is unsigned: width 3 with 5
        // characters would wrap to a huge pad instead of 0.
        const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > len ? width - len : 0;
        if (!minus)
            for (std::size_t i = 0; i < pad; ++i)
                if (int e = wb_.put(io_, ' ')) return e;
        if (int e = wb_.put(io_, str, len)) return e;
        if (minus)
            for (std::size_t i = 0; i < pad; ++i)
                if (int e = wb_.put(io_, ' ')) return e;
        return 0;
    }

    // Writes a number by its conversion and numeric form.
    int number(const Directive &s, const Number &n, int width, int prec, bool minus) {
        const bool plain = !minus && !s.plus && !s.space && !s.alt && !s.zero && width <= 0 && prec < 0;
        char form = s.form;
        // Plain d, i and u share form '1', so they can take the fast path below. The flags still
        // apply, because any of them makes plain false.
        if (!form && is_int_conv(s.conv) && (s.conv == 'd' || s.conv == 'i' || s.conv == 'u')) form = '1';
        if (plain && form == '1') {
            // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so
            // to_chars cannot run out of space.
            constexpr std::size_t kDigits = 24;
            char tmp[kDigits];
            int err = 0;
            const bool direct = wb_.capacity() >= kDigits;  // straight into the buffer when it can hold any integer
            char *out = direct ? wb_.room(io_, kDigits, &err) : tmp;
            if (!out) return err;
            // Unsigned values print from u, since those above INT64_MAX would come out negative
            // through as_integer(). Floats are cut toward zero there, so 2.7 prints as 2.
            auto r = (!n.is_float && n.is_unsigned) ? std::to_chars(out, out + kDigits, n.u)
                                                    : std::to_chars(out, out + kDigits, n.as_integer());
            const std::size_t k = static_cast<std::size_t>(r.ptr - out);
            if (direct) {
                wb_.commit(k);
                return 0;
            }
            return wb_.put(io_, tmp, k);
        }
        // These forms ignore width, precision and flags.
        if (form == 'H' || form == 'Q' || form == 'B') return radix(s, n, form);

        // Everything else goes through the C library's conversion.
        char cfmt[40];
        char *q = cfmt;
        *q++ = '%';
        if (minus) *q++ = '-';
        if (s.plus) *q++ = '+';
        if (s.space) *q++ = ' ';
        if (s.alt) *q++ = '#';
        if (s.zero) *q++ = '0';
        // A width of 0 is left out, as its digit would be taken for the zero flag. A precision of
        // 0 is kept below because ".0" has a meaning of its own.
        if (width > 0) q += std::snprintf(q, 12, "%d", width);
        if (prec >= 0) q += std::snprintf(q, 13, ".%d", prec);
        char buf[160];
        std::string big;
        // Completes cfmt with the length modifier and conversion, then formats value. The type of
        // value must match len_mod: long long or unsigned long long for "ll", long double for "L",
        // double for "".
        auto emit = [&](auto value, const char *len_mod, char conv) -> int {
            std::snprintf(q, 8, "%s%c", len_mod, conv);
            int k = std::snprintf(buf, sizeof buf, cfmt, value);
            if (k < 0) return I_ERR_INTERNAL;
            // snprintf returns the full length even when it truncates, and needs one byte more for
            // the zero. A double of 1e300 under %f takes 308 characters, so it is formatted again
            // into big.
            if (static_cast<std::size_t>(k) < sizeof buf) return wb_.put(io_, buf, static_cast<std::size_t>(k));
            big.resize(static_cast<std::size_t>(k) + 1);
            std::snprintf(big.data(), big.size(), cfmt, value);
            return wb_.put(io_, big.data(), static_cast<std::size_t>(k));
        };
        switch (form) {
        case '1':
            if (!n.is_float && n.is_unsigned) return emit(n.u, "ll", 'u');
            return emit(n.as_integer(), "ll", 'd');
        case '2': return n.is_long_double ? emit(n.ld, "L", 'f') : emit(n.as_double(), "", 'f');
        case '3': return n.is_long_double ? emit(n.ld, "L", 'E') : emit(n.as_double(), "", 'E');
        default: break;
        }
        if (n.is_float) return n.is_long_double ? emit(n.ld, "L", s.conv) : emit(n.d, "", s.conv);
        return emit(n.u, "ll", s.conv);  // o x X: the bit pattern of the argument's width
    }

    // "#H", "#Q" and "#B" numbers.
    int radix(const Directive &s, const Number &n, char form) {
        // A negative integer shows its bit pattern in its own width: -1 as a short gives #HFFFF. A
        // float is cut to a 64-bit integer first, so -1.5 gives 16 F digits.
        unsigned long long v = n.is_float ? static_cast<unsigned long long>(n.as_integer())
                                          : n.u;
        const unsigned shift = form == 'H' ? 4 : form == 'Q' ? 3 : 1;
        // Room for 64 binary digits and the two-character prefix.
        char buf[68];
        char *end = buf + sizeof buf, *q = end;
        // Digits are built from the last to the first: 10 in octal yields 2, then 1, giving #Q12.
        // The test comes after the body so that zero still gets a digit.
        do {
            *--q = "0123456789ABCDEF"[v & ((1u << shift) - 1)];
            v >>= shift;
        } while (v);
        *--q = form;
        *--q = '#';
        (void)s;
        return wb_.put(io_, q, static_cast<std::size_t>(end - q));
    }

    // %b and %B: a definite-length block; %y: the bare bytes.
    int block(const Directive &s, int count) {
        if (count < 0) return I_ERR_PARAM;
        const char *data = va_arg(*ap_, const char *);
        if (!data && count) return I_ERR_PARAM;
        const std::size_t esize = element_size(s.size);
        // The count is in elements, while the header and the writes below are in bytes.
        const std::size_t bytes = static_cast<std::size_t>(count) * esize;
        if (s.conv != 'y') {
            char len[24];
            auto r = std::to_chars(len, len + sizeof len, bytes);
            const std::size_t digits = static_cast<std::size_t>(r.ptr - len);
            // The header is '#', the number of length digits, then the length: 150 elements of 2
            // bytes give "#3300".
            char head[2] = {'#', static_cast<char>('0' + digits)};
            if (int e = wb_.put(io_, head, 2)) return e;
            if (int e = wb_.put(io_, len, digits)) return e;
        }
        const bool swap = needs_swap(s.little, esize);
        if (!swap) return wb_.put(io_, data, bytes);
        // As many whole elements as the buffer holds, but at least one so that the loop advances.
        // A 10-byte buffer takes two 4-byte elements at a time.
        const std::size_t per = std::max<std::size_t>(1, wb_.capacity() / esize);
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(count)) {
            const std::size_t n = std::min(per, static_cast<std::size_t>(count) - done);
            int err = 0;
            if (n * esize <= wb_.capacity()) {
                // Elements are swapped while being copied into the buffer, so the caller's data
                // stays unchanged and no second copy is needed.
                char *out = wb_.room(io_, n * esize, &err);
                if (!out) return err;
                copy_elements(out, data + done * esize, n, esize, true);
                wb_.commit(n * esize);
            } else {  // a buffer smaller than one element
                char tmp[8];
                copy_elements(tmp, data + done * esize, 1, esize, true);
                if ((err = wb_.put(io_, tmp, esize))) return err;
            }
            done += n;
        }
        return 0;
    }

    WriteBuffer &wb_;
    RawIo &io_;
    va_list *ap_;
};

}  // namespace

int run_printf(WriteBuffer &wb, RawIo &io, const char *format, va_list *ap) {
    Printer pr(wb, io, ap);
    int e = pr.run(format);
    // Drops what is still buffered after a failure, so the start of a broken message does not go
    // out with the next write. Bytes already sent cannot be recalled.
    if (e) wb.discard();
    return e;
}

}  // namespace tovl::fmt
