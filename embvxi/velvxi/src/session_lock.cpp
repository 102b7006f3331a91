// The session lock: an interface lock blocks every other session of the
// process, a device lock the other sessions of its logical address.
#include "session_lock.h"

#include "ierrno.h"
#include "velvxi.h"
#include "winhost/wintime.h"

namespace velvxi {
namespace {

// A slot names another session (read under the owner mutex).
bool held_elsewhere(Session *const &slot, const Session *s) {
    Driver &d = driver();
    std::lock_guard g(d.owner_mutex);
    return slot && slot != s;
}

// Waits until the slot is free or s's own: 0, I_ERR_LOCKED or
// I_ERR_TIMEOUT.
int wait_slot(Session *const &slot, const Session *s, int32_t flags, uint32_t deadline, uint32_t &previous) {
    if (!held_elsewhere(slot, s)) return I_ERR_NOERROR;
    if (!(flags & VORBA_FLAG_LOCKWAIT)) return I_ERR_LOCKED;
    for (;;) {
        const uint32_t now = GetTickCount();
        if (deadline_passed(deadline, previous, now)) return I_ERR_TIMEOUT;
        yield_step();
        previous = now;
        if (!held_elsewhere(slot, s)) return I_ERR_NOERROR;
    }
}

}  // namespace

void yield_step() {
    for (int i = 0; i < 3; ++i) Sleep(0);
}

int lock_session(Session *s, int32_t flags, uint32_t timeout, bool under_driver_lock) {
    Driver &d = driver();
    if (under_driver_lock && timeout == 0) timeout = kUnderDriverLockMs;
    uint32_t previous = GetTickCount();
    const uint32_t deadline = deadline_of(previous, timeout);
    // Take the slots: a wait, then the owner update under the mutex, again
    // when another session took a slot in between.
    for (;;) {
        if (s->kind != kInterface) {
            if (int e = wait_slot(d.device_owner[s->logical_address & 0xFF], s, flags, deadline, previous)) return e;
        }
        if (int e = wait_slot(d.interface_owner, s, flags, deadline, previous)) return e;
        std::lock_guard g(d.owner_mutex);
        Session *&slot = s->kind == kInterface ? d.interface_owner : d.device_owner[s->logical_address & 0xFF];
        if ((d.interface_owner && d.interface_owner != s) || (slot && slot != s)) continue;
        slot = s;
        if (s->kind == kInterface)
            ++d.interface_depth;
        else
            ++s->lock_depth;
        return I_ERR_NOERROR;
    }
}

int unlock_session(Session *s) {
    Driver &d = driver();
    std::lock_guard g(d.owner_mutex);
    if (s->kind == kInterface) {
        if (d.interface_owner != s) return I_ERR_NOLOCK;
        if (--d.interface_depth <= 0) {
            d.interface_depth = 0;
            d.interface_owner = nullptr;
        }
        return I_ERR_NOERROR;
    }
    Session *&slot = d.device_owner[s->logical_address & 0xFF];
    if (slot != s) return I_ERR_NOLOCK;
    if (--s->lock_depth <= 0) {
        s->lock_depth = 0;
        slot = nullptr;
    }
    return I_ERR_NOERROR;
}

void release_locks(Session *s) {
    while (unlock_session(s) == I_ERR_NOERROR) {
    }
}

}  // namespace velvxi

extern "C" int velvxi_lock(void *session, int32_t flags, uint32_t timeout) {
    return velvxi::lock_session(static_cast<velvxi::Session *>(session), flags, timeout);
}

extern "C" int velvxi_unlock(void *session) { return velvxi::unlock_session(static_cast<velvxi::Session *>(session)); }
