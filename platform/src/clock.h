// The host layer's clock: simulated milliseconds over the host's monotonic
// clock, and the real deadlines that sleeps and timed waits use.
#pragma once

#include <cstdint>
#include <ctime>

#include "winhost/wintypes.h"

namespace winhost {

// Milliseconds of the layer's clock, 64 bits wide (the tick is its low 32).
uint64_t clock_ms();

// The clock's setting with one reading of the real clock: the clock reads
// offset_ms + scale * real time.
struct ClockView {
    int64_t offset_ms;
    uint32_t scale;
    uint64_t real_ns;
};
ClockView clock_view();

// The real (CLOCK_MONOTONIC) deadline of a wait of timeout_ms on the
// layer's clock; INFINITE gives no deadline.
class Deadline {
public:
    explicit Deadline(DWORD timeout_ms);
    bool infinite() const { return infinite_; }
    bool passed() const;
    // The absolute CLOCK_MONOTONIC time; only when !infinite().
    const timespec &when() const { return when_; }
    // Real nanoseconds left (0 once passed); only when !infinite().
    uint64_t left_ns() const;
    // The earlier of this deadline and `ns` real nanoseconds from now.
    timespec capped(uint64_t ns) const;

private:
    bool infinite_;
    timespec when_{};
};

uint64_t real_now_ns();
timespec ns_to_timespec(uint64_t ns);

}  // namespace winhost
