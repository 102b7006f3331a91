#include "locks.h"

#include "host.h"
#include "ierrno.h"

namespace rsport {
namespace {

constexpr uint32_t RECHECK_PAUSE_MS = 2;

port_lock &own_record(Session &s) {
    port_record &r = s.port_obj->rec();
    return s.is_device() ? r.device_lock : r.intf_lock;
}

// Held by a session other than s.  A lock left by a process that ended
// without unlocking is cleared here, so it never blocks the port for good.
bool held_by_other(port_lock &l, const Session &s) {
    if (l.depth <= 0) return false;
    if (l.pid == process_id() && l.session == s.id) return false;
    if (l.pid != process_id() && !process_alive(l.pid)) {
        l = {0, 0, 0};
        return false;
    }
    return true;
}

bool blocked(Session &s) {
    port_record &r = s.port_obj->rec();
    if (held_by_other(r.intf_lock, s)) return true;
    return s.is_device() && held_by_other(r.device_lock, s);
}

// Runs test under the Lock mutex until it passes (0), failing with 11 at
// once without the lock-wait flag, or with 15 at the deadline.
template <class Test>
int under_lock_mutex(Session &s, int32_t flags, uint32_t deadline, Test test) {
    Port &p = *s.port_obj;
    for (;;) {
        if (!p.take_lock_mutex()) return I_ERR_OS;
        bool ok = test();
        p.release_lock_mutex();
        if (ok) return 0;
        if (!(flags & VORBA_FLAG_LOCKWAIT)) return I_ERR_LOCKED;
        if (vorba_time_left(tick(), deadline) == 0) return I_ERR_TIMEOUT;
        sleep_ms(RECHECK_PAUSE_MS);
    }
}

}  // namespace

int lock_check(Session &s, int32_t flags, uint32_t deadline) {
    return under_lock_mutex(s, flags, deadline, [&] { return !blocked(s); });
}

int lock_take(Session &s, int32_t flags, uint32_t deadline) {
    return under_lock_mutex(s, flags, deadline, [&] {
        port_lock &l = own_record(s);
        if (held_by_other(l, s)) return false;
        l.pid = process_id();
        l.session = s.id;
        ++l.depth;
        return true;
    });
}

int lock_release(Session &s) {
    Port &p = *s.port_obj;
    if (!p.take_lock_mutex()) return I_ERR_OS;
    port_lock &l = own_record(s);
    int err = I_ERR_NOLOCK;
    if (l.depth > 0 && l.pid == process_id() && l.session == s.id) {
        if (--l.depth == 0) l = {0, 0, 0};
        err = 0;
    }
    p.release_lock_mutex();
    return err;
}

}  // namespace rsport
