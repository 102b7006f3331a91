// What the formatters share: writing to the stream, reading their fields,
// and the 128-byte staging buffer that gathers small pieces into few
// stream writes.
#pragma once

#include <cstdint>
#include <cstring>

#include "kdqart.h"

namespace qarto::form {

inline int put_char(qarto_stream *s, int c) { return s->ops->put_char(s, c); }
inline int put(qarto_stream *s, const char *data, int n) { return s->ops->put_block(s, data, n); }
inline int put_text(qarto_stream *s, const char *text) { return put(s, text, static_cast<int>(std::strlen(text))); }

template <class T>
T field_as(const void *field) {
    T v;
    std::memcpy(&v, field, sizeof v);
    return v;
}

// A {length, address} or {count, address} field: the address is the
// field's second 8-byte slot.
template <class Length>
struct Span {
    Length length;
    const char *data;
};
template <class Length>
Span<Length> span_of(const void *field) {
    return {field_as<Length>(field), field_as<const char *>(static_cast<const char *>(field) + 8)};
}

class Staging {
public:
    explicit Staging(qarto_stream *s) : s_(s) {}
    ~Staging() { flush(); }
    void add(const char *data, int n) {
        if (used_ + n > SIZE) flush();
        if (n > SIZE) {
            put(s_, data, n);
            return;
        }
        std::memcpy(buffer_ + used_, data, static_cast<size_t>(n));
        used_ += n;
    }
    void add(char c) { add(&c, 1); }
    void flush() {
        if (used_) put(s_, buffer_, used_);
        used_ = 0;
    }

private:
    static constexpr int SIZE = 128;
    qarto_stream *s_;
    char buffer_[SIZE];
    int used_ = 0;
};

// NR1 of a signed value: "+" for zero and positive, "-" for negative.
int nr1(char *out, int64_t value);
// NR3 of value with `digits` significant digits: digits + 7 characters.
int nr3(char *out, double value, int digits);

}  // namespace qarto::form
