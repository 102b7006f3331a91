// Bus events into TOVL interrupt reasons and service requests.
#include "events.h"

#include "embvxi/busward_records.h"
#include "ierrno.h"
#include "triggers.h"
#include "velvxi.h"

namespace velvxi {
namespace {

// Handlers run on the bus event thread's own stack; the bus library keeps
// the stack top given with a handler as data, and a non-null one is what
// installs it.
char handler_stack_mark;
uintptr_t handler_stack() { return reinterpret_cast<uintptr_t>(&handler_stack_mark); }

// The process the driver delivers for: TOVL's interrupt-enable function
// reads it without a lock.
std::atomic<Process *> enabled_process{nullptr};

void intr_enable(int on);

// handler_count rises once for each handler kind a session gains, so only the step from 0 to 1
// registers with TOVL. enabled_process is stored before the registration, because intr_enable may
// be called from then on and does nothing without a process. state starts at 1, so a callback that
// leaves it alone counts as enabled.
void count_up(Process *p) {
    if (++p->handler_count != 1) return;
    const vorba_tovlinfo &t = driver().callbacks;
    enabled_process = p;
    if (t.register_intr_enable) t.register_intr_enable(intr_enable, 1);
    if (t.get_intr_enable) {
        int state = 1;
        t.get_intr_enable(&state);
        p->intr_enabled = state;
    }
}

// Only the step from 1 to 0 unregisters; a count already at 0 stays there. enabled_process still
// points at p afterwards, so forget_process has to run before the record is given back.
void count_down(Process *p) {
    if (p->handler_count <= 0 || --p->handler_count != 0) return;
    const vorba_tovlinfo &t = driver().callbacks;
    if (t.register_intr_enable) t.register_intr_enable(intr_enable, 0);
}

// TOVL's interrupt-enable function: records the state and, when delivery
// may run, wakes the delivery thread (never a handler on TOVL's thread,
// which holds TOVL's enable lock).
void intr_enable(int on) {
    Process *p = enabled_process.load();
    if (!p) return;
    p->intr_enabled = on ? 1 : 0;
    if (on) dispatch_soon();
}

// A service request needs only its handler and is not looked up in intr_reasons. Other reasons
// need the handler and their bit, and a trigger also needs a line in common: value 0x6 passes
// trigger_lines 0x4, value 0x3 does not.
bool wants(const Session *s, uint32_t reason, uint32_t value) {
    if (reason == kServiceRequest) return s->srq_handler != nullptr;
    if (!s->intr_handler || !(s->intr_reasons & (1u << reason))) return false;
    return reason != kReasonTrigger || (value & s->trigger_lines);
}

// Appends at the tail, so events are delivered in order of arrival. With delivery enabled,
// dispatch runs at once on this thread under the driver lock that bus_event already holds, so that
// lock must admit its owner again. With delivery disabled the event waits until intr_enable wakes
// the delivery thread.
void queue_event(Session *s, uint32_t reason, uint32_t value) {
    if (!wants(s, reason, value)) return;
    Event *e = take_event();
    if (!e) return;  // a full pool loses the event
    e->reason = reason;
    e->value = value;
    e->session = s;
    Process *p = s->process;
    if (p->queue_tail)
        p->queue_tail->next = e;
    else
        p->queue_head = e;
    p->queue_tail = e;
    if (p->intr_enabled) dispatch(p);
}

// One bit per logical address, low bit first: address 10 is bit 2 of byte 1.
bool is_servant(uint32_t la) { return driver().servants[la / 8] & (1u << (la % 8)); }

// True for a single bit among bits 1 to 7: 0x40 passes, 0x6 fails because 6 & 5 leaves 4.
bool line_event(uint32_t event) { return event >= 0x2 && event <= 0x80 && !(event & (event - 1)); }

// The open session record behind a bus session's data word, or null.
Session *session_of(QBX_SESSION bus) {
    // The data word is used only when it points into the sessions array, the slot is in use and
    // its bus session is this one. A word left over from a closed session, or from a slot since
    // reused for another bus session, gives null.
    uintptr_t data = 0;
    if (QbxGetSessionData(bus, &data) != QBX_SUCCESS || !data) return nullptr;
    Driver &d = driver();
    auto *s = reinterpret_cast<Session *>(data);
    if (s < d.sessions || s >= d.sessions + kSessions || !s->process || s->bus_session != bus) return nullptr;
    return s;
}

void interface_event(Session *s, uint32_t event, uint32_t value) {
    // The low byte is a logical address and the next one its status: 0xFD05 is status 0xFD from
    // address 5.
    const uint32_t a = value & 0xFF, status = (value >> 8) & 0xFF;
    if (line_event(event) || event == BUS_EVENT_SIGNAL) {
        // own_la counts as a non-servant. From a servant only status 0xFD is queued here; its
        // other statuses are dropped on an interface session.
        if (a == driver().own_la || !is_servant(a))
            queue_event(s, line_event(event) ? kReasonNonServantIntr : kReasonNonServantSignal, 0);
        else if (status == 0xFD)
            queue_event(s, kServiceRequest, 0);
        return;
    }
    if (const uint32_t lines = event_to_trigger(event)) queue_event(s, kReasonTrigger, lines);
}

void device_event(Session *s, uint32_t event, uint32_t value) {
    if (!(line_event(event) || event == BUS_EVENT_SIGNAL)) return;
    if ((value & 0xFF) != static_cast<uint32_t>(s->logical_address)) return;
    const uint32_t status = (value >> 8) & 0xFF;
    // Only kClassMessage has its status decoded: 0xFD becomes a service request, 0xFF and 0x80 to
    // 0xBF a signal, and the rest, such as 0x7F or 0xFE, is dropped. Other classes pass the whole
    // value on as a signal.
    if (s->device_class != kClassMessage)
        queue_event(s, kReasonSignal, value);
    else if (status == 0xFD)
        queue_event(s, kServiceRequest, 0);
    else if (status == 0xFF || (status & 0xC0) == 0x80)
        queue_event(s, kReasonSignal, value);
}

// Unlinks the head node of p's queue and gives it back.
void drop_head(Process *p) {
    // The queue must not be empty. The tail is cleared with the last node, or queue_event would
    // link onto an event already given back.
    Event *e = p->queue_head;
    p->queue_head = e->next;
    if (!p->queue_head) p->queue_tail = nullptr;
    give_event(e);
}

}  // namespace

void register_handlers(Session *s, uint32_t previous_reasons, vorba_intr_handler previous_intr,
                       vorba_srq_handler previous_srq) {
    Process *p = s->process;
    // An interrupt handler counts only while at least one reason is set, so the handler and the
    // reason may be set in either order.
    const bool has_intr = s->intr_reasons && s->intr_handler, has_srq = s->srq_handler != nullptr;
    const bool had_intr = previous_reasons && previous_intr, had_srq = previous_srq != nullptr;
    const uint32_t caps = event_capabilities();
    // Gains are counted before losses, so a call that swaps one kind for the other goes 1, 2, 1
    // and does not touch 0, which would unregister from TOVL in between.
    if (has_intr && !had_intr) count_up(p);
    if (has_srq && !had_srq) count_up(p);
    // Mend: every kind lost counts down, so TOVL's registration ends with
    // the process's last handler.
    if (had_intr && !has_intr) count_down(p);
    if (had_srq && !has_srq) count_down(p);
    if (has_intr || has_srq) {
        // The data word goes in before the handlers, since bus_event finds the session through it.
        QbxSetSessionData(s->bus_session, reinterpret_cast<uintptr_t>(s));
        for (uint32_t bit = 1; bit; bit <<= 1)
            if (caps & s->event_mask & bit) QbxSetEventHandler(s->bus_session, bit, bus_event, handler_stack());
    } else {
        // Handlers are removed for every supported event and not just those in event_mask, because
        // apply_reason may already have cleared bits whose handlers were installed earlier. The
        // loop ends when the shift pushes the bit out past bit 31.
        for (uint32_t bit = 1; bit; bit <<= 1)
            if (caps & bit) QbxSetEventHandler(s->bus_session, bit, nullptr, 0);
    }
    QbxSetEventEnableMask(s->bus_session, s->event_mask);
}

void bus_event(QBX_SESSION bus, uint32_t event, uint32_t value) {
    Driver &d = driver();
    // The lock is held through the lookup and any delivery that follows, so installs and set_intr
    // calls on other threads wait until the handlers have returned.
    std::lock_guard g(d.lock);
    Session *s = session_of(bus);
    if (!s) return;
    if (s->kind == kInterface)
        interface_event(s, event, value);
    else
        device_event(s, event, value);
}

void dispatch(Process *p) {
    Driver &d = driver();
    std::lock_guard g(d.lock);
    // The dispatching flag keeps an event raised inside a handler from nesting a second delivery;
    // that event is queued and the loop below reaches it.
    if (!p->intr_enabled || p->dispatching || !p->queue_head) return;
    p->dispatching = 1;
    // intr_enabled is tested again for each event, so a handler that gets delivery disabled leaves
    // the rest queued.
    while (p->queue_head && p->intr_enabled) {
        Event *e = p->queue_head;
        Session *s = e->session;
        s->in_handler = 1;
        if (e->reason == kServiceRequest) {
            if (s->srq_handler) s->srq_handler(s->srq_arg);
        } else if (s->intr_handler) {
            s->intr_handler(s->intr_arg, static_cast<int32_t>(e->reason), static_cast<int32_t>(e->value));
        }
        s->in_handler = 0;
        if (s->close_pending) {
            // Taken before the close changes the count; with no session left the loop must not go
            // on with p.
            const bool last = p->session_count == 1;
            close_session(s);  // its queued events go with it, this one too
            if (last) break;
        } else {
            drop_head(p);
        }
    }
    p->dispatching = 0;
    // Mend: a record whose last session a handler closed is given back
    // only now that the delivery no longer reads it.
    if (p->release_after_delivery) {
        if (p->prev)
            p->prev->next = p->next;
        else
            d.active = p->next;
        if (p->next) p->next->prev = p->prev;
        // The published pointer is cleared before the record goes back, so a later intr_enable
        // cannot pick up a recycled one.
        forget_process(p);
        give_process(p);
    }
}

void forget_process(Process *p) {
    // Another process may have been published since, and its pointer must stay.
    if (enabled_process.load() == p) enabled_process = nullptr;
}

void start_delivery_thread() {
    Driver &d = driver();
    std::lock_guard g(d.delivery_mutex);
    // A joinable thread is one already started, so a second call does nothing.
    if (d.delivery.joinable()) return;
    d.delivery_stop = d.delivery_kicked = false;
    d.delivery = std::thread([&d] {
        std::unique_lock lk(d.delivery_mutex);
        for (;;) {
            d.delivery_wake.wait(lk, [&d] { return d.delivery_kicked || d.delivery_stop; });
            if (d.delivery_stop) return;
            // Cleared before the delivery, so a kick that comes during it gives another pass;
            // several kicks before a wake merge into one.
            d.delivery_kicked = false;
            // The mutex is let go before the driver lock is taken. A thread holding the driver
            // lock can reach dispatch_soon, which wants this mutex, and taking the two in opposite
            // orders could deadlock.
            lk.unlock();
            {
                std::lock_guard g2(d.lock);
                if (Process *p = find_process()) dispatch(p);
            }
            lk.lock();
        }
    });
}

void stop_delivery_thread() {
    Driver &d = driver();
    {
        std::lock_guard g(d.delivery_mutex);
        d.delivery_stop = true;
    }
    d.delivery_wake.notify_all();
    // The caller must not hold the driver lock when it joins, as the thread may be waiting for it.
    // A thread cannot join itself, so a call from the delivery thread detaches instead.
    if (d.delivery.joinable()) {
        if (d.delivery.get_id() == std::this_thread::get_id())
            d.delivery.detach();
        else
            d.delivery.join();
    }
}

void dispatch_soon() {
    Driver &d = driver();
    {
        // The flag is set under the mutex the thread waits with, so a kick between its test and
        // its sleep is not lost.
        std::lock_guard g(d.delivery_mutex);
        d.delivery_kicked = true;
    }
    d.delivery_wake.notify_all();
}

}  // namespace velvxi

