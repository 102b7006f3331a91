// The string reader (string_*): the bytes of a text, then the end of
// message on every further get.
#include "kdqart.h"
#include "stream_slots.h"

namespace {

// Relies on base lying at the start of qarto_string_stream, since the operations are handed the
// address of base.
qarto_string_stream *self(qarto_stream *s) { return reinterpret_cast<qarto_string_stream *>(s); }

volatile int kind_seen;
void string_kind() { kind_seen = 3; }

const qarto_stream_ops kStringOps = {
    string_kind,            string_close,           string_get_char,     string_unget_char,
    string_get_block,       qarto::slot::none_code, qarto::slot::none_put, qarto::slot::none_put,
    qarto::slot::none_call, string_void,            qarto::slot::none_control, string_status,
    qarto::slot::none_code, qarto::slot::none_code, string_void,         qarto::slot::none_code,
    string_void,
};

}  // namespace

extern "C" {

// The text is borrowed, not copied, and must stay valid while the stream is read. Its end comes
// from length alone, so it may contain zero bytes; a null text is accepted with length 0.
int string_open(qarto_string_stream *stream, const char *text, int length) {
    if (!stream || length < 0 || (!text && length > 0)) return 4;
    stream->base.get = string_get_char;
    stream->base.ops = &kStringOps;
    stream->text = text;
    stream->length = length;
    stream->position = 0;
    return 0;
}

int string_close(qarto_stream *stream) { return stream ? 0 : 4; }

int string_get_char(qarto_stream *stream) {
    if (!stream) return QARTO_CODE_END;
    qarto_string_stream *r = self(stream);
    // The cast returns byte 0xFF as 255 even where char is signed, so text bytes never come out
    // negative.
    if (r->position < r->length) return static_cast<unsigned char>(r->text[r->position++]);
    // Past the end: one step beyond it, so that an unget repeats the end.
    r->position = r->length + 1;
    return QARTO_CODE_END;
}

// With the text AB read to its end, position is 3. One unget makes it 2, and the next get reports
// the end again; two ungets make it 1, and the next get returns B.
int string_unget_char(qarto_stream *stream) {
    if (!stream) return 4;
    qarto_string_stream *r = self(stream);
    if (r->position > 0) --r->position;
    return 0;
}

// May return fewer than n bytes, and 0 at the end. It adds no terminating zero and, unlike
// string_get_char, never moves past the end.
int string_get_block(qarto_stream *stream, char *buffer, int n) {
    if (!stream || !buffer || n <= 0) return 0;
    qarto_string_stream *r = self(stream);
    int count = 0;
    while (count < n && r->position < r->length) buffer[count++] = r->text[r->position++];
    return count;
}

int string_status(qarto_stream *stream) {
    if (!stream) return 0;
    qarto_string_stream *r = self(stream);
    // After the end has been reported, position is length + 1, so the plain difference would be
    // -1.
    return r->position < r->length ? r->length - r->position : 0;
}

int string_void(qarto_stream *) { return 0; }

}  // extern "C"
