// What the backbone's parts share: the parent that is itself selectable and
// one turn of the wait loops of lock, lock_check and grab_driver.
#pragma once

#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "x_backbo/backbone.h"

namespace xb {

inline bool is_selectable_kind(int32_t kind) {
    return kind == PIL_KIND_DEVICE || kind == PIL_KIND_INTERFACE || kind == PIL_KIND_COMMANDER;
}

inline bool is_device_kind(int32_t kind) { return kind == PIL_KIND_DEVICE || kind == PIL_KIND_COMMANDER; }

// The parent when it is a selectable driver (a device's interface), else
// null (an interface's parent is a bus).
inline selectable_driver *selectable_parent(const driver &d) {
    return d.parent && is_selectable_kind(d.parent->kind) ? static_cast<selectable_driver *>(d.parent) : nullptr;
}

enum class turn {
    free,          // busy() no longer holds: the wait is over
    woken,         // slept and was woken: look again
    no_block,      // busy and the session may not wait
    timed_out,     // busy and the session's request timer has fired
    sleep_failed,  // the sleep answered number
};

// One turn of a wait loop.  busy() is looked at and the sleep on cell is
// begun with interrupts masked.
// Mend: the request timer's procedure marks timed_out and wakes the cell's
// sleepers on the DPC thread, also with interrupts masked, and pil_sleep
// claims its entry before it gives the mask up; so a timer that fires
// between the look and the sleep is never lost.
template <class Busy>
turn wait_turn(session &s, Busy busy, uint32_t &cell, int32_t &waiters, int &number) {
    int saved;
    pil_disable_intr(saved, 0);
    turn t;
    if (!busy()) {
        t = turn::free;
    } else if (!s.may_block) {
        t = turn::no_block;
    } else if (s.timed_out) {
        t = turn::timed_out;
    } else {
        ++waiters;
        number = pil_sleep(&cell);
        --waiters;
        t = number ? turn::sleep_failed : turn::woken;
    }
    pil_restore_intr(saved);
    return t;
}

}  // namespace xb
