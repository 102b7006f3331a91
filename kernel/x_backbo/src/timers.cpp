// The request timer of a session: a one-shot OS timer that marks the
// session timed out and wakes the waits it may be in.
#include "backbone_internal.h"

namespace {

// session.timer while settimer arms the OS timer: armed, index not known.
constexpr int32_t kArming = -2;

void wake_cells(selectable_driver &d) {
    pil_wakeup(&d.lock_cell);
    pil_wakeup(&d.grab_cell);
}

// DPC thread.  The session's timer fields are changed with interrupts
// masked here and in settimer/unsettimer, so a timer disarmed before its
// procedure got the mask (timer -1) marks nothing.
void request_timer(void *argument) {
    session &s = *static_cast<session *>(argument);
    int saved;
    pil_disable_intr(saved, 0);
    selectable_driver *d = s.timer == -1 ? nullptr : s.timer_driver;
    if (s.timer != -1) {
        s.timer = -1;
        s.timed_out = 1;
        if (d) {
            wake_cells(*d);
            if (xb::is_device_kind(d->kind))
                if (selectable_driver *up = xb::selectable_parent(*d)) wake_cells(*up);
        }
    }
    pil_restore_intr(saved);
    if (d) d->timeoutproc();
}

}  // namespace

int selectable_driver::settimer(session &s) {
    int saved;
    pil_disable_intr(saved, 0);
    // Mend: a timer still armed is disarmed first; left armed it would
    // fire into a later wait of the session.
    if (s.timer >= 0) pil_attime_reset(s.timer);
    s.timed_out = 0;
    s.timer_driver = this;
    s.timer = s.timeout > 0 ? kArming : -1;
    pil_restore_intr(saved);
    if (s.timeout == 0) return 0;
    // Armed unmasked, so a full table's line is written at once; a timer
    // that fires before its index is stored finds kArming and counts.
    int index = pil_attime_set(s.timeout, request_timer, &s);
    pil_disable_intr(saved, 0);
    if (s.timer == kArming) s.timer = index;
    pil_restore_intr(saved);
    return index == -1 ? I_ERR_NORSRC : 0;
}

void selectable_driver::unsettimer(session &s) {
    int saved;
    pil_disable_intr(saved, 0);
    if (s.timer >= 0) pil_attime_reset(s.timer);
    s.timer = -1;
    // Mend: the mark of a timer that fired ends with the command too, so it
    // cannot fail a later wait that armed no timer.
    s.timed_out = 0;
    pil_restore_intr(saved);
}
