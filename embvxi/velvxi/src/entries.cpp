// The entry table, open, close, tovlinfo and abort.
#include <cstring>

#include "events.h"
#include "ierrno.h"
#include "maps.h"
#include "session_lock.h"
#include "velvxi.h"
#include "embvxi/busward_records.h"
#include "zrdb.h"

namespace velvxi {
namespace {

// The copy in velvxi_getentry uses sizeof, so the closing null goes along: 25 bytes, for which
// cardname must have room.
const char kCardName[] = "Velkorn VXI VORBA Driver";

int velvxi_abort(void *session) {
    return static_cast<Session *>(session)->kind == kDevice ? I_ERR_NOERROR : I_ERR_NOTSUPP;
}

// The device class of a logical address from the database: 0, or the
// failure (I_ERR_INVLADDR no device, I_ERR_OS no class).
int device_class_of(int32_t la, uint16_t &out) {
    char name[ZRDB_NAME_SIZE] = {};
    // The range is tested before the address is narrowed to 16 bits, so a large value cannot turn
    // into some other device's address.
    if (la < 0 || la > 255 || ZrdbGetNmByULA(static_cast<int16_t>(la), name) != QBX_SUCCESS) return I_ERR_INVLADDR;
    int32_t c = -1;
    if (ZrdbGetNumAttr(name, 8, &c) != QBX_SUCCESS || c < 0 || c > 3) return I_ERR_OS;
    // Shifting by 14 puts the class in the ID register's top two bits: 2 becomes 0x8000,
    // kClassMessage.
    out = static_cast<uint16_t>(c << 14);
    return I_ERR_NOERROR;
}

// Open's steps 3-9 on a taken record; on failure the caller gives it back.
int open_record(Session *s, int32_t primary) {
    Driver &d = driver();
    // -2 is refused and -1 opens the interface; anything else is taken as a device address and
    // checked against the database.
    if (primary == -2) return I_ERR_NOTIMPL;
    if (primary == -1) {
        s->kind = kInterface;
        s->logical_address = -1;
    } else {
        s->kind = kDevice;
        s->logical_address = primary;
        // The class is looked up before the bus session is opened, so a failure here has nothing
        // to close.
        if (int e = device_class_of(primary, s->device_class)) return e;
    }
    s->secondary = -1;
    s->callbacks = &d.callbacks;
    // Past this point each failure must close the bus session itself, since the caller gives back
    // only the record.
    if (QbxOpenSession(&s->bus_session) != QBX_SUCCESS) return I_ERR_NORSRC;
    if (refresh_controller(s->bus_session) != QBX_SUCCESS) {
        QbxCloseSession(s->bus_session);
        return I_ERR_OS;
    }
    // Sessions of one process share one record. It may still be active although its last session
    // closed during a delivery, and then it is used again.
    Process *p = find_process();
    if (p) {
        p->release_after_delivery = false;  // its last session's close is undone
    } else {
        p = take_process();
        if (!p) {
            QbxCloseSession(s->bus_session);
            return I_ERR_NORSRC;
        }
        // The new record goes in at the head; take_process has left its prev null.
        p->next = d.active;
        if (d.active) d.active->prev = p;
        d.active = p;
    }
    // Set only when nothing can fail any more, because a non-null process makes the record count
    // as open.
    s->process = p;
    ++d.open_count;
    ++p->session_count;
    // A new session begins with the interrupt lines the controller handles, plus signals where the
    // environment reports that capability.
    s->event_mask = d.handler_lines | (event_capabilities() & BUS_EVENT_SIGNAL);
    register_handlers(s, 0, nullptr, nullptr);
    return I_ERR_NOERROR;
}

void unlink_process(Process *p) {
    Driver &d = driver();
    if (p->prev)
        p->prev->next = p->next;
    else
        d.active = p->next;
    if (p->next) p->next->prev = p->prev;
}

}  // namespace

// Everything kept in the driver's records is undone under its lock; the bus handle and any shared
// memory are carried out in locals and released afterwards.
int close_session(Session *s) {
    Driver &d = driver();
    QBX_SESSION bus = nullptr;
    Driver::SharedMemory shared{};
    {
        std::lock_guard g(d.lock);
        Process *p = s->process;
        // Mend: a record that is not open (its process pointer null) is
        // left alone.
        if (!p || d.open_count == 0) return I_ERR_NOERROR;
        // The delivery is still using this record, so the close is only noted and the caller gets
        // success.
        if (s->in_handler) {
            s->close_pending = 1;
            return I_ERR_NOERROR;
        }
        // Mend: every level it holds, not one, so no freed record keeps
        // the lock.
        release_locks(s);
        // The old reasons and handlers are copied before being cleared, since register_handlers
        // needs them to see what changed.
        const uint32_t reasons = s->intr_reasons;
        const vorba_intr_handler intr = s->intr_handler;
        const vorba_srq_handler srq = s->srq_handler;
        s->event_mask = s->intr_reasons = 0;
        s->intr_handler = nullptr;
        s->srq_handler = nullptr;
        register_handlers(s, reasons, intr, srq);
        --d.open_count;
        // Its queued events go back to the pool.
        Event *kept = nullptr, **tail = &kept, *last = nullptr;
        // The queue is rebuilt without this session's events, in the same order: A1, B1, A2
        // becomes B1 when A closes. next is read first because give_event reuses that link.
        for (Event *e = p->queue_head; e;) {
            Event *next = e->next;
            if (e->session == s) {
                give_event(e);
            } else {
                *tail = e;
                tail = &e->next;
                last = e;
            }
            e = next;
        }
        *tail = nullptr;
        p->queue_head = kept;
        // last is null when nothing was kept, so head and tail are both empty.
        p->queue_tail = last;
        forget_mappings(s);
        if (--p->session_count == 0) {
            // The shared memory lives until the process's last close.
            shared = d.shared;
            // Emptying the driver's copy under the lock hands ownership to the local one, so the
            // memory is released once and a later open can map it anew.
            d.shared = Driver::SharedMemory{};
            // A running delivery still holds this record, so it stays on the active list with a
            // flag instead of going back to the pool.
            if (p->dispatching) {
                p->release_after_delivery = true;
            } else {
                unlink_process(p);
                forget_process(p);
                give_process(p);
            }
        }
        // Copied out before the record is given back: once the lock is free, another open may take
        // the record and clear it.
        bus = s->bus_session;
        give_session(s);
    }
    // Both calls come after this function's hold on the driver lock has ended, as the bus event
    // handler takes that lock too. shared is empty unless this was the last close.
    QbxCloseSession(bus);
    release_shared_memory(shared);
    return I_ERR_NOERROR;
}

}  // namespace velvxi

