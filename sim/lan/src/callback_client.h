// The simulated gateway's side of the callback program: one call of the
// client's callback service, sent as an ONC RPC call record over a TCP
// connection of its own and never answered.
#pragma once

#include <cstdint>
#include <string>

namespace kdsim::lanwire {

// Where and how a client asked for callbacks (set-callback).
struct CallbackTarget {
    uint32_t address = 0;  // IPv4, host byte order
    uint16_t port = 0;     // host byte order
    uint32_t program = 0, version = 0, procedure = 0;
    std::string handle;  // the bytes the client named itself by
};

// Calls procedure t.procedure of the client's callback program with the
// handle (and, for an interrupt, reason and value), from the local
// address source (host byte order; 0: any).  False when the client cannot
// be reached.
bool send_callback(const CallbackTarget &t, const std::string &handle, bool interrupt, int32_t reason,
                   int32_t value, uint32_t source);

}  // namespace kdsim::lanwire
