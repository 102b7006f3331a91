// The session base and a driver's list of the sessions that selected it.
#include "backbone_internal.h"

session::session() = default;

session::~session() {
    // Mend: a session that goes away with its request timer armed disarms
    // it; its procedure would write into the freed session.
    if (timer >= 0) {
        int saved;
        pil_disable_intr(saved, 0);
        pil_attime_reset(timer);
        timer = -1;
        pil_restore_intr(saved);
    }
}

int16_t session::dosrq() { return 0; }

void session::dointr(int, int32_t, int16_t) {}

void session::setwantsrq(int16_t want) {
    want_srq = want;
    if (driver) driver->session_changed();
}

void session::setwantintr(int16_t want) {
    want_intr = want;
    if (driver) driver->session_changed();
}

void session::setintrreason(int index, int32_t value) {
    if (index < 0 || index >= 32) return;
    if (index == 0) {
        for (int32_t &r : intr_reasons) r = 0;
    } else {
        intr_reasons[index] = value;
    }
    if (driver) driver->session_intrreas(index, value);
}

int selectable_driver::add_session(session *s) {
    if (!s) return I_ERR_PARAM;
    int saved;
    pil_disable_intr(saved, 0);
    // Mend: a session listed already stays where it is; linked twice it
    // would close the list into a ring that every walk loops in.
    session *t = sessions;
    while (t && t != s) t = t->next;
    if (!t) {
        s->next = sessions;
        sessions = s;
    }
    pil_restore_intr(saved);
    return 0;
}

int selectable_driver::del_session(session *s) {
    int saved;
    pil_disable_intr(saved, 0);
    session **link = &sessions;
    while (*link && *link != s) link = &(*link)->next;
    bool found = s && *link == s;
    if (found) {
        *link = s->next;
        s->next = nullptr;
    }
    pil_restore_intr(saved);
    if (found) return 0;
    ohno(0, 0, "Attempted to remove a non-existant session in del_session.");
    return fail(I_ERR_INTERNAL, -23);
}
