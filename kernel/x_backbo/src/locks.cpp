// The session lock (nesting), the lock check of a command, and the
// driver-wide error cell that carries an ierrno out of their wait loops.
#include "backbone_internal.h"

int32_t pil_error_cell = 0;

void pil_raise(int32_t number) {
    pil_error_cell = number;
    ExRaiseStatus(PIL_STATUS_ERRNO);
}

namespace {

// Leaves a wait loop that did not end free: 11 or 15 with a record (cids
// no_block, timed_out), a failed sleep's number without one.
[[noreturn]] void raise_turn(xb::turn t, int number, int16_t modnum, const char *name, int no_block,
                             int timed_out) {
    if (t == xb::turn::no_block) pil_raise(pil_generr(modnum, I_ERR_LOCKED, no_block, name));
    if (t == xb::turn::timed_out) pil_raise(pil_generr(modnum, I_ERR_TIMEOUT, timed_out, name));
    pil_raise(number);
}

}  // namespace

int selectable_driver::lock(session &s) {
    // Mend: no free timer fails the lock (9) rather than let it wait
    // without the limit its caller set.
    if (int r = settimer(s)) return r;
    int r = pil_catch([&] { return lock_body(s); });
    unsettimer(s);
    return r;
}

int selectable_driver::lock_body(session &s) {
    for (;;) {
        int number = 0;
        xb::turn t = xb::wait_turn(
            s, [&] { return lock_count > 0 && lock_owner != &s; }, lock_cell, lock_waiters, number);
        if (t == xb::turn::free) break;
        if (t != xb::turn::woken) raise_turn(t, number, modnum, name, -14, -15);
    }
    ++lock_count;
    lock_owner = &s;
    return 0;
}

int selectable_driver::unlock(session &s) { return pil_catch([&] { return unlock_body(s); }); }

int selectable_driver::unlock_body(session &s) {
    if (lock_owner != &s) pil_raise(fail(I_ERR_NOLOCK, -16));
    if (lock_count <= 0) pil_raise(fail(I_ERR_NOLOCK, -17));
    if (--lock_count == 0) {
        lock_owner = nullptr;
        pil_wakeup(&lock_cell);
    }
    return 0;
}

int selectable_driver::lock_check(session &s) { return pil_catch([&] { return lock_check_body(s); }); }

int selectable_driver::lock_check_body(session &s) {
    for (;;) {
        int number = 0;
        xb::turn t = xb::wait_turn(
            s, [&] { return lock_count > 0 && lock_owner != &s; }, lock_cell, lock_waiters, number);
        if (t == xb::turn::woken) continue;
        if (t != xb::turn::free) raise_turn(t, number, modnum, name, -18, -19);
        if (kind == PIL_KIND_INTERFACE) return 0;
        // A device waits while its interface is locked by any session.
        selectable_driver *up = xb::selectable_parent(*this);
        if (!up) return 0;
        t = xb::wait_turn(s, [&] { return up->lock_count > 0; }, up->lock_cell, up->lock_waiters, number);
        if (t == xb::turn::free) return 0;
        if (t != xb::turn::woken) raise_turn(t, number, modnum, name, -18, -19);
    }
}
