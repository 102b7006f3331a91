// Definite and indefinite blocks, with and without byte-order reversal.
#include <cstdio>

#include "form_io.h"

namespace qarto::form {
namespace {

// Writes bytes as IEEE 488.2 blocks, either with a counted header or after "#0". Lengths and
// pointers are checked and the header is written before any data, so a refused definite block
// leaves nothing on the stream. The plain forms hand the data straight to the stream; the reversed
// ones pass through reversed_block, which turns each element around and gathers the pieces in a
// Staging. Indefinite forms return QARTO_INDEFINITE, which also ends Qformatter's walk, so no
// field follows them.
int header(qarto_stream *s, int64_t n) { return form_block_header(s, n); }

// Elements of `width` bytes, each with its bytes reversed; a last partial
// element of r bytes as width - r zeros and its r bytes reversed.
void reversed(qarto_stream *s, const char *data, int64_t length, int width) {
    Staging out(s);
    char element[16];
    for (int64_t at = 0; at < length; at += width) {
        int r = length - at < width ? static_cast<int>(length - at) : width;
        // Cleared for every element, or a short last one would carry bytes of the element before
        // it.
        std::memset(element, 0, sizeof element);
        // With width 4 and two bytes left, a and b, element[3] = a and element[2] = b, so 0 0 b a
        // is written.
        for (int i = 0; i < r; ++i) element[width - 1 - i] = data[at + i];
        out.add(element, width);
    }
}

template <class Length>
int reversed_block(qarto_stream *s, const void *field, int width, bool definite) {
    Span<Length> b = span_of<Length>(field);
    int64_t length = b.length;
    if (length < 0 || (length > 0 && !b.data)) return QARTO_NOT_REPRESENTABLE;
    // Rounds up to whole elements, as the header must count the padding too: 5 bytes at width 4
    // give (5 + 3) / 4 * 4 = 8. The 64-bit type keeps the sum from overflowing.
    int64_t rounded = (length + width - 1) / width * width;
    if (definite) {
        if (int e = header(s, rounded)) return e;
    } else {
        put(s, "#0", 2);
    }
    reversed(s, b.data, length, width);
    return definite ? 0 : QARTO_INDEFINITE;
}

}  // namespace
}  // namespace qarto::form

using namespace qarto::form;

extern "C" {

int form_block_header(qarto_stream *s, int64_t n) {
    char digits[24];
    int count = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
    // Mend: the header's one digit can count at most nine length digits.
    if (n < 0 || count > 9) return QARTO_NOT_REPRESENTABLE;
    // For n = 1234 the text becomes "#41234", six bytes. The longest header, 2 + 9 bytes, fits in
    // the 12.
    char text[12] = {'#', static_cast<char>('0' + count)};
    std::memcpy(text + 2, digits, static_cast<size_t>(count));
    return put(s, text, count + 2);
}

int form_def_block(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    Span<uint16_t> b = span_of<uint16_t>(f);
    if (b.length && !b.data) return QARTO_NOT_REPRESENTABLE;
    if (int e = form_block_header(s, b.length)) return e;
    return put(s, b.data, b.length);
}

int form_def_lblock(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    Span<int32_t> b = span_of<int32_t>(f);
    if (b.length < 0 || (b.length && !b.data)) return QARTO_NOT_REPRESENTABLE;
    if (int e = form_block_header(s, b.length)) return e;
    return s->ops->put_long_block(s, b.data, b.length);
}

int form_indef_block(qarto_stream *s, void *f, void *, qarto_exec_context *) {
    Span<uint16_t> b = span_of<uint16_t>(f);
    put(s, "#0", 2);
    // A null address leaves just "#0", with no error.
    if (b.data) put(s, b.data, b.length);
    return QARTO_INDEFINITE;
}

// Each use defines three formatters for one element width: definite with a 16-bit length, definite
// with a 32-bit length, and indefinite with a 16-bit length.
#define QARTO_REVERSED(n)                                                               \
    int form_def##n##_block(qarto_stream *s, void *f, void *, qarto_exec_context *) {   \
        return reversed_block<uint16_t>(s, f, n, true);                                 \
    }                                                                                   \
    int form_def##n##_lblock(qarto_stream *s, void *f, void *, qarto_exec_context *) {  \
        return reversed_block<int32_t>(s, f, n, true);                                  \
    }                                                                                   \
    int form_indef##n##_block(qarto_stream *s, void *f, void *, qarto_exec_context *) { \
        return reversed_block<uint16_t>(s, f, n, false);                                \
    }
QARTO_REVERSED(2)
QARTO_REVERSED(4)
QARTO_REVERSED(8)
QARTO_REVERSED(16)
#undef QARTO_REVERSED

}  // extern "C"
