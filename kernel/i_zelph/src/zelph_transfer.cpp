// The transfer method of a chunk: the chip polled, or the card's engine.
#include "i_zelph/zelph.h"

namespace {

uint32_t method_of(const session &s, int32_t sihint) {
    const uint32_t method = s.mode & KDIB_MODE_METHOD;
    return method ? method : static_cast<uint32_t>(sihint) & KDIB_MODE_METHOD;
}

}  // namespace

int zelph::cread(session &s, void *buffer, uint32_t &count, int &reason) {
    if ((s.mode & KDIB_MODE_COMMANDER) || method_of(s, sihint) == KDIB_MODE_POLLED)
        return read_poll(s, buffer, count, reason);
    if (has_stream) return read_stream(s, buffer, count, reason);
    return read_buf(s, buffer, count, reason);
}

int zelph::cwrite(session &s, void *buffer, uint32_t &count) {
    // A commander's write answers another controller: never with the fast
    // handshake it may not expect.
    const int16_t fast = fast_handshake;
    if (s.mode & KDIB_MODE_COMMANDER) fast_handshake = 0;
    int r;
    if (method_of(s, sihint) == KDIB_MODE_POLLED)
        r = write_poll(s, buffer, count);
    else if (has_stream)
        r = write_stream(s, buffer, count);
    else
        r = write_buf(s, buffer, count);
    fast_handshake = fast;
    return r;
}
