// The stream operations the SCPI run time calls from the server's parser
// thread.  Every access to the stream record is made holding the block
// mutex; a wait releases it first and takes it again after.
//
// A reader is woken (event 2) when an answer ends (a code of END or more),
// before the parser waits (for input or for room), and when a get takes
// the input ring out of the full state.  Codes put in between only mark a
// wake-up as owed, so an answer and its final line feed with END, which the
// run time puts separately, reach a waiting reader with one wake-up.
#include "server_stream.h"

#include "ring.h"

namespace orbel {
namespace {

ServerStream *self(qarto_stream *s) { return reinterpret_cast<ServerStream *>(s); }
StreamRecord &rec(ServerStream *s) { return s->block->b->stream; }

// Waits for event 1 with the mutex given up meanwhile, waking the reader
// first when a wake-up is owed.  The parser has no other work while it
// waits, so the wait has no limit; the watcher ends the process when the
// server is told to end.
void wait_to_server(ServerStream *s) {
    block_unlock(*s->block);
    if (s->wake_pending) {
        s->wake_pending = false;
        SetEvent(s->block->event(EVENT_TO_CLIENT));
    }
    WaitForSingleObject(s->block->event(EVENT_TO_SERVER), INFINITE);
    block_lock(*s->block);
}

volatile int kind_seen;
void server_stream_kind() { kind_seen = 1; }

int nothing(qarto_stream *) { return 0; }
int nothing_call(qarto_stream *, int (*)(void *), void *) { return 0; }

int get_locked(ServerStream *s) {
    StreamRecord &r = rec(s);
    if (r.pushed_back) {
        r.pushed_back = 0;
        return r.last_code;
    }
    while (input_empty(r)) {
        r.parser_waiting = 1;
        exchange(r, IN_PARSER_EMPTY, s->hooks);
        if (!input_empty(r)) break;
        wait_to_server(s);
    }
    bool was_full = input_full(r);
    uint16_t code = input_take(r);
    r.last_code = code;
    if (was_full) SetEvent(s->block->event(EVENT_TO_CLIENT));
    return code;
}

int get_char(qarto_stream *stream) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    int code = get_locked(s);
    block_unlock(*s->block);
    return code;
}

int unget_char(qarto_stream *stream) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    rec(s).pushed_back = 1;
    block_unlock(*s->block);
    return 0;
}

int get_block(qarto_stream *stream, char *buf, int n) {
    ServerStream *s = self(stream);
    if (!buf || n <= 0) return 0;
    block_lock(*s->block);
    StreamRecord &r = rec(s);
    int stored = 0;
    while (stored < n) {
        if (r.pushed_back) {
            if (r.last_code >= CODE_END) break;  // stays pushed back
            r.pushed_back = 0;
            buf[stored++] = static_cast<char>(r.last_code);
            continue;
        }
        // Wait for a code as get does, but leave an event in the ring.
        int code = get_locked(s);
        if (code >= CODE_END) {
            r.pushed_back = 1;  // it is the last code: the next get hands it out
            break;
        }
        buf[stored++] = static_cast<char>(code);
    }
    block_unlock(*s->block);
    return stored;
}

// Stores one code, waiting for room (a reader is woken before each wait),
// and owes the reader a wake-up.
void put_locked(ServerStream *s, int code) {
    StreamRecord &r = rec(s);
    while (output_full(r)) {
        exchange(r, IN_PARSER_FULL, s->hooks);
        if (!output_full(r)) break;
        s->wake_pending = true;
        wait_to_server(s);
    }
    output_put(r, static_cast<uint16_t>(code));
    if (r.output_state == OUTPUT_NORMAL) stb_set(r, STB_MAV, s->hooks);
    s->wake_pending = true;
}

// After a put, with the mutex released: wakes the reader at the end of an
// answer; other codes leave the wake-up owed.
void wake_at_end(ServerStream *s, int last_code) {
    if (last_code < CODE_END) return;
    s->wake_pending = false;
    SetEvent(s->block->event(EVENT_TO_CLIENT));
}

int put_char(qarto_stream *stream, int code) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    put_locked(s, code);
    block_unlock(*s->block);
    wake_at_end(s, code);
    return 0;
}

int put_block(qarto_stream *stream, const char *data, int n) {
    ServerStream *s = self(stream);
    if (!data || n <= 0) return 0;
    block_lock(*s->block);
    for (int i = 0; i < n; ++i) put_locked(s, static_cast<unsigned char>(data[i]));
    block_unlock(*s->block);
    return 0;
}

int control(qarto_stream *stream, int *event) {
    ServerStream *s = self(stream);
    if (!event) return 0;
    int result = 0;
    block_lock(*s->block);
    StreamRecord &r = rec(s);
    switch (*event) {
    case QARTO_CONTROL_INPUT_CLEARED:
        if (r.output_state == OUTPUT_CLEAR || r.output_state == OUTPUT_CANCELLED) {
            r.output_state = OUTPUT_NORMAL;
            output_clear(r);
        }
        break;
    case QARTO_CONTROL_MESSAGE_END: {
        int step = exchange(r, IN_MESSAGE_END, s->hooks);
        if (step == 3 || step == 4) {
            result = step == 3 ? -13 : -14;  // errors -410 and -430
            r.output_state = OUTPUT_NORMAL;
        }
        break;
    }
    case QARTO_CONTROL_RESPONSE:
        exchange(r, IN_RESPONSE, s->hooks);
        break;
    default:
        break;
    }
    block_unlock(*s->block);
    return result;
}

int set_stb(qarto_stream *stream, int bits) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    stb_set(rec(s), static_cast<uint8_t>(bits), s->hooks);
    block_unlock(*s->block);
    return 0;
}

int clear_stb(qarto_stream *stream, int bits) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    stb_clear(rec(s), static_cast<uint8_t>(bits));
    block_unlock(*s->block);
    return 0;
}

int read_stb(qarto_stream *stream) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    int v = rec(s).stb;
    block_unlock(*s->block);
    return v;
}

int write_sre(qarto_stream *stream, int mask) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    sre_set(rec(s), static_cast<uint8_t>(mask), s->hooks);
    block_unlock(*s->block);
    return 0;
}

int read_sre(qarto_stream *stream) {
    ServerStream *s = self(stream);
    block_lock(*s->block);
    int v = rec(s).sre;
    block_unlock(*s->block);
    return v;
}

const qarto_stream_ops OPS = {
    server_stream_kind, nothing,   get_char,  unget_char, get_block, put_char, put_block, put_block, nothing_call,
    nothing,            control,   nothing,   set_stb,    clear_stb, read_stb, write_sre, read_sre,
};

}  // namespace

void server_stream_open(ServerStream *s, const BlockAttach *block, const StreamHooks &hooks) {
    s->base.get = get_char;
    s->base.ops = &OPS;
    s->block = block;
    s->hooks = hooks;
    s->wake_pending = false;
    block_lock(*block);
    stream_init(block->b->stream);
    block_unlock(*block);
}

}  // namespace orbel
