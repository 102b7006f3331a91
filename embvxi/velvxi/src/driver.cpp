// The pools, the load and unload of the driver's state, and the
// controller facts that open refreshes.
#include "driver.h"

#include <cstring>

#include "embvxi/busward_records.h"
#include "winhost/threads.h"
#include "zrdb.h"

namespace velvxi {
namespace {
// Made by the first driver() call and freed by destroy_driver; a driver() call after that would
// build a new, empty one.
Driver *the_driver = nullptr;
}  // namespace

Driver &driver() {
    if (!the_driver) the_driver = new Driver;  // first made by the load, on one thread
    return *the_driver;
}

void destroy_driver() {
    delete the_driver;
    the_driver = nullptr;
}

uint32_t event_capabilities() { return env32(BUS_ENV_EVENT_BITS); }

// The offset is in bytes and may be odd, so the value is copied out rather than read through a
// cast pointer. No range is checked: the word must lie within the 295 bytes.
uint32_t env16(int at) {
    uint16_t v = 0;
    std::memcpy(&v, driver().environment + at, 2);
    return v;
}

uint32_t env32(int at) {
    uint32_t v = 0;
    std::memcpy(&v, driver().environment + at, 4);
    return v;
}

namespace {

// A free list's first item, unlinked (null when empty), and an item put
// back at its head.
template <class T>
T *pop(T *&head, T *T::*link) {
    // The item's own link still points into the free list afterwards; a caller that uses that link
    // for something else must clear it.
    T *item = head;
    if (item) head = item->*link;
    return item;
}
template <class T>
void push(T *&head, T *T::*link, T *item) {
    item->*link = head;
    head = item;
}

}  // namespace

Session *take_session() {
    Session *s = pop(driver().free_sessions, &Session::next_free);
    // Clearing the whole record drops the handlers, masks and pending close of its last use and
    // leaves process null until open has succeeded.
    if (s) std::memset(static_cast<void *>(s), 0, sizeof *s);
    return s;
}

void give_session(Session *s) {
    // A null process is what marks a record as not open; close_session and unload_driver both test
    // it.
    s->process = nullptr;
    s->kind = kFree;
    push(driver().free_sessions, &Session::next_free, s);
}

Process *take_process() {
    Process *p = pop(driver().free_processes, &Process::next_free);
    if (!p) return nullptr;
    // Records are reused, so everything but the free-list link is reset. intr_enabled starts at 1,
    // so handlers may run until TOVL turns them off.
    p->dispatching = 0;
    p->intr_enabled = 1;
    p->handler_count = 0;
    p->session_count = 0;
    p->process_handle = GetCurrentProcessId();
    p->queue_head = p->queue_tail = nullptr;
    p->next = p->prev = nullptr;
    p->release_after_delivery = false;
    return p;
}

void give_process(Process *p) {
    p->process_handle = 0;
    push(driver().free_processes, &Process::next_free, p);
}

Event *take_event() {
    Event *e = pop(driver().free_events, &Event::next);
    // The free list and a process's queue share this link, so a stale value would tie the queue to
    // free nodes.
    if (e) e->next = nullptr;
    return e;
}

void give_event(Event *e) {
    e->session = nullptr;
    push(driver().free_events, &Event::next, e);
}

Process *find_process() {
    const uint32_t me = GetCurrentProcessId();
    for (Process *p = driver().active; p; p = p->next)
        if (p->process_handle == me) return p;
    return nullptr;
}

bool load_driver() {
    Driver &d = driver();
    std::lock_guard g(d.lock);
    // The environment is read first: on failure loaded stays false and unload_driver then has
    // nothing to do.
    if (QbxVerifyEnvironment(d.environment) != QBX_SUCCESS) return false;
    // Free lists in array order.
    d.free_sessions = nullptr;
    d.free_processes = nullptr;
    d.free_events = nullptr;
    // push adds at the head, so counting down leaves item 0 to be taken first.
    for (int i = kSessions - 1; i >= 0; --i) push(d.free_sessions, &Session::next_free, &d.sessions[i]);
    for (int i = kProcesses - 1; i >= 0; --i) push(d.free_processes, &Process::next_free, &d.processes[i]);
    for (int i = kEvents - 1; i >= 0; --i) push(d.free_events, &Event::next, &d.events[i]);
    d.active = nullptr;
    d.open_count = 0;
    d.loaded = true;
    return true;
}

void unload_driver() {
    Driver &d = driver();
    if (!d.loaded) return;
    // Mend: the sessions are closed while the driver lock still exists.
    for (Session &s : d.sessions)
        if (s.process) {
            // With in_handler still set, close_session would only mark the close as pending and
            // leave the session open.
            s.in_handler = 0;
            close_session(&s);
        }
    stop_delivery_thread();
    d.loaded = false;
}

// Results are gathered in locals and stored together at the end, so a failure leaves the previous
// facts whole.
int16_t refresh_controller(QBX_SESSION bus) {
    Driver &d = driver();
    uint16_t own = 0;
    int16_t st = QbxGetULA(bus, &own);
    if (st != QBX_SUCCESS) return st;
    char name[ZRDB_NAME_SIZE] = {};
    st = ZrdbGetNmByULA(static_cast<int16_t>(own), name);
    if (st != QBX_SUCCESS) return st;
    uint32_t lines = 0;
    // Seven attributes may each name an interrupt line: a value of 3 sets 0x08. Missing or
    // out-of-range values are skipped, not treated as failures.
    for (int16_t id = 21; id <= 27; ++id) {
        int32_t v = 0;
        if (ZrdbGetNumAttr(name, id, &v) == QBX_SUCCESS && v >= 1 && v <= 7) lines |= 1u << v;
    }
    uint8_t servants[32] = {};
    for (int la = 0; la < 256; ++la) {
        // The controller is never entered as its own servant.
        if (la == own) continue;
        char other[ZRDB_NAME_SIZE] = {};
        int32_t commander = -1;
        // Addresses without a device or a commander are passed over. A servant at address 37 sets
        // bit 5 of byte 4.
        if (ZrdbGetNmByULA(static_cast<int16_t>(la), other) == QBX_SUCCESS &&
            ZrdbGetNumAttr(other, 19, &commander) == QBX_SUCCESS && commander == own)
            servants[la / 8] |= static_cast<uint8_t>(1u << (la % 8));
    }
    d.own_la = own;
    d.handler_lines = lines;
    std::memcpy(d.servants, servants, sizeof servants);
    return QBX_SUCCESS;
}

}  // namespace velvxi
