// The rules the calls share: single-bit masks, width codes and time-outs
// on the tick count.
#pragma once

#include <cstdint>

namespace vxibus {

// value has exactly one bit set, within mask.
bool check_single_bit(uint32_t value, uint32_t mask);
// A width code of the rule (1, 2, 4, 8, 16, 32, 64 and with the modifier
// bit 128 each of 4-64, non-zero, within mask): 0, else QBX_INV_SIZE.
int16_t check_width_code(uint32_t width, uint32_t mask);

// A wait of timeout ms that started at tick start: after each round that
// has to be repeated, more(now) tells whether another round is due (the
// round's start moves to now), with ticks wrapping at 2^32.  A time-out of
// 0 means one round only.
class TickWait {
public:
    TickWait(uint32_t start, uint32_t timeout) : start_(start), deadline_(start + timeout), once_(timeout == 0) {}
    bool more(uint32_t now);

private:
    uint32_t start_, deadline_;
    bool once_;
};

// The tick count the waits use (GetTickCount).
uint32_t tick_ms();

}  // namespace vxibus