using namespace velvxi;

extern "C" void velvxi_getentry(vorba_table *table, vorba_info *info) {
    table->open = velvxi_open;
    table->close = velvxi_close;
    table->write = velvxi_write;
    table->read = velvxi_read;
    table->docmd = velvxi_docmd;
    table->map = velvxi_map;
    table->unmap = velvxi_unmap;
    table->lock = velvxi_lock;
    table->unlock = velvxi_unlock;
    table->install_srq = velvxi_install_srq;
    table->install_intr = velvxi_install_intr;
    table->set_intr = velvxi_set_intr;
    table->tovlinfo = velvxi_tovlinfo;
    table->abort = velvxi_abort;
    std::memcpy(info->cardname, kCardName, sizeof kCardName);
    info->intftype = VORBA_INTF_VXI;
}

extern "C" int velvxi_open(void *, int32_t primary, int32_t, int32_t, const char *, const char *, vorba_info *info,
                           void **session) {
    Driver &d = driver();
    std::lock_guard g(d.lock);
    // The latest open's record replaces the one before; interface command 9 reports the logical
    // unit from it.
    if (info) d.lu = *info;
    Session *s = take_session();
    if (!s) return I_ERR_NORSRC;
    // open_record has undone its own steps, so only the session record is left to return, and the
    // caller's session pointer is not written.
    if (int e = open_record(s, primary)) {
        give_session(s);
        return e;
    }
    start_delivery_thread();
    *session = s;
    return I_ERR_NOERROR;
}

extern "C" int velvxi_close(void *session) { return close_session(static_cast<Session *>(session)); }

extern "C" int velvxi_tovlinfo(const vorba_tovlinfo *record) {
    // Sessions point at the driver's copy and not at the caller's record, so a later call changes
    // the callbacks of sessions already open.
    if (record) driver().callbacks = *record;
    return 0;
}
