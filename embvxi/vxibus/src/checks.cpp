/*
 * Tests masks and width codes with plain bit arithmetic, and paces repeated rounds with a TickWait
 * whose remaining time shrinks at each call of more.
 */
#include "checks.h"

#include "vxibus.h"
#include "winhost/wintime.h"

namespace vxibus {

bool check_single_bit(uint32_t value, uint32_t mask) { return value && !(value & (value - 1)) && (value & mask) == value; }

int16_t check_width_code(uint32_t width, uint32_t mask) {
    if (!width || (width & mask) != width || width > 192) return QBX_INV_SIZE;
    switch (width) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64:
    case 129: case 130: case 132: case 136: case 144: case 160: case 192: return QBX_SUCCESS;
    default: return QBX_INV_SIZE;
    }
}

bool TickWait::more(uint32_t now) {
    if (once_) return false;
    // Unsigned differences survive the wrap: start 0xFFFFFFF0, time-out 0x20 and now 5 compare
    // 0x20 left with 0x15 passed, so another round is due.
    if (deadline_ - start_ < now - start_) return false;
    start_ = now;
    return true;
}

uint32_t tick_ms() { return GetTickCount(); }

}  // namespace vxibus
