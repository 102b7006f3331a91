// The read side of the format language.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "binary.h"
#include "engine.h"
#include "ierrno.h"
#include "number.h"
#include "directive.h"

namespace tovl::fmt {
namespace {

constexpr int kEof = ReadBuffer::kEof;
constexpr std::size_t kNoLimit = SIZE_MAX;
constexpr std::size_t kMaxToken = 400;  // longest number text accepted

bool space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool dec(int c) { return c >= '0' && c <= '9'; }
int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

void store_integer(void *dst, std::size_t k, char size, long long v) {
    switch (size) {
    case 'h': static_cast<int16_t *>(dst)[k] = static_cast<int16_t>(v); break;
    case 'q': static_cast<int64_t *>(dst)[k] = static_cast<int64_t>(v); break;
    default: static_cast<int32_t *>(dst)[k] = static_cast<int32_t>(v); break;
    }
}

// The value of an integer for the conversion's destination, or
// I_ERR_OVERFLOW when it does not fit there (the destination is left as it
// was).  Signed conversions of decimal text take the signed range of the
// destination's width; unsigned conversions and non-decimal text also take
// its bit patterns.
int fit_integer(const Directive &s, const Number &n, long long *out) {
    const int bits = s.size == 'h' ? 16 : s.size == 'q' ? 64 : 32;
    const bool patterns = (s.conv != 'd' && s.conv != 'i') || n.non_decimal;
    const unsigned long long top =
        patterns ? (bits == 64 ? UINT64_MAX : (1ULL << bits) - 1) : (1ULL << (bits - 1)) - 1;
    const long long low = bits == 64 ? INT64_MIN : -(1LL << (bits - 1));
    if (n.is_float) {
        const long double v = std::trunc(n.is_long_double ? n.ld : n.d);
        if (!(v >= static_cast<long double>(low) && v <= static_cast<long double>(top)))
            return I_ERR_OVERFLOW;  // NaN too
        *out = v >= 0 ? static_cast<long long>(static_cast<unsigned long long>(v)) : static_cast<long long>(v);
        return 0;
    }
    if (n.too_long) return I_ERR_OVERFLOW;
    if (n.is_unsigned) {
        if (n.u > top) return I_ERR_OVERFLOW;
    } else if (n.i < low) {
        return I_ERR_OVERFLOW;
    }
    *out = n.as_integer();
    return 0;
}

void store_float(void *dst, std::size_t k, char size, const Number &n) {
    switch (size) {
    case 'L': static_cast<long double *>(dst)[k] = n.as_long_double(); break;
    case 'l': static_cast<double *>(dst)[k] = n.as_double(); break;
    default: static_cast<float *>(dst)[k] = static_cast<float>(n.as_double()); break;
    }
}

class Scanner {
public:
    Scanner(ReadBuffer &rb, RawIo &io, va_list *ap) : rb_(rb), io_(io), ap_(ap) {}

    int run(const char *p) {
        rb_.begin_read();
        while (*p) {
            if (*p == '%') {
                ++p;
                Directive s;
                if (int e = parse_directive(p, Dir::Read, s)) return e;
                if (int e = conversion(s)) return e;
                if (rb_.error()) return rb_.error();
                continue;
            }
            const char c = format_char(p);
            if (space(static_cast<unsigned char>(c))) {
                skip_space();
            } else {
                if (peek() != static_cast<unsigned char>(c)) return mismatch();
                rb_.advance();
            }
        }
        return rb_.error();
    }

private:
    int peek() { return rb_.peek(io_); }
    void skip_space() {
        while (space(peek())) rb_.advance();
    }
    // Where a conversion starts: after white space when it skips it, and on
    // the next message when the one being read is used up.
    void start(bool skip) {
        if (skip) skip_space();
        if (rb_.at_message_end()) {
            rb_.next_message();
            if (skip) skip_space();
        }
    }
    // The input does not match: a failed transfer is the better reason.
    int mismatch() const { return rb_.error() ? rb_.error() : I_ERR_DATA; }

    // The destination of a conversion (none when suppressed).
    int destination(const Directive &s, void **dst) {
        *dst = nullptr;
        if (s.suppress) return 0;
        *dst = va_arg(*ap_, void *);
        return *dst ? 0 : I_ERR_PARAM;
    }
    // The count pointer of a '#' count; its value is the capacity.
    int in_out(int **cnt, std::size_t *cap) {
        *cnt = va_arg(*ap_, int *);
        if (!*cnt || **cnt < 0) return I_ERR_PARAM;
        *cap = static_cast<std::size_t>(**cnt);
        return 0;
    }

