// The session lock and the deadline rule every wait of the driver uses.
#pragma once

#include <cstdint>

#include "driver.h"

namespace velvxi {

// A call's deadline: now + timeout, 0 standing for 0xFFFFFFFF.
inline uint32_t deadline_of(uint32_t now, uint32_t timeout) { return now + (timeout ? timeout : 0xFFFFFFFFu); }

// Whether the deadline lies in the stretch of the tick count from
// previous (inclusive) to now (exclusive), the counter's wrap counted.
inline bool deadline_passed(uint32_t deadline, uint32_t previous, uint32_t now) {
    if (now < previous) return deadline >= previous || deadline < now;  // wrapped since
    return deadline >= previous && deadline < now;
}

// One wait step: three Sleep(0).
void yield_step();

// The longest wait of a lock with time-out 0 while the caller holds the
// driver lock (a command of the interface): the delivery of every event
// waits for it meanwhile.
constexpr uint32_t kUnderDriverLockMs = 10000;

// Takes the session lock (flags bit 0: wait for another session's lock);
// I_ERR_LOCKED, I_ERR_TIMEOUT or 0.  under_driver_lock bounds a wait
// with time-out 0 to kUnderDriverLockMs.
int lock_session(Session *s, int32_t flags, uint32_t timeout, bool under_driver_lock = false);
// Releases one level: I_ERR_NOLOCK when s is not the owner.
int unlock_session(Session *s);
// Releases every level s holds (its close).
void release_locks(Session *s);

}  // namespace velvxi
