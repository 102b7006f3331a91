// Service requests in an application process: the SRQ record of the
// process, its event and thread, and the delivery to the sessions'
// handlers while TOVL lets handlers run.
#include <atomic>
#include <cstring>

#include "driver.h"
#include "ierrno.h"
#include "srq_client.h"

namespace orbel {
namespace {

// Set while a thread is inside deliver; a second entry meanwhile returns at once.
std::atomic<bool> g_delivering{false};
constexpr DWORD SRQ_SLICE_MS = 1000;

// Without TOVL or its query function the answer stays no, and ids remain queued.
bool delivery_allowed() {
    DriverProcess &p = process();
    int on = 0;
    if (p.have_tovl && p.tovl.get_intr_enable) p.tovl.get_intr_enable(&on);
    return on != 0;
}

// The oldest queued session id of the process's record, or -1.
int take_oldest(int index) {
    DriverProcess &p = process();
    srq_lock(p.global, index);
    SrqRecord &r = p.global.g->srqs[index];
    int id = -1;
    // A count outside 1 to SRQ_QUEUE is treated as empty, which keeps the move inside the array.
    // With 7, 3, 9 queued, 7 is returned and 3, 9 remain with a count of 2.
    if (r.queued > 0 && r.queued <= SRQ_QUEUE) {
        id = r.queue[0];
        std::memmove(r.queue, r.queue + 1, sizeof(int32_t) * static_cast<size_t>(r.queued - 1));
        --r.queued;
    }
    srq_unlock(p.global, index);
    return id;
}

void deliver() {
    DriverProcess &p = process();
    bool expected = false;
    if (!g_delivering.compare_exchange_strong(expected, true)) return;
    // Permission is asked again before each id, so a handler that turns delivery off leaves the
    // rest queued. The loop drains the queue because several sets of the event can end in one
    // wake-up.
    while (delivery_allowed()) {
        int index = p.srq_index;
        if (index < 0) break;
        int id = take_oldest(index);
        if (id < 0) break;
        SrqHandler h = p.handlers[id >= 0 && id < CLIENT_RECORDS ? id : 0];
        if (h.fn) h.fn(h.user);  // outside every mutex
    }
    g_delivering.store(false);
}

DWORD srq_thread(void *) {
    DriverProcess &p = process();
    for (;;) {
        if (WaitForSingleObject(p.srq_event, SRQ_SLICE_MS) == WAIT_OBJECT_0) deliver();
    }
}

// Turning off needs no action here, as deliver asks for itself.
void intr_enable_fn(int enabled) {
    // Delivery runs on the SRQ thread, never on TOVL's caller: a set event
    // makes it look again.
    if (enabled && process().srq_event) SetEvent(process().srq_event);
}

// At the process's first install: its event and thread.
int start_srq_thread() {
    DriverProcess &p = process();
    // The lock makes two first installs at the same time share one thread.
    std::lock_guard l(p.m);
    if (p.srq_thread) return 0;
    std::string name = srq_event_name(GetCurrentProcessId());
    // Auto-reset, and created before the thread that waits on it.
    p.srq_event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    if (!p.srq_event) return I_ERR_NORSRC;
    p.srq_thread = CreateThread(nullptr, 0, srq_thread, nullptr, 0, nullptr);
    if (!p.srq_thread) return I_ERR_NORSRC;
    if (!SetThreadPriority(p.srq_thread, THREAD_PRIORITY_TIME_CRITICAL)) put_msg("new srq setthreadpriority failed");
    return 0;
}

// TOVL is called on a change of state and not for repeats.
void set_enable_registration(bool on) {
    DriverProcess &p = process();
    if (p.enable_registered == on || !p.have_tovl || !p.tovl.register_intr_enable) return;
    p.enable_registered = on;
    p.tovl.register_intr_enable(intr_enable_fn, on ? 1 : 0);
}

// Frees record i when it has no handler left; the caller holds its mutex.
void free_if_unused(int i, bool own) {
    DriverProcess &p = process();
    SrqRecord &r = p.global.g->srqs[i];
    if (r.handlers > 0) return;
    // Process id 0 marks the record as free for install_srq to claim; ids still queued are dropped
    // with it.
    r = SrqRecord{0, -1, 0, 0, 0, {}};
    if (own) {
        p.srq_index = -1;
        set_enable_registration(false);
    }
}

}  // namespace

// A null handler removes the session's handler. Returns 0, or I_ERR_NORSRC when the event, the
// thread or a free record cannot be had.
int install_srq(Session &s, vorba_srq_handler handler, void *user) {
    DriverProcess &p = process();
    if (int error = start_srq_thread()) return error;
    set_enable_registration(true);
    GlobalBlock &g = *p.global.g;
    // Claiming is done under one mutex shared by all records, so two processes cannot pick the
    // same free one. A process keeps its record for all its sessions.
    srq_lock(p.global, SRQ_ASSIGN_MUTEX);
    if (p.srq_index < 0) {
        for (int i = 0; i < SRQ_RECORDS && p.srq_index < 0; ++i)
            if (g.srqs[i].pid == 0) {
                g.srqs[i] = SrqRecord{GetCurrentProcessId(), i, 0, 0, 0, {}};
                p.srq_index = i;
            }
    }
    const int index = p.srq_index;
    srq_unlock(p.global, SRQ_ASSIGN_MUTEX);
    if (index < 0) {
        put_msg("ORBEL UNABLE TO ASSIGN SRQ QUEUE");
        return I_ERR_NORSRC;
    }
    srq_lock(p.global, index);
    ClientRecord &c = record_of(s);
    SrqRecord &r = g.srqs[index];
    // The count changes when a session gains or loses a handler, not when it swaps one: install,
    // replace, remove gives 1, 1, 0, and the last frees the record.
    const bool had = p.handlers[s.id].fn != nullptr;
    if (handler && !had) ++r.handlers;
    if (!handler && had) --r.handlers;
    p.handlers[s.id] = SrqHandler{handler, user};
    c.srq_handler = handler ? 1 : 0;
    // The shared record holds just the low 32 bits of the pointer; deliver passes the full one
    // from p.handlers.
    c.srq_user = static_cast<int32_t>(reinterpret_cast<uintptr_t>(user));
    c.srq_index = c.srq_index2 = handler ? index : -1;
    if (!handler) free_if_unused(index, true);
    srq_unlock(p.global, index);
    return 0;
}

void srq_remove_session(int id) {
    DriverProcess &p = process();
    GlobalBlock &g = *p.global.g;
    ClientRecord &c = g.clients[id];
    int index = c.srq_index;
    if (index < 0 || index >= SRQ_RECORDS) return;
    // Settled before free_if_unused can zero the process id. The session may belong to another
    // process, whose handler table is out of reach here.
    const bool own = g.srqs[index].pid == GetCurrentProcessId();
    srq_lock(p.global, index);
    SrqRecord &r = g.srqs[index];
    if (c.srq_handler && r.handlers > 0) --r.handlers;
    c.srq_handler = 0;
    c.srq_user = 0;
    c.srq_index = c.srq_index2 = -1;
    if (own) p.handlers[id] = SrqHandler{};
    // Closes the gaps in place, keeping the order: removing 4 from 4, 2, 4, 5 leaves 2, 5 and a
    // count of 2.
    int kept = 0;
    for (int k = 0; k < r.queued && k < SRQ_QUEUE; ++k)
        if (r.queue[k] != id) r.queue[kept++] = r.queue[k];
    r.queued = kept;
    free_if_unused(index, own);
    srq_unlock(p.global, index);
}

void srq_free_ended() {
    DriverProcess &p = process();
    for (int i = 0; i < SRQ_RECORDS; ++i) {
        SrqRecord &r = p.global.g->srqs[i];
        if (r.pid == 0 || kdh_process_alive(r.pid)) continue;
        srq_lock(p.global, i);
        // Tested again under the mutex, because the record may have been freed while this call
        // waited for it.
        if (r.pid != 0 && !kdh_process_alive(r.pid)) r = SrqRecord{0, -1, 0, 0, 0, {}};
        srq_unlock(p.global, i);
    }
}

}  // namespace orbel