    int conversion(const Directive &s) {
        switch (s.conv) {
        case '%':
            start(true);
            if (peek() != '%') return mismatch();
            rb_.advance();
            return 0;
        case 'c': return chars(s);
        case 's': case '[': case 't': case 'T': return text(s);
        case 'b': case 'B': return block(s);
        case 'y': return raw(s);
        default: return numbers(s);
        }
    }

    // Numbers, alone or as a comma-separated array.
    int numbers(const Directive &s) {
        int *cnt = nullptr;
        std::size_t cap = 1;
        if (s.array) {
            if (s.array_kind == Count::InOut) {
                if (int e = in_out(&cnt, &cap)) return e;
            } else {
                cap = static_cast<std::size_t>(s.array_count);
            }
        }
        void *dst;
        if (int e = destination(s, &dst)) return e;
        std::size_t seen = 0;
        const bool floats = is_float_conv(s.conv);
        for (;;) {
            Number n;
            if (int e = number(s, n)) {
                if (cnt) *cnt = static_cast<int>(std::min(seen, cap));
                return e;
            }
            if (dst && seen < cap) {
                if (floats) {
                    store_float(dst, seen, s.size, n);
                } else {
                    long long v;
                    if (int e = fit_integer(s, n, &v)) {
                        if (cnt) *cnt = static_cast<int>(seen);
                        return e;
                    }
                    store_integer(dst, seen, s.size, v);
                }
            }
            ++seen;  // elements beyond the capacity are read and dropped
            if (!s.array || peek() != ',') break;
            rb_.advance();
        }
        if (cnt) *cnt = static_cast<int>(std::min(seen, cap));
        return 0;
    }

    // Reads the text of one number for the conversion and converts it.
    int number(const Directive &s, Number &n) {
        start(true);
        std::size_t limit = s.width_kind == Count::Fixed && s.width > 0 ? static_cast<std::size_t>(s.width) : kMaxToken;
        limit = std::min(limit, kMaxToken);
        char tok[kMaxToken + 1];
        std::size_t len = 0;
        auto take_if = [&](auto pred) {
            if (len >= limit) return false;
            int c = peek();
            if (c == kEof || !pred(c)) return false;
            tok[len++] = static_cast<char>(c);
            rb_.advance();
            return true;
        };
        auto is = [](char want) { return [want](int c) { return c == want; }; };
        // A run of decimal digits, taken from the buffer a stretch at a time.
        auto take_digits = [&] {
            while (len < limit && dec(peek())) {
                const char *d = rb_.data();
                const std::size_t room = std::min(rb_.available(), limit - len);
                std::size_t k = 0;
                do {
                    tok[len + k] = d[k];
                    ++k;
                } while (k < room && dec(static_cast<unsigned char>(d[k])));
                len += k;
                rb_.consume(k);
            }
        };
        bool negative = false;
        if (take_if([](int c) { return c == '+' || c == '-'; })) negative = tok[0] == '-';
        const std::size_t body = len;

        int base = 10;
        bool real = false;
        bool lead_zero = false;  // "0" or "0x" before the digits of %i and %x
        const char c = s.conv;
        if (c != 'o' && c != 'x' && c != 'X' && take_if(is('#'))) {
            // <NON-DECIMAL NUMERIC> #H, #Q, #B
            if (!take_if([](int ch) { return std::strchr("HhQqBb", ch) != nullptr; })) return mismatch();
            const char r = static_cast<char>(tok[len - 1] | 0x20);
            base = r == 'h' ? 16 : r == 'q' ? 8 : 2;
        } else if (c == 'x' || c == 'X' || c == 'i') {
            if (take_if(is('0'))) {
                lead_zero = true;
                if (take_if([](int ch) { return ch == 'x' || ch == 'X'; })) base = 16;
                else base = c == 'i' ? 8 : 16;
            } else if (c != 'i') {
                base = 16;
            }
        } else if (c == 'o') {
            base = 8;
        }
        const std::size_t digits_at = len;
        if (base != 10) {
            while (take_if([base](int ch) { return digit_value(ch) < base; })) {}
        } else {
            take_digits();
            if (c != 'i') {
                const bool had_int = len > digits_at;
                if (take_if(is('.'))) {
                    real = true;
                    take_digits();
                    if (!had_int && len == digits_at + 1) return mismatch();
                }
                if (len > digits_at && take_if([](int ch) { return ch == 'e' || ch == 'E'; })) {
                    real = true;
                    take_if([](int ch) { return ch == '+' || ch == '-'; });
                    if (!take_if(dec)) return mismatch();
                    take_digits();
                }
            }
        }
        const char *first = tok + digits_at;
        const std::size_t count = len - digits_at;
        if (count == 0) return lead_zero ? integer("0", 1, 10, negative, n) : mismatch();
        if (!real) {
            n.non_decimal = base != 10;
            return integer(first, count, base, negative, n);
        }
        n.is_float = true;
        const char *from = tok + body;
        if (s.size == 'L') {
            n.is_long_double = true;
            tok[len] = 0;
            n.ld = std::strtold(from, nullptr);
        } else {
            auto r = std::from_chars(from, tok + len, n.d);
            if (r.ec == std::errc::result_out_of_range) {
                tok[len] = 0;
                n.d = std::strtod(from, nullptr);
            } else if (r.ec != std::errc()) {
                return I_ERR_DATA;
            }
        }
        if (negative) {
            n.d = -n.d;
            n.ld = -n.ld;
        }
        return 0;
    }

