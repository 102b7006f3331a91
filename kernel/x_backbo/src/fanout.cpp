// The fan-out of service requests and interrupts to the sessions that
// want them, and the summary of their wishes for the driver.
#include "backbone_internal.h"

namespace {

// Walks the session list with interrupts masked: add_session and
// del_session change it masked too, so a walk from the interrupt path
// never meets a half-linked list.
template <class F>
void each_session(session *head, F f) {
    int saved;
    pil_disable_intr(saved, 0);
    for (session *s = head; s; s = s->next) f(*s);
    pil_restore_intr(saved);
}

}  // namespace

void selectable_driver::send_dosrq() {
    each_session(sessions, [](session &s) {
        if (!s.want_srq) return;
        s.srq_pending = 1;
        if (!s.dosrq()) s.srq_pending = 0;
    });
}

void selectable_driver::send_dointr(int reason, int32_t value, int16_t flag) {
    // Mend: a reason outside the sessions' 32 entries is ignored rather
    // than read past them.
    if (reason < 0 || reason >= 32) return;
    each_session(sessions, [&](session &s) {
        if (!s.want_intr) return;
        int32_t m = s.intr_reasons[reason];
        if (flag ? (value & m) != 0 : m != 0) s.dointr(reason, value, flag);
    });
}

void selectable_driver::session_changed() {
    if (!session_updates) return;
    int32_t masks[32] = {};
    int16_t srq = 0;
    for (session *s = sessions; s; s = s->next) {
        if (s->want_intr)
            for (int i = 0; i < 32; ++i) masks[i] |= s->intr_reasons[i];
        srq |= s->want_srq;
    }
    session_update(masks, srq);
}

void selectable_driver::session_intrreas(int, int32_t) {
    if (session_updates) session_changed();
}

void selectable_driver::session_update(int32_t *, int16_t) {}
