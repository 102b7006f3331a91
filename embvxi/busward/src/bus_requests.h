// The requests of the word-serial engine, the moves, the mappings and the
// controller's settings, each answered against the backplane under the
// driver mutex.  Each returns the record's status word.
#pragma once

#include <cstdint>
#include <vector>

#include "bus_state.h"
#include "controller.h"

namespace busward {

// The bytes that travel with a request (busward_records.h): what came in
// after the record, and what goes out after it.  cap limits the bytes a
// request moves (a test fault), ~0u none.
struct RequestData {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;  // sized to the room the caller gave
    uint32_t out_written = 0;
    uint32_t cap = ~0u;
    // Request 4 under a partial fault of QBX_RECV_TIMEOUT: after cap bytes
    // one more Byte Request goes out, its response left for request 5.
    bool leave_response = false;
};

// How long one round waits for a servant that is not ready, in ms.
constexpr uint32_t kRoundMs = 100;

int16_t ws_request(Controller &c, uint32_t code, uint8_t *record, RequestData &d);
int16_t move_request(Controller &c, uint32_t code, uint8_t *record, RequestData &d);
int16_t memory_request(Controller &c, BusState &state, uint32_t pid, uint32_t code, uint8_t *record);
int16_t settings_request(Controller &c, uint32_t code, uint8_t *record);
int16_t signal_request(Controller &c, BusState &state, uint32_t pid, uint32_t code, uint8_t *record);
// The record size of a code signal_request answers, else 0.
uint32_t signal_record_size(uint32_t code);

// The event pump: a thread of the driver that looks at the backplane
// every few ms while some session wants events (interrupt acknowledge of
// lines 1-7, signals to the controller, TTL and ECL trigger pulses) and
// posts what it finds into the enabled sessions' blocks, taking the
// driver mutex for that; deliver(pid) then sends the process its notice.
// Stopped (and waited for, at most 5 s) before the driver's state goes.
void start_event_pump(Controller *c, BusState *state, KMUTEX *mutex, void (*deliver)(uint32_t pid));
void stop_event_pump();

// Maps a range of the simulated machine's memory into the requesting
// process: its view id, or 0.
uint32_t map_physical_into_process(uint64_t physical, uint32_t length);
void unmap_from_process(uint32_t view);

}  // namespace busward
