// The SCPI interpreter's character stream over its shared block: the two
// rings and their indexes lie in memory a peer process writes, so the
// input sets the whole stream record (indexes, codes, the pushed-back code,
// the states) and then runs a sequence of the server's gets, ungets, puts
// and controls, the client's reads and writes, and changes a peer makes to
// an index meanwhile.  Every call returns (a call that would wait for the
// peer is made only when it will not); a get after an unget gives the same
// code again; a block get stores at most what was asked and stops short
// only before an event, left for the next get; a read stores at most its
// buffer and says why it ended.
#include <unistd.h>

#include <cstring>

#include "client_io.h"
#include "fuzz_util.h"
#include "ierrno.h"
#include "kdqart.h"
#include "ring.h"
#include "server_stream.h"

namespace {

using kdio::fuzz::Input;
using namespace orbel;

void no_hook(void *) {}

// Codes the server's get can hand out without waiting.
int available(const StreamRecord &r) { return input_count(r) + (r.pushed_back ? 1 : 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BlockAttach block;
    static ServerStream stream;
    static const bool made = [] {
        kdio::fuzz::fresh_root();
        if (block_attach(block, "ORBELD_40_32", true) != 0) return false;
        server_stream_open(&stream, &block, StreamHooks{no_hook, no_hook, nullptr});
        return true;
    }();
    FUZZ_CHECK(made, "the block");
    Input in(data, size);
    InstrumentBlock &b = *block.b;
    StreamRecord &r = b.stream;
    stream_init(r);
    b.server_pid = static_cast<uint32_t>(getpid());
    b.running = 1;
    r.input_write = in.value<int32_t>();
    r.input_read = in.value<int32_t>();
    r.output_write = in.value<int32_t>();
    r.output_read = in.value<int32_t>();
    r.last_code = in.value<uint16_t>();
    r.pushed_back = in.byte();
    r.state = in.byte();
    r.output_state = in.byte();
    r.stb = in.byte();
    r.sre = in.byte();
    // The codes of both rings repeat the next 32 of the input.
    uint16_t codes[32];
    for (uint16_t &c : codes) c = in.value<uint16_t>();
    for (int i = 0; i < RING_CODES; ++i) r.input[i] = r.output[i] = codes[i % 32];

    const qarto_stream_ops &ops = *stream.base.ops;
    qarto_stream *s = &stream.base;
    char buf[300];
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.byte();
        const uint8_t arg = in.byte();
        switch (op % 9) {
        case 0:
            if (available(r) > 0) {
                const int code = ops.get_char(s);
                if (arg & 1) {
                    ops.unget_char(s);
                    const int again = ops.get_char(s);
                    FUZZ_CHECK(again == code, "get after unget gives %d, not %d", again, code);
                }
            }
            break;
        case 1: {
            const int n = arg < available(r) ? arg : available(r);
            if (n > 0) {
                const int got = ops.get_block(s, buf, n);
                FUZZ_CHECK(got >= 0 && got <= n, "a block get of %d stores %d", n, got);
                // Short only before an event, which the next get hands out.
                FUZZ_CHECK(got == n || (r.pushed_back && r.last_code >= CODE_END), "a block get of %d stops at %d",
                           n, got);
            }
            break;
        }
        case 2: ops.unget_char(s); break;
        case 3:
            if (!output_full(r)) ops.put_char(s, arg | (op & 0x10 ? CODE_END : 0));
            break;
        case 4: {
            int event = arg % 10;
            ops.control(s, &event);
            break;
        }
        case 5: {
            uint32_t actual = 0;
            int reason = 0;
            const uint32_t want = arg % sizeof buf;
            const int rc = client_read(block, buf, want, op & 0x10 ? '\n' : -1, 1, &actual, &reason);
            FUZZ_CHECK(rc == 0 || rc == I_ERR_TIMEOUT || rc == I_ERR_NOCONN, "read error %d", rc);
            FUZZ_CHECK(actual <= want, "a read of %u stores %u", want, actual);
            FUZZ_CHECK(rc != 0 || reason != 0, "a read ends without a reason");
            break;
        }
        case 6: {
            uint32_t actual = 0;
            const uint32_t n = arg % 16;
            std::memset(buf, 'a', n);
            const int rc = client_write(block, buf, n, op & 0x10, 1, &actual);
            FUZZ_CHECK(rc == 0 || rc == I_ERR_TIMEOUT || rc == I_ERR_NOCONN, "write error %d", rc);
            FUZZ_CHECK(actual <= n, "a write of %u takes %u", n, actual);
            break;
        }
        case 7: {
            // The peer moves one index.
            int32_t *index[] = {&r.input_write, &r.input_read, &r.output_write, &r.output_read};
            *index[arg % 4] = in.value<int32_t>();
            break;
        }
        default:
            r.state = arg;
            r.output_state = in.byte();
            break;
        }
    }
    return 0;
}
