/*
 * Hands out an instrument's queued replies piece by piece, passes status, trigger and clear calls
 * to its engine and detects when its request for service rises. pos belongs to the front message
 * of out, so code that drops that message also sets pos back to 0.
 */
#include "sim_device.h"

#include <algorithm>
#include <cstring>

namespace kdsim::lanwire {

std::unique_ptr<Instrument488> SimDevice::instrument(const std::string &identity) {
    auto e = std::make_unique<Instrument488>();
    if (!identity.empty()) e->set_reply("*IDN?", identity);
    return e;
}

int32_t SimDevice::take(size_t want, size_t most, int termchar, bool end_apart, std::string &data) {
    int32_t reason = 0;
    std::string &msg = out.front();
    size_t n = std::min({msg.size() - pos, want, most});
    if (termchar >= 0 && n) {
        const void *t = std::memchr(msg.data() + pos, termchar, n);
        if (t) {
            n = static_cast<size_t>(static_cast<const char *>(t) - (msg.data() + pos)) + 1;
            reason |= kReasonTermchar;
        }
    }
    // Tested after the termination character may have shortened n. A 5-byte message read with want
    // 3 gives reason 1; the other 2 bytes, read with want 10, give reason 4.
    if (n == want) reason |= kReasonCount;
    if (pos + n == msg.size() && (!end_apart || n == 0)) {
        reason |= kReasonEnd;
        if (pos == 0) data = std::move(msg);  // a whole message: no copy
        else data.assign(msg, pos, n);
        out.pop_front();
        pos = 0;
    } else {
        data.assign(msg, pos, n);
        pos += n;
    }
    return reason;
}

void SimDevice::act(uint32_t proc, uint8_t *stb) {
    switch (proc) {
    case kProcReadstb: *stb = engine->serial_poll(!out.empty()); break;
    case kProcTrigger: engine->trigger(); break;
    case kProcClear:
        engine->device_clear();
        out.clear();
        pos = 0;
        break;
    default: break;
    }
}

bool SimDevice::srq_rises() {
    const bool rqs = engine && engine->update_rqs(!out.empty());
    const bool rises = rqs && !srq_sent;
    // Keeping the last level turns it into an edge: true, true, false, true from the engine gives
    // true, false, false, true.
    srq_sent = rqs;
    return rises;
}

}  // namespace kdsim::lanwire