using namespace velvxi;

namespace {

// Installs (null: removes) one of s's two handlers, then re-evaluates.
template <class H>
int install(void *session, H Session::*slot, void *Session::*arg_slot, H handler, void *arg) {
    auto *s = static_cast<Session *>(session);
    std::lock_guard g(driver().lock);
    // Both old handlers are saved before the slot is overwritten. The kind not touched compares
    // equal, and replacing one non-null handler by another leaves the handler count alone.
    const vorba_intr_handler previous_intr = s->intr_handler;
    const vorba_srq_handler previous_srq = s->srq_handler;
    s->*slot = handler;
    s->*arg_slot = arg;
    register_handlers(s, s->intr_reasons, previous_intr, previous_srq);
    return I_ERR_NOERROR;
}

}  // namespace

extern "C" int velvxi_install_srq(void *session, vorba_srq_handler handler, void *arg) {
    return install(session, &Session::srq_handler, &Session::srq_arg, handler, arg);
}

extern "C" int velvxi_install_intr(void *session, vorba_intr_handler handler, void *arg) {
    return install(session, &Session::intr_handler, &Session::intr_arg, handler, arg);
}

namespace {

// A reason bit set or cleared by value.
void set_reason(Session *s, int reason, int32_t value) {
    if (value)
        s->intr_reasons |= 1u << reason;
    else
        s->intr_reasons &= ~(1u << reason);
}

// The table of set_intr: 0, or the failure with nothing changed.
int apply_reason(Session *s, int32_t reason, int32_t value) {
    const bool intf = s->kind == kInterface;
    switch (reason) {
    case 0:
        s->intr_reasons = 0;
        // The mask keeps bits 1 to 7, 20 and 26 to 31. trigger_lines may stay as it was, since
        // wants tests the reason bit first.
        s->event_mask = s->kind == kCommander ? 0 : s->event_mask & 0xFC1000FEu;
        return I_ERR_NOERROR;
    case 1:
    case 2:
    case 17: return intf ? I_ERR_NOTIMPL : I_ERR_NOTSUPP;
    case kReasonTrigger: {
        if (!intf) return I_ERR_NOTSUPP;
        const uint32_t lines = static_cast<uint32_t>(value);
        if (lines) {
            uint32_t events = 0;
            // A failure returns here before any field of the session is touched.
            if (int e = trigger_events(lines, event_capabilities(), &events)) return e;
            s->intr_reasons |= 1u << kReasonTrigger;
            // Events are only added, while trigger_lines is replaced below, so lines asked for
            // earlier are filtered out by wants.
            s->event_mask |= events;
        } else {
            s->intr_reasons &= ~(1u << kReasonTrigger);
            s->event_mask &= 0xFC3F00FFu;
        }
        s->trigger_lines = lines;
        return I_ERR_NOERROR;
    }
    case 4:
    case 5:
    case 19: return s->kind == kCommander ? I_ERR_NOTIMPL : I_ERR_NOTSUPP;
    case kReasonSignal:
        if (s->kind != kDevice) return I_ERR_NOTSUPP;
        set_reason(s, reason, value);
        return I_ERR_NOERROR;
    case kReasonNonServantIntr:
        if (!intf) return I_ERR_NOTSUPP;
        set_reason(s, reason, value);
        return I_ERR_NOERROR;
    case kReasonNonServantSignal:
        if (!intf) return I_ERR_NOTSUPP;
        if (!(event_capabilities() & BUS_EVENT_SIGNAL)) return I_ERR_NOTIMPL;
        set_reason(s, reason, value);
        return I_ERR_NOERROR;
    default: return I_ERR_PARAM;  // 6-15, above 20, negative
    }
}

}  // namespace

extern "C" int velvxi_set_intr(void *session, int32_t reason, int32_t value) {
    auto *s = static_cast<Session *>(session);
    std::lock_guard g(driver().lock);
    // Read before apply_reason changes it; register_handlers needs the old reasons to see whether
    // the interrupt kind was gained or lost.
    const uint32_t previous = s->intr_reasons;
    if (int e = apply_reason(s, reason, value)) return e;
    register_handlers(s, previous, s->intr_handler, s->srq_handler);
    return I_ERR_NOERROR;
}
