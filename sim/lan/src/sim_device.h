// A device behind either simulated LAN server: its IEEE 488.2 engine (none
// for an interface), the reply messages the engine queued, the link that
// holds its lock, and the edge of its request for service.  Every member is
// used under the server's mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "kdsim/instrument488.h"

namespace kdsim::lanwire {

// Read reasons and the procedures of act, as both protocols number them.
constexpr int32_t kReasonCount = 1, kReasonTermchar = 2, kReasonEnd = 4;
constexpr uint32_t kProcReadstb = 13, kProcTrigger = 14, kProcClear = 15;

struct SimDevice {
    std::string name;
    std::unique_ptr<Instrument488> engine;  // null for an interface
    std::deque<std::string> out;            // queued reply messages
    size_t pos = 0;                         // bytes of out.front() already given
    int32_t lock_lid = 0;                   // the link holding the lock, 0 none
    bool srq_sent = false;                  // the request for service was called back

    // An engine that answers *IDN? with identity (when not empty).
    static std::unique_ptr<Instrument488> instrument(const std::string &identity);

    // Gives the next piece of the first queued message (out not empty) into
    // data: at most want bytes and at most most, ending after termchar
    // when it is 0-255; reasons 1 when want bytes were given, 2 after the
    // termination character, 4 with the message's last byte, when the
    // message leaves the queue (with end_apart, only in a piece of no
    // bytes of its own once every byte was given).
    int32_t take(size_t want, size_t most, int termchar, bool end_apart, std::string &data);

    // Readstb (the serial poll into *stb), trigger and clear (which also
    // drops the queued replies) on the engine (not null); any other
    // procedure does nothing.
    void act(uint32_t proc, uint8_t *stb);

    // Whether the request for service has just risen (the engine's RQS,
    // seeing whether replies are queued), and so wants its callbacks.
    bool srq_rises();
};

// The engine of the device filed under name in devices (a map of names to
// pointers to SimDevice kinds), null when there is none.
template <class Devices>
Instrument488 *engine_of(const Devices &devices, const std::string &name) {
    auto it = devices.find(name);
    return it == devices.end() ? nullptr : it->second->engine.get();
}

}  // namespace kdsim::lanwire
