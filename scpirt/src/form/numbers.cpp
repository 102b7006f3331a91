// Numbers as NR1 and NR3, one by one and in arrays.
#include <cmath>
#include <cstdio>

#include "form_io.h"

namespace qarto::form {

// Turns numbers into NR1 and NR3 text, always with a sign, and writes them one by one or separated
// by commas. nr1 and nr3 fill a caller's buffer and return the length, which the write functions
// pass on to the stream. The form functions only choose the field's type and the number of digits.
// cvt_dbl_str and form_int_to_ascii serve callers that want the text in a buffer, without a
// stream.
int nr1(char *out, int64_t value) {
    // Negated as unsigned, so that the most negative int64 has its magnitude printed without
    // signed overflow.
    return std::snprintf(out, 24, "%c%llu", value < 0 ? '-' : '+',
                         static_cast<unsigned long long>(value < 0 ? -static_cast<uint64_t>(value) : value));
}

// SCPI's stand-ins for values that have no number: 9.91E37 for NaN and
// +-9.9E37 for infinities.
int nr3(char *out, double value, int digits) {
    if (std::isnan(value)) value = 9.91e37;
    if (std::isinf(value)) value = value > 0 ? 9.9e37 : -9.9e37;
    // One digit stands before the point, hence digits - 1 after it: 1.5 with nine digits gives
    // "+1.50000000E+00", 15 characters.
    int n = std::snprintf(out, 40, "%+.*E", digits - 1, value);
    // A two-digit exponent gets a "0" after its sign.
    if (n == digits + 6) {
        // Points at the exponent's sign. The move shifts two digits and the NUL by one place, so
        // "E+00" becomes "E+000" and the text stays terminated.
        char *sign = out + n - 3;
        std::memmove(sign + 2, sign + 1, 3);
        sign[1] = '0';
        ++n;
    }
    return n;
}

namespace {

int write_nr1(qarto_stream *s, int64_t v) {
    char text[24];
    return put(s, text, nr1(text, v));
}

int write_nr3(qarto_stream *s, double v, int digits) {
    char text[40];
    return put(s, text, nr3(text, v, digits));
}

template <class T, class Each>
int write_array(qarto_stream *s, const void *field, Each each) {
    Span<int32_t> a = span_of<int32_t>(field);
    // Checked before anything is written. A count of zero passes even with a null address and
    // writes nothing.
    if (a.length < 0 || (a.length > 0 && !a.data)) return QARTO_NOT_REPRESENTABLE;
    Staging out(s);
    char text[40];
    for (int32_t i = 0; i < a.length; ++i) {
        // The comma goes before each element but the first, so none trails.
        if (i) out.add(',');
        out.add(text, each(text, field_as<T>(a.data + i * sizeof(T))));
    }
    return 0;
}

}  // namespace
}  // namespace qarto::form

using namespace qarto::form;

extern "C" {

int cvt_dbl_str(double value, char *buffer, int digits, int, int) {
    if (!buffer) return 0;
    if (digits < 1) digits = 1;
    // At 17 digits the text takes 17 + 7 characters and a NUL, so the buffer needs 25 bytes.
    if (digits > 17) digits = 17;
    nr3(buffer, value, digits);
    return 0;
}

// Digits are set from the right, ending at buffer[16], with no NUL added; the result is the index
// of the first one. For 305 the loop leaves '3', '0', '5' at 14 to 16 and returns 14.
int form_int_to_ascii(uint64_t value, char *buffer, int *start) {
    int i = 16;
    // The last digit is set outside the loop, so that 0 yields one '0'.
    buffer[16] = static_cast<char>('0' + value % 10);
    for (value /= 10; value; value /= 10) {
        if (i == 1) return QARTO_NOT_REPRESENTABLE;  // 16 digits at most
        buffer[--i] = static_cast<char>('0' + value % 10);
    }
    if (start) *start = i;
    return i;
}

int form_int16_nr1(qarto_stream *s, void *f, void *, qarto_exec_context *) { return write_nr1(s, field_as<int16_t>(f)); }
int form_int32_nr1(qarto_stream *s, void *f, void *, qarto_exec_context *) { return write_nr1(s, field_as<int32_t>(f)); }
int form_uint16_nr1(qarto_stream *s, void *f, void *, qarto_exec_context *) { return write_nr1(s, field_as<uint16_t>(f)); }
// An int64_t holds the whole uint32 range, so large values do not turn negative.
int form_uint32_nr1(qarto_stream *s, void *f, void *, qarto_exec_context *) { return write_nr1(s, field_as<uint32_t>(f)); }

int form_boolean(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    return put_char(s, field_as<int16_t>(f) ? '1' : '0');
}

// Writes a constant; the field is not read.
int form_int16_opc(qarto_stream *s, void *, void *, qarto_exec_context *) { return put_char(s, '1'); }

int form_float64_nr3(qarto_stream *s, void *f, void *, qarto_exec_context *) { return write_nr3(s, field_as<double>(f), 9); }
int form_float64_11nr3(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    return write_nr3(s, field_as<double>(f), 11);
}
int form_float32_nr3(qarto_stream *s, void *f, void *, qarto_exec_context *) { return write_nr3(s, field_as<float>(f), 7); }

int form_int16_array(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    return write_array<int16_t>(s, f, [](char *out, int16_t v) { return nr1(out, v); });
}
int form_uint8_array(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    return write_array<uint8_t>(s, f, [](char *out, uint8_t v) { return nr1(out, v); });
}
int form_float32_array(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    return write_array<float>(s, f, [](char *out, float v) { return nr3(out, v, 7); });
}
int form_float64_array(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    return write_array<double>(s, f, [](char *out, double v) { return nr3(out, v, 9); });
}

}  // extern "C"
