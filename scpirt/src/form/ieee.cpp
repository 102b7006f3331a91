// IEEE 754 values in big-endian byte order, alone and in blocks.
#include "form_io.h"

namespace qarto::form {
namespace {

// Writes floats and doubles with the most significant byte first, alone or as an array in a
// definite block. Both value and array get their byte order from big_endian, which reverses the
// bytes in memory and so relies on a little-endian host. The type handed to value, or array's Out,
// decides how many bytes each number takes.
template <class T>
void big_endian(char *out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof bytes);
    for (size_t i = 0; i < sizeof bytes; ++i) out[i] = bytes[sizeof bytes - 1 - i];
}

template <class T>
int value(qarto_stream *s, T v) {
    char out[sizeof(T)];
    big_endian(out, v);
    return put(s, out, static_cast<int>(sizeof out));
}

// The header for count x sizeof(Out), then the elements converted to Out;
// `per_value` writes each through its own put-block, else in 128-byte
// pieces.
template <class In, class Out>
int array(qarto_stream *s, const void *field, bool per_value) {
    Span<int32_t> a = span_of<int32_t>(field);
    if (a.length < 0 || (a.length > 0 && !a.data)) return QARTO_NOT_REPRESENTABLE;
    // The header counts bytes, not elements: three doubles give 24, written "#224". The product is
    // taken in 64 bits, as a large int32 count times 8 would overflow an int.
    if (int e = form_block_header(s, int64_t{a.length} * static_cast<int64_t>(sizeof(Out)))) return e;
    // Its destructor writes the last gathered bytes on return; with per_value it stays empty and
    // writes nothing.
    Staging out(s);
    char bytes[sizeof(Out)];
    for (int32_t i = 0; i < a.length; ++i) {
        // Converted before the bytes are reversed. field_as copies the element, so the data needs
        // no alignment.
        big_endian(bytes, static_cast<Out>(field_as<In>(a.data + i * sizeof(In))));
        if (per_value)
            put(s, bytes, static_cast<int>(sizeof bytes));
        else
            out.add(bytes, static_cast<int>(sizeof bytes));
    }
    return 0;
}

}  // namespace
}  // namespace qarto::form

using namespace qarto::form;

extern "C" {

int form_fl32_f32(qarto_stream *s, void *f, void *, qarto_exec_context *) { return value(s, field_as<float>(f)); }
int form_fl64_f64(qarto_stream *s, void *f, void *, qarto_exec_context *) { return value(s, field_as<double>(f)); }
int form_fl32_f64(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    // The cast picks the 8-byte form of value; widening a float loses nothing.
    return value(s, static_cast<double>(field_as<float>(f)));
}

int form_fl64_s32(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    // A fixed header: one length digit, then a length of 4 bytes.
    put(s, "#14", 3);
    return value(s, static_cast<float>(field_as<double>(f)));
}

int form_fl64_s64(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    put(s, "#18", 3);
    return value(s, field_as<double>(f));
}

int form_fl32_a32(qarto_stream *s, void *f, void *, qarto_exec_context *) { return array<float, float>(s, f, false); }
int form_fl64_a64(qarto_stream *s, void *f, void *, qarto_exec_context *) { return array<double, double>(s, f, false); }
int form_fl32_a64(qarto_stream *s, void *f, void *, qarto_exec_context *) { return array<float, double>(s, f, true); }

}  // extern "C"
