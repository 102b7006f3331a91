/*
 * Serves codes from a caller's text and collects codes into a caller's buffer behind the run
 * time's general stream interface. An open call points the stream at the caller's memory and at
 * one of two constant operation tables, whose functions cast the stream back to reach their state.
 * That state is one position checked against size; on input, positions past size record how much
 * of the end was delivered. Nothing is copied at open, so the caller's memory must outlive the
 * stream.
 */
#include "buffer_stream.h"

#include <cstring>

#include "stream_slots.h"

namespace {

// Works because base is the first member of qarto_buffer_stream, so both share one address; a
// stream of another kind must not come here.
qarto_buffer_stream *self(qarto_stream *s) { return reinterpret_cast<qarto_buffer_stream *>(s); }

// The kinds' constructor slots only identify a kind; their bodies differ so
// that no linker folds them into one address.
volatile int kind_seen;

// ---- input ----

void input_kind() { kind_seen = 1; }

// For a two-byte text the gets return both bytes, the END (position 3), then EOI (position 4); an
// unget goes back to 3, where the next get returns EOI again.
int input_get(qarto_stream *s) {
    qarto_buffer_stream *b = self(s);
    if (b->position < b->size) return static_cast<unsigned char>(b->data.in[b->position++]);
    if (b->position == b->size) {
        ++b->position;
        return QARTO_CODE_END_LF;
    }
    // Ended: stays one past the END, so that an unget repeats the end too.
    b->position = b->size + 2;
    return QARTO_CODE_EOI;
}

int input_unget(qarto_stream *s) {
    qarto_buffer_stream *b = self(s);
    if (b->position > 0) --b->position;
    return 0;
}

int input_get_block(qarto_stream *s, char *buf, int n) {
    qarto_buffer_stream *b = self(s);
    if (!buf || n <= 0 || b->position >= b->size) return 0;
    int count = b->size - b->position < n ? b->size - b->position : n;
    std::memcpy(buf, b->data.in + b->position, static_cast<size_t>(count));
    b->position += count;
    return count;
}

int input_status(qarto_stream *s) {
    qarto_buffer_stream *b = self(s);
    return b->position < b->size ? b->size - b->position : 0;
}

int run_call(qarto_stream *, int (*routine)(void *), void *user) { return routine ? routine(user) : 4; }

const qarto_stream_ops kInputOps = {
    input_kind,         qarto::slot::none,         input_get,         input_unget,
    input_get_block,    qarto::slot::none_code,    qarto::slot::none_put, qarto::slot::none_put,
    run_call,           qarto::slot::none,         qarto::slot::none_control, input_status,
    qarto::slot::none_code, qarto::slot::none_code, qarto::slot::none, qarto::slot::none_code,
    qarto::slot::none,
};

// ---- output ----

void output_kind() { kind_seen = 2; }

int output_put(qarto_stream *s, int code) {
    qarto_buffer_stream *b = self(s);
    // With size 4, bytes land at 0 to 2; at position 3 the test 3 + 1 >= 4 holds, which keeps
    // index 3 for the NUL.
    if (b->position + 1 >= b->size) return 0;  // no room beside the NUL: dropped
    b->data.out[b->position++] = static_cast<char>(code & 0xFF);
    b->data.out[b->position] = '\0';
    return 0;
}

int output_put_block(qarto_stream *s, const char *data, int n) {
    qarto_buffer_stream *b = self(s);
    if (n < 0 || (!data && n > 0)) return 4;
    // Comparing n with the room left avoids the overflow that position + n could have. With size 8
    // and position 5, two bytes fit and three are dropped.
    if (n >= b->size - b->position) return 0;  // the block and its NUL do not fit: dropped whole
    std::memcpy(b->data.out + b->position, data, static_cast<size_t>(n));
    b->position += n;
    b->data.out[b->position] = '\0';
    return 0;
}

// The count includes the NUL's byte: 3 left means two more characters fit.
int output_status(qarto_stream *s) {
    qarto_buffer_stream *b = self(s);
    return b->size > b->position ? b->size - b->position : 0;
}

const qarto_stream_ops kOutputOps = {
    output_kind,          qarto::slot::none,       qarto::slot::none,  qarto::slot::none,
    qarto::slot::none_block, output_put,           output_put_block,   output_put_block,
    run_call,             qarto::slot::none,       qarto::slot::none_control, output_status,
    qarto::slot::none_code, qarto::slot::none_code, qarto::slot::none, qarto::slot::none_code,
    qarto::slot::none,
};

}  // namespace

int qarto_buffer_input_open(qarto_buffer_stream *s, const char *text, int length) {
    if (!s || length < 0 || (!text && length > 0)) return 4;
    s->base.get = input_get;
    s->base.ops = &kInputOps;
    s->data.in = text;
    s->size = length;
    s->position = 0;
    return 0;
}

int qarto_buffer_output_open(qarto_buffer_stream *s, char *buffer, int size) {
    if (!s || !buffer || size < 1) return 4;
    s->base.get = qarto::slot::none;
    s->base.ops = &kOutputOps;
    s->data.out = buffer;
    s->size = size;
    s->position = 0;
    buffer[0] = '\0';
    return 0;
}
