// The learn stream: a query text read by the message loop, echoed with the
// responses into one learn string.
#include "stream_slots.h"

namespace {

// Feeds a query text to its reader while writing a copy of it, merged with the responses, to one
// output stream. Reads go through learn_get, which echoes each character once; responses come in
// through the put functions. Both sides share `last`, the latest byte written, and `pending`, a
// separator waiting for its turn. The cast needs `base` to stay the first member.
qarto_learn_stream *self(qarto_stream *s) { return reinterpret_cast<qarto_learn_stream *>(s); }

void emit(qarto_learn_stream *l, int c) {
    l->output->ops->put_char(l->output, c);
    l->last = c;
}

volatile int kind_seen;
void learn_kind() { kind_seen = 4; }

int learn_get(qarto_stream *s) {
    qarto_learn_stream *l = self(s);
    if (l->position >= l->length) {
        // One past the end, so that an unget after end of input returns to length and the next
        // read gives end of input again, not the last character.
        l->position = l->length + 1;
        return QARTO_CODE_EOI;
    }
    int c = static_cast<unsigned char>(l->text[l->position++]);
    // `echoed` is the furthest position copied, so characters reread after an unget are not
    // written twice.
    if (l->position > l->echoed) {
        l->echoed = l->position;
        if (l->pending) {
            // A line feed right after the one the end of a message wrote
            // would leave an empty line.
            if (!(l->pending == '\n' && l->last == '\n')) emit(l, l->pending);
            l->pending = 0;
        }
        // The reader may take the separator before the response is written, so it waits for the
        // next new character. "A?;B?" with responses 5 and 7 becomes "A 5;B 7"; a separator at the
        // very end is never written.
        if (c == ';' || c == '\n')
            l->pending = c;
        else
            emit(l, c == '?' ? ' ' : c);
    }
    return c;
}

int learn_unget(qarto_stream *s) {
    qarto_learn_stream *l = self(s);
    if (l->position > 0) --l->position;
    return 0;
}

int learn_get_block(qarto_stream *s, char *buf, int n) {
    int k = 0;
    while (k < n && self(s)->position < self(s)->length) buf[k++] = static_cast<char>(learn_get(s));
    return k;
}

int learn_put(qarto_stream *s, int code) {
    qarto_learn_stream *l = self(s);
    // The echoed text supplies the semicolons between responses.
    if (code == ';') return 0;
    emit(l, code > 255 ? '\n' : code);
    return 0;
}

int learn_put_block(qarto_stream *s, const char *data, int n) {
    qarto_learn_stream *l = self(s);
    if (n <= 0 || !data) return n < 0 ? 4 : 0;
    l->output->ops->put_block(l->output, data, n);
    // Kept current so that learn_get sees a line feed that ended the block.
    l->last = static_cast<unsigned char>(data[n - 1]);
    return 0;
}

int learn_long_block(qarto_stream *s, const char *data, int n) {
    qarto_learn_stream *l = self(s);
    if (n <= 0 || !data) return n < 0 ? 4 : 0;
    l->output->ops->put_long_block(l->output, data, n);
    l->last = static_cast<unsigned char>(data[n - 1]);
    return 0;
}

// The position can be length + 1 after end of input, hence the clamp to 0.
int learn_status(qarto_stream *s) { return self(s)->length > self(s)->position ? self(s)->length - self(s)->position : 0; }

const qarto_stream_ops OPS = {
    learn_kind,         qarto::slot::none,          learn_get,         learn_unget,
    learn_get_block,    learn_put,                  learn_put_block,   learn_long_block,
    qarto::slot::none_call, qarto::slot::none,      qarto::slot::none_control, learn_status,
    qarto::slot::none_code, qarto::slot::none_code, qarto::slot::none, qarto::slot::none_code,
    qarto::slot::none,
};

}  // namespace

extern "C" int lrn_open(qarto_learn_stream *l, const char *text, int length, qarto_stream *output) {
    // A null text is accepted only with length 0. The text is not copied, so it must outlive the
    // stream.
    if (!l || !output || length < 0 || (!text && length > 0)) return 4;
    *l = {};
    l->base.get = learn_get;
    l->base.ops = &OPS;
    l->text = text;
    l->length = length;
    l->output = output;
    return 0;
}
