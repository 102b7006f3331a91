// Device and interface locks of a port, kept in the shared record under
// the port's Lock mutex.
#pragma once

#include <cstdint>

#include "session.h"

namespace rsport {

// Passes when no other session holds a lock that blocks this session
// (a device session: the device or the interface lock; an interface
// session: the interface lock).  Otherwise 11 without the lock-wait flag,
// or waits until free or 15 at the deadline.
int lock_check(Session &s, int32_t flags, uint32_t deadline);
int lock_take(Session &s, int32_t flags, uint32_t deadline);
int lock_release(Session &s);

}  // namespace rsport
