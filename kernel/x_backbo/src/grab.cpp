// The driver grab: one thread at a time runs a command on the driver; the
// thread that holds it nests.
#include "backbone_internal.h"

int selectable_driver::grab_driver(session &s) {
    for (;;) {
        int number = 0;
        xb::turn t = xb::wait_turn(
            s, [&] { return grab_count > 0 && grab_owner != s.owner; }, grab_cell, grab_waiters, number);
        if (t == xb::turn::free) break;
        if (t == xb::turn::no_block) return fail(I_ERR_LOCKED, -20);
        if (t == xb::turn::timed_out) return fail(I_ERR_TIMEOUT, -22);
        if (t == xb::turn::sleep_failed) return fail(number, -21);
    }
    ++grab_count;
    grab_owner = s.owner;
    return 0;
}

void selectable_driver::release_driver() {
    // Mend: a release without a grab changes nothing (the count would wrap
    // and keep the driver grabbed for good).
    if (grab_count == 0) return;
    if (--grab_count == 0) {
        grab_owner = 0;
        if (grab_waiters > 0) pil_wakeup(&grab_cell);
    }
}
