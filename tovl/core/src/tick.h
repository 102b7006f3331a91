// The millisecond tick TOVL's own waits are measured on, and the deadline
// rule of the driver interface applied to it.
#pragma once

#include <cstdint>

namespace tovl::core {

uint32_t tick_now();
// Moves the tick so that it reads `now` at this moment (tests start it
// near its wrap).
void set_tick(uint32_t now);

// A timeout as a limit to wait with: a value too long to be a deadline
// on the tick (2^31 - 16 ms and more) is no limit (0).
constexpr uint32_t wait_limit(uint32_t ms) { return ms >= 0x80000000u - 16u ? 0u : ms; }

// A deadline taken at construction: timeout 0 is no limit.
class Deadline {
public:
    explicit Deadline(uint32_t timeout_ms);
    Deadline(uint32_t timeout_ms, uint32_t now);
    uint32_t value() const { return deadline_; }
    bool unlimited() const { return deadline_ == 0; }
    // Milliseconds left, clipped at 0; UINT32_MAX without a limit.
    uint32_t left() const;
    bool passed() const { return left() == 0; }

private:
    uint32_t deadline_;
};

}  // namespace tovl::core
