// The millisecond tick TOVL's own waits are measured on, and the deadline
// rule of the driver interface applied to it.
#pragma once

#include <cstdint>

namespace tovl::core {

uint32_t tick_now();
// Moves the tick so that it reads `now` at this moment (tests start it
// near its wrap).
void set_tick(uint32_t now);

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
