// The interface lock (LU record) and the device lock (instrument block).
#pragma once

#include "driver.h"

namespace orbel {

struct LockWords {
    int32_t *depth;
    int32_t *owner;  // client session id, -1 none
};

LockWords interface_lock(const Session &s);
LockWords device_lock(const Session &s);  // the block must be mapped

// Takes one level for session self: 0, I_ERR_LOCKED, I_ERR_TIMEOUT.
int lock_take(LockWords w, int self, int32_t flags, uint32_t deadline);
// Gives one level back: 0 or I_ERR_NOLOCK.
int lock_release(LockWords w, int self);
// Gives every level self holds back (close).
void lock_drop(LockWords w, int self);

}  // namespace orbel
