// The interface and device locks: a depth and an owner word in the shared
// block.  The lock is taken with one compare-and-swap of the owner word
// (-1 to the session); only the owner changes the depth afterwards, so two
// processes racing for a lock never both hold it.
#include <atomic>

#include "driver.h"
#include "ierrno.h"
#include "locks.h"

namespace orbel {
namespace {

std::atomic_ref<int32_t> owner_word(int32_t &w) { return std::atomic_ref<int32_t>(w); }

// Clears the lock when its owner's record is free or its process ended.
void clear_stale(LockWords w) {
    int32_t owner = owner_word(*w.owner).load();
    if (owner < 0 || owner >= CLIENT_RECORDS) return;
    const ClientRecord &c = process().global.g->clients[owner];
    if (c.id == owner && kdh_process_alive(c.pid)) return;
    if (owner_word(*w.owner).compare_exchange_strong(owner, -1)) *w.depth = 0;
}

bool held_by_other(LockWords w, int self) {
    clear_stale(w);
    int32_t owner = owner_word(*w.owner).load();
    return owner >= 0 && owner != self;
}

// 0 when free now; else waits (1 ms polls) with LOCKWAIT until the deadline.
int wait_free(LockWords w, int self, int32_t flags, uint32_t deadline) {
    while (held_by_other(w, self)) {
        if (!(flags & VORBA_FLAG_LOCKWAIT)) return I_ERR_LOCKED;
        if (deadline != 0 && vorba_time_left(GetTickCount(), deadline) == 0) return I_ERR_TIMEOUT;
        Sleep(1);
    }
    return 0;
}

}  // namespace

LockWords interface_lock(const Session &s) {
    LuRecord &lu = lu_of(s);
    return {&lu.lock_depth, &lu.lock_owner};
}

LockWords device_lock(const Session &s) { return {&s.block.b->lock_depth, &s.block.b->lock_owner}; }

int lock_take(LockWords w, int self, int32_t flags, uint32_t deadline) {
    for (;;) {
        if (int error = wait_free(w, self, flags, deadline)) return error;
        int32_t expected = -1;
        if (owner_word(*w.owner).load() == self || owner_word(*w.owner).compare_exchange_strong(expected, self)) {
            ++*w.depth;
            return 0;
        }
    }
}

int lock_release(LockWords w, int self) {
    if (owner_word(*w.owner).load() != self || *w.depth <= 0) return I_ERR_NOLOCK;
    if (--*w.depth == 0) owner_word(*w.owner).store(-1);
    return 0;
}

void lock_drop(LockWords w, int self) {
    if (owner_word(*w.owner).load() != self) return;
    *w.depth = 0;
    owner_word(*w.owner).store(-1);
}

int lock_check(const Session &s, int32_t flags, uint32_t deadline) {
    if (int error = wait_free(interface_lock(s), s.id, flags, deadline)) return error;
    if (s.kind == KIND_DEVICE && s.mapped()) return wait_free(device_lock(s), s.id, flags, deadline);
    return 0;
}

}  // namespace orbel