    // An integer of digits in base: a non-negative one as its magnitude
    // (is_unsigned), a negative one as its value; too_long when the text
    // is beyond 64 bits.
    static int integer(const char *p, std::size_t len, int base, bool negative, Number &n) {
        unsigned long long v = 0;
        bool over = false;
        if (base == 10 && len <= 19) {
            // below 10^19: cannot pass 64 bits
            for (std::size_t k = 0; k < len; ++k) v = v * 10 + static_cast<unsigned>(p[k] - '0');
        } else {
            for (std::size_t k = 0; k < len; ++k) {
                const unsigned d = static_cast<unsigned>(digit_value(static_cast<unsigned char>(p[k])));
                over |= __builtin_mul_overflow(v, static_cast<unsigned>(base), &v);
                over |= __builtin_add_overflow(v, d, &v);
            }
        }
        constexpr unsigned long long kMostNegative = 1ULL << 63;
        n.too_long = over || (negative && v > kMostNegative);
        n.is_unsigned = !negative;
        n.u = v;
        n.i = negative ? static_cast<long long>(0 - v) : static_cast<long long>(v);
        return 0;
    }

    // %c: a fixed number of characters, no terminating zero.
    int chars(const Directive &s) {
        int *cnt = nullptr;
        std::size_t cap = s.width_kind == Count::Fixed && s.width > 0 ? static_cast<std::size_t>(s.width) : 1;
        if (s.width_kind == Count::InOut)
            if (int e = in_out(&cnt, &cap)) return e;
        void *vdst;
        if (int e = destination(s, &vdst)) return e;
        char *dst = static_cast<char *>(vdst);
        if (cap) start(false);
        std::size_t n = 0;
        while (n < cap && peek() != kEof) {
            const std::size_t k = std::min(rb_.available(), cap - n);
            if (dst) std::memcpy(dst + n, rb_.data(), k);
            rb_.consume(k);
            n += k;
        }
        if (cnt) {
            *cnt = static_cast<int>(n);
            return 0;
        }
        return n == cap ? 0 : mismatch();
    }

    // %s, %[...], %t and %T: zero-terminated texts.
    int text(const Directive &s) {
        const bool line = s.conv == 't' || s.conv == 'T';
        if (!line) start(s.conv == 's');  // %t and %T read the rest of the message being read
        int *cnt = nullptr;
        std::size_t room = kNoLimit;  // characters the destination takes
        bool cut = line;              // characters beyond the room are read and dropped
        if (s.width_kind == Count::Fixed && s.width > 0) room = static_cast<std::size_t>(s.width);
        if (s.width_kind == Count::InOut) {
            std::size_t size;
            if (int e = in_out(&cnt, &size)) return e;
            if (size == 0) return I_ERR_PARAM;  // not even room for the zero
            room = size - 1;
            cut = true;
        }
        void *vdst;
        if (int e = destination(s, &vdst)) return e;
        char *dst = static_cast<char *>(vdst);
        std::size_t stored = 0, seen = 0;
        for (;;) {
            const int c = peek();
            if (c == kEof) break;
            if (s.conv == 's' && space(c)) break;
            if (s.conv == '[' && !in_set(s, static_cast<unsigned char>(c))) break;
            if (stored == room && !cut) break;
            if (stored < room) {
                if (dst) dst[stored] = static_cast<char>(c);
                ++stored;
            }
            rb_.advance();
            ++seen;
            if (s.conv == 'T' && c == '\n') break;
        }
        if (dst) dst[stored] = 0;
        if (cnt) *cnt = static_cast<int>(stored);
        if (rb_.error()) return rb_.error();
        return seen || line ? 0 : mismatch();
    }

