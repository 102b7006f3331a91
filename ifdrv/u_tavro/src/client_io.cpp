// Writes and reads through the rings.  Every wait gives the block mutex
// up first and is bounded: waits without a timeout go in slices that look
// after the server, so a server that ends ends them with I_ERR_NOCONN.
#include "client_io.h"

#include <algorithm>

#include "ierrno.h"
#include "ring.h"
#include "vorba.h"

namespace orbel {
namespace {

constexpr uint32_t SLICE_MS = 100;

void report_to_watcher(void *user) {
    auto *block = static_cast<const BlockAttach *>(user);
    SetEvent(block->event(EVENT_DEADLOCK));
    SetEvent(block->event(EVENT_WATCHER));
}

// Milliseconds to wait now: what is left of the deadline, at most a slice.
uint32_t slice(uint32_t deadline) { return std::min(vorba_time_left(GetTickCount(), deadline), SLICE_MS); }
bool passed(uint32_t deadline) { return deadline != 0 && vorba_time_left(GetTickCount(), deadline) == 0; }

// Waits for event 2 with the mutex given up; false when the slice ran out
// and the server's process has ended meanwhile.
bool wait_to_client(const BlockAttach &block, uint32_t deadline) {
    block_unlock(block);
    DWORD r = WaitForSingleObject(block.event(EVENT_TO_CLIENT), slice(deadline));
    block_lock(block);
    return r == WAIT_OBJECT_0 || server_serving(*block.b);
}

// Polls (1 ms) with the mutex given up.
void nap(const BlockAttach &block) {
    block_unlock(block);
    Sleep(1);
    block_lock(block);
}

// Stores one code into the input, waiting for room.  0 or the error.
int store(const BlockAttach &block, uint16_t code, uint32_t deadline, const StreamHooks &hooks) {
    StreamRecord &r = block.b->stream;
    if (input_full(r)) {
        exchange(r, IN_APP_FULL, hooks);
        if (!server_running(*block.b)) return I_ERR_NOCONN;
        SetEvent(block.event(EVENT_TO_SERVER));
        while (input_full(r)) {
            if (!server_running(*block.b)) return I_ERR_NOCONN;
            if (passed(deadline)) return I_ERR_TIMEOUT;
            if (!wait_to_client(block, deadline)) return I_ERR_NOCONN;
            if (r.output_state == OUTPUT_DEADLOCK) output_clear(r);
        }
    }
    if (r.state != 1) exchange(r, IN_APP_BYTES, hooks);
    input_put(r, code);
    r.parser_waiting = 0;
    return 0;
}

}  // namespace

StreamHooks client_hooks(const BlockAttach &block) {
    return StreamHooks{nullptr, report_to_watcher, const_cast<BlockAttach *>(&block)};
}

bool server_running(const InstrumentBlock &b) { return b.running == 1 && b.server_pid != 0; }

bool server_serving(const InstrumentBlock &b) { return server_running(b) && kdh_process_alive(b.server_pid); }

int client_write(const BlockAttach &block, const char *data, uint32_t count, bool end, uint32_t timeout,
                 uint32_t *actual) {
    uint32_t deadline = vorba_deadline(GetTickCount(), timeout);
    *actual = 0;
    if (!server_running(*block.b)) return I_ERR_NOCONN;
    const StreamHooks hooks = client_hooks(block);
    block_lock(block);
    StreamRecord &r = block.b->stream;
    if (r.output_state == OUTPUT_DEADLOCK) output_clear(r);
    const bool drop_lf = end && count > 0 && data[count - 1] == '\n';
    const uint32_t n = drop_lf ? count - 1 : count;
    int error = 0;
    for (uint32_t i = 0; i < n && !error; ++i) {
        error = store(block, static_cast<unsigned char>(data[i]), deadline, hooks);
        if (!error) ++*actual;
    }
    if (!error && end) {
        error = store(block, drop_lf ? CODE_END_LF : CODE_END, deadline, hooks);
        if (!error && drop_lf) ++*actual;
    }
    block_unlock(block);
    if (error) return error;
    if (!server_running(*block.b)) return I_ERR_NOCONN;
    SetEvent(block.event(EVENT_TO_SERVER));
    return 0;
}

int client_read(const BlockAttach &block, char *buf, uint32_t size, int termchar, uint32_t timeout,
                uint32_t *actual, int *reason) {
    uint32_t deadline = vorba_deadline(GetTickCount(), timeout);
    *actual = 0;
    *reason = 0;
    if (size == 0) {
        *reason = I_TERM_MAXCNT;
        return 0;
    }
    if (!server_running(*block.b)) return I_ERR_NOCONN;
    const StreamHooks hooks = client_hooks(block);
    block_lock(block);
    StreamRecord &r = block.b->stream;
    int error = 0;
    // A deadlock: the output is dropped until the server has handled it.
    if (r.output_state == OUTPUT_DEADLOCK) {
        output_clear(r);
        while (!error && r.output_state == OUTPUT_DEADLOCK) {
            if (passed(deadline)) error = I_ERR_TIMEOUT;
            else if (!server_serving(*block.b)) error = I_ERR_NOCONN;
            else nap(block);
        }
    }
    // Nothing to answer: the parser is told (code 260) and the read waits.
    if (!error && r.state != 5 && exchange(r, IN_APP_READ, hooks) != 0) {
        if (!server_serving(*block.b)) {
            error = I_ERR_NOCONN;
        } else {
            SetEvent(block.event(EVENT_TO_SERVER));
            while (!error) {
                if (passed(deadline)) error = I_ERR_TIMEOUT;
                else if (!server_serving(*block.b)) error = I_ERR_NOCONN;
                else nap(block);
            }
        }
    }
    while (!error) {
        if (output_empty(r)) {
            if (passed(deadline)) error = I_ERR_TIMEOUT;
            else if (!server_running(*block.b)) error = I_ERR_NOCONN;
            else {
                SetEvent(block.event(EVENT_TO_SERVER));
                if (!wait_to_client(block, deadline)) error = I_ERR_NOCONN;
            }
            continue;
        }
        uint16_t code = output_take(r);
        if (code >= CODE_END) {
            exchange(r, IN_APP_END, hooks);
            if (output_empty(r)) stb_clear(r, STB_MAV);
            *reason |= I_TERM_END;
        }
        char byte = static_cast<char>(code & 0xFF);
        buf[(*actual)++] = byte;
        if (termchar >= 0 && static_cast<unsigned char>(byte) == (termchar & 0xFF)) *reason |= I_TERM_CHR;
        if (*actual == size) *reason |= I_TERM_MAXCNT;
        if (*reason) break;
    }
    block_unlock(block);
    return error;
}

}  // namespace orbel
