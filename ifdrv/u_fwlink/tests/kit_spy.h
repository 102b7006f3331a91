// A recorder in front of the 1394 command library: the test program's
// SendPAPICommand and BusConfig note each request and pass it on to the
// library (or, when a test asks, answer it themselves).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace spy {

struct Async {
    uint8_t transaction, speed;
    uint32_t address_low, length;
    std::vector<uint8_t> data;  // a write's bytes
};

struct Log {
    int support_info = 0;                     // GetPAPISupportInfo calls
    std::vector<Async> async;                 // P_EXEC_ASYNC_CMD
    std::vector<uint8_t> commands;            // SendPAPICommand operations
    std::vector<uint8_t> configs;             // BusConfig operations
    std::vector<uint32_t> map_lows;           // P_MAP_1394_ADDRESS low words tried
    std::vector<uint8_t> map_statuses;        // and their statuses
    int bus_events_armed = 0;                 // P_GET_BUS_EVENT the library took
};

// The recorded requests since the last reset (a copy, under the lock).
Log log();
void reset();

// Answers the next n P_EXEC_ASYNC_CMD requests itself, at once, with
// this status and response code (n < 0: all of them; the log keeps
// the first 10000).
void fake_async(uint8_t status, uint8_t response_code, int n);
// The next n P_NOTIFY_ON_ACCESS requests are "already happened" (status
// 1) without reaching the library.
void fake_notify_done(int n);
// The next n P_NOTIFY_ON_ACCESS calls return 0 ("ERROR!") untouched.
void fake_notify_refused(int n);

// GetPAPISupportInfo answers n host adapters itself (n < 0: the
// library's answer).
void fake_adapters(int n);
// Every P_MAP_1394_ADDRESS on adapter (< 0: none) ends with status 4
// ("Error") without reaching the library.
void refuse_maps_of(int adapter);

}  // namespace spy