    // Reads n bytes into the first cap bytes of dst (null: drops them);
    // returns the bytes read, fewer when the message ends by END.  The
    // count says where the data ends, so a termination character among
    // the bytes is data and the read goes on into the next transfer.
    // Whole transfers that fall inside the destination go straight there.
    std::size_t bytes(char *dst, std::size_t cap, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const std::size_t chunk = rb_.chunk();
            if (dst && rb_.can_refill() && n - got >= chunk && cap >= got && cap - got >= chunk) {
                got += rb_.read_direct(io_, dst + got);
                continue;
            }
            if (peek() == kEof) {
                if (!rb_.at_message_end() || rb_.ended_by_end()) break;
                rb_.next_message();
                continue;
            }
            const std::size_t k = std::min(rb_.available(), n - got);
            if (dst && got < cap) std::memcpy(dst + got, rb_.data(), std::min(k, cap - got));
            rb_.consume(k);
            got += k;
        }
        return got;
    }

    // Puts the stored elements into host order.
    static void to_host(const Directive &s, char *dst, std::size_t elements, std::size_t esize) {
        if (dst && needs_swap(s.little, esize))
            for (std::size_t k = 0; k < elements; ++k) std::reverse(dst + k * esize, dst + (k + 1) * esize);
    }

    int capacity(const Directive &s, int **cnt, std::size_t *cap) {
        *cnt = nullptr;
        *cap = 0;
        if (s.width_kind == Count::InOut) return in_out(cnt, cap);
        if (s.width_kind == Count::Fixed) *cap = static_cast<std::size_t>(s.width);
        return 0;
    }

    // %b and %B: a definite-length (#<n><length>) or indefinite-length (#0) block.
    int block(const Directive &s) {
        int *cnt;
        std::size_t cap;
        if (int e = capacity(s, &cnt, &cap)) return e;
        void *vdst;
        if (int e = destination(s, &vdst)) return e;
        char *dst = static_cast<char *>(vdst);
        const std::size_t esize = element_size(s.size);
        const std::size_t cap_bytes = cap * esize;
        if (cnt) *cnt = 0;
        start(true);
        if (peek() != '#') return mismatch();
        rb_.advance();
        const int d = peek();
        if (!dec(d)) return mismatch();
        rb_.advance();
        std::size_t got = 0;
        bool short_block = false;
        if (d == '0') {
            // data up to the end of the message; the line feed that carries END ends the block
            int held = kEof;
            for (int c; (c = peek()) != kEof; rb_.advance()) {
                if (held != kEof) {
                    if (dst && got < cap_bytes) dst[got] = static_cast<char>(held);
                    ++got;
                }
                held = c;
            }
            if (held != kEof && held != '\n') {
                if (dst && got < cap_bytes) dst[got] = static_cast<char>(held);
                ++got;
            }
        } else {
            std::size_t len = 0;
            for (int k = 0; k < d - '0'; ++k) {
                const int c = peek();
                if (!dec(c)) return mismatch();
                len = len * 10 + static_cast<std::size_t>(c - '0');
                rb_.advance();
            }
            got = bytes(dst, cap_bytes, len);
            short_block = got < len;
        }
        const std::size_t stored = std::min(got, cap_bytes) / esize;
        to_host(s, dst, stored, esize);
        if (cnt) *cnt = static_cast<int>(stored);
        if (short_block || got % esize) return mismatch();
        return 0;
    }

    // %y: count elements of bare binary data.
    int raw(const Directive &s) {
        int *cnt;
        std::size_t cap;
        if (int e = capacity(s, &cnt, &cap)) return e;
        void *vdst;
        if (int e = destination(s, &vdst)) return e;
        char *dst = static_cast<char *>(vdst);
        const std::size_t esize = element_size(s.size);
        if (cap) start(false);
        const std::size_t got = bytes(dst, cap * esize, cap * esize);
        const std::size_t stored = got / esize;
        to_host(s, dst, stored, esize);
        if (cnt) {
            *cnt = static_cast<int>(stored);
            return rb_.error();
        }
        return got == cap * esize ? 0 : mismatch();
    }

    ReadBuffer &rb_;
    RawIo &io_;
    va_list *ap_;
};

}  // namespace

int run_scanf(ReadBuffer &rb, RawIo &io, const char *format, va_list *ap) {
    Scanner sc(rb, io, ap);
    return sc.run(format);
}

}  // namespace tovl::fmt
