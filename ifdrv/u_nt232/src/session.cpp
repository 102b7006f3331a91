/*
 * Tracks the process's open sessions and the port object that sessions on the same port share. The
 * first session on a port creates the object, later ones reuse it, and closing the last one
 * destroys it. Port events enter through deliver_event and reach the handlers of each open session
 * on that port. Messages and interrupt-enable reports go out through the callbacks of the record
 * given to set_tovlinfo, and are dropped while those are null.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "driver_state.h"
#include "ierrno.h"

namespace rsport {

Driver &Driver::get() {
    static Driver *d = new Driver();  // outlives every thread that may use it
    return *d;
}

void put_msg(const char *text) { Driver::get().msg(text); }
void deliver_event(int port, const PortEvent &e) { Driver::get().deliver(port, e); }
bool events_wanted() { return Driver::get().need_now.load(std::memory_order_relaxed) > 0; }
void intr_enable_fn(int enabled) { DeliveryGate::process().set(enabled != 0); }

void Driver::set_tovlinfo(const vorba_tovlinfo *record) {
    std::lock_guard<std::mutex> g(info_m_);
    info_ = record ? *record : vorba_tovlinfo{};
}

void Driver::msg(const char *text) {
    void (*fn)(const char *);
    {
        // Only the pointer is copied under the lock; the callback runs after it is released, so it
        // may itself call set_tovlinfo or msg.
        std::lock_guard<std::mutex> g(info_m_);
        fn = info_.put_msg;
    }
    if (fn) fn(text);
}

// The callback is told only when the count leaves or reaches zero: 0, 1, 2, 1, 0 makes two calls.
// need_m_ stays held during them to keep the reports in order, so the callback must not call need
// again.
void Driver::need(int delta) {
    std::lock_guard<std::mutex> g(need_m_);
    int before = need_;
    need_ = std::max(0, need_ + delta);
    need_now.store(need_);
    void (*reg)(vorba_intr_enable_fn, int);
    {
        std::lock_guard<std::mutex> i(info_m_);
        reg = info_.register_intr_enable;
    }
    if (!reg) return;
    if (before == 0 && need_ == 1) reg(intr_enable_fn, 1);
    if (before > 0 && need_ == 0) reg(intr_enable_fn, 0);
}

// Compares addresses without following the caller's pointer, so one that is no longer listed just
// gives null.
std::shared_ptr<Session> Driver::find(void *session) {
    std::lock_guard<std::recursive_mutex> g(list_cs_);
    for (auto &s : sessions_)
        if (s.get() == session) return s;
    return nullptr;
}

int Driver::open_session(int32_t primary, const vorba_info *info, int32_t srq_mask, int32_t handshake,
                         void **out) {
    std::shared_ptr<Session> s;
    try {
        s = std::make_shared<Session>();
    } catch (const std::bad_alloc &) {
        msg("RSPORT Fatal Error: out of memory!");
        return I_ERR_NORSRC;
    }
    s->primary = primary;
    s->port = info->busaddr;
    s->logical_unit = info->logical_unit;
    if (s->port < 1 || s->port > MAX_PORT) {
        char text[80];
        std::snprintf(text, sizeof text, "ERROR, COM port %d out of range [1..%d]\n", s->port, MAX_PORT);
        msg(text);
        return I_ERR_BADADDR;
    }
    std::lock_guard<std::mutex> slot_lock(slot_m_[s->port]);
    PortSlot &slot = ports_[s->port];
    // A local copy, so a failed create leaves the slot's count at zero and the next opener tries
    // again.
    std::shared_ptr<Port> p = slot.port;
    // Making the port object waits for named mutexes; the list stays free.
    if (slot.sessions == 0)
        if (int err = Port::create(s->port, handshake, srq_mask, p)) return err;
    std::lock_guard<std::recursive_mutex> g(list_cs_);
    s->id = next_id_++;
    slot.port = p;
    ++slot.sessions;
    s->port_obj = std::move(p);
    sessions_.push_back(s);
    *out = s.get();
    return 0;
}

int Driver::close_session(void *session) {
    std::shared_ptr<Session> s = find(session);
    if (!s) {
        msg("RSPORT Fatal Error: Invalid call to DeleteTovlSession!");
        return I_ERR_BADID;
    }
    // The slot mutex comes before the list lock, so it cannot be taken inside find; that gap is
    // why the list is searched again below.
    std::lock_guard<std::mutex> slot_lock(slot_m_[s->port]);
    std::shared_ptr<Port> last;
    {
        std::lock_guard<std::recursive_mutex> g(list_cs_);
        auto it = std::find(sessions_.begin(), sessions_.end(), s);
        if (it == sessions_.end()) {  // closed by another thread meanwhile
            msg("RSPORT Fatal Error: Invalid call to DeleteTovlSession!");
            return I_ERR_BADID;
        }
        // A delivery may already have copied this session into its own list; the flag makes it
        // skip the handlers.
        s->closed = true;
        sessions_.erase(it);
        PortSlot &slot = ports_[s->port];
        // The slot mutex is still held while the port is destroyed, so a new opener of the same
        // port waits until that has finished.
        if (--slot.sessions == 0) last = std::move(slot.port);
    }
    // Outside the list lock: the dispatcher may need it to finish a delivery.
    if (last) last->destroy();
    return 0;
}

void Driver::deliver(int port, const PortEvent &e) {
    // Handlers run on a copy of the list, without the list lock: a handler
    // may open and close sessions, and the dispatcher of another port
    // that such a close waits for must never wait for this one.
    std::vector<std::shared_ptr<Session>> on_port;
    {
        std::lock_guard<std::recursive_mutex> g(list_cs_);
        for (auto &s : sessions_)
            if (s->port == port) on_port.push_back(s);
    }
    for (auto &s : on_port) {
        std::lock_guard<std::recursive_mutex> c(s->cs);
        if (s->closed) continue;
        if (e.reason == EV_SRQ) {
            if (s->srq) s->srq(s->srq_user);
        } else if (s->intr && e.reason >= 1 && e.reason <= 32) {
            // Only the enabled bits are passed on: value 0x30 with enable 0x10 calls the handler
            // with 0x10, and value -1 passes the whole enable mask.
            int32_t v = e.value & s->enable[e.reason];
            if (v) s->intr(s->intr_user, e.reason, v);
        }
    }
}

}  // namespace rsport
