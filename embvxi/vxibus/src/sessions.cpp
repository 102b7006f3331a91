// The session calls: open and close, session data, bus initialisation, bus
// locking and the watchdog.
#include <cstring>
#include <new>

#include "bus_library.h"
#include "checks.h"
#include "session_call.h"
#include "winhost/threads.h"

using namespace vxibus;

namespace {

// Frees a record that never reached the session list.
void discard(BusSession *s) {
    // The block number is stored in the record, so it has to be given back before the record is
    // deleted.
    library().arena.free(s->arena_block);
    delete s;
}

// The first session's set-up failed after its driver session opened: the
// driver session is closed again and the process has no session more.
void undo_first_session(BusSession *s) {
    // Called by QbxOpenSession only when the count has just become 1, so the list holds nothing
    // but s and can be emptied outright. The statuses of both requests are ignored; the caller
    // returns the failure that led here. The record goes last because its driver handle is needed
    // until then.
    Library &l = library();
    l.sessions = nullptr;
    l.session_count = 0;
    send_status_request(BUSWARD_CLOSE_SESSION, s->driver_handle);
    uint32_t off = 0;
    send_value_request(BUSWARD_EVENT_DELIVERY, s->driver_handle, &off);
    l.event_area = nullptr;
    discard(s);
}

}  // namespace

// Takes the resources in order: arena charge, record, driver session, place in the list, and for
// the first session the event delivery. Each failure gives back what was taken before it, and *out
// is written only on success.
extern "C" QBX_STATUS QbxOpenSession(QBX_SESSION *out) {
    if (!out) return QBX_INV_PTR;
    Library &l = library();
    Guard g(l.lock);
    // A block of 0 means the arena has no room, so 0 can never be a valid block here.
    const uint32_t block = l.arena.alloc(kSessionCharge);
    if (!block) return QBX_OUT_OF_RSRCS;
    auto *s = new (std::nothrow) BusSession{};
    if (!s) {
        l.arena.free(block);
        return QBX_OUT_OF_RSRCS;
    }
    s->arena_block = block;
    s->magic = kMagic;
    busward_open_record r{0, GetCurrentProcessId(), 8, 0};
    int16_t status = send_request(BUSWARD_OPEN_SESSION, &r, sizeof r);
    if (status != QBX_SUCCESS) {
        discard(s);
        return status;
    }
    // The driver returns its handle in the same record. The session joins the list only now, so a
    // failed open needs only discard.
    s->driver_handle = r.handle;
    s->next = l.sessions;
    // New sessions go in at the head of a doubly linked list, so the old head needs its back link
    // set before the head moves.
    if (l.sessions) l.sessions->previous = s;
    l.sessions = s;
    // Delivery is started only on the step from 0 to 1; later sessions of the process share it.
    if (++l.session_count == 1) {
        status = start_event_delivery(s->driver_handle);
        if (status != QBX_SUCCESS) {
            undo_first_session(s);
            return status;
        }
    }
    *out = s;
    return QBX_SUCCESS;
}

extern "C" QBX_STATUS QbxCloseSession(QBX_SESSION session) {
    Library &l = library();
    Guard g(l.lock);
    BusSession *s = find_session(session);
    if (!s) return QBX_INV_SESSION;
    // The last session takes the event delivery down with it. Delivery is switched off through
    // this session's driver handle, so that has to happen before the session is closed.
    if (l.session_count == 1) {
        uint32_t off = 0;
        const int16_t status = send_value_request(BUSWARD_EVENT_DELIVERY, s->driver_handle, &off);
        if (status != QBX_SUCCESS) return status;  // delivery stays on, the session open
        end_event_thread();
    }
    const int16_t status = close_busward_session(s);
    // The count drops only after a successful close. Both the start and the end of delivery hang
    // on it, so it must stay in step with the sessions.
    if (status == QBX_SUCCESS) --l.session_count;
    return status;
}

extern "C" QBX_STATUS QbxGetSessionData(QBX_SESSION session, uintptr_t *data) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // The session is looked up first, so a bad session together with a null pointer gives
        // QBX_INV_SESSION.
        if (!data) return QBX_INV_PTR;
        *data = s.session_data;
        return QBX_SUCCESS;
    });
}

extern "C" QBX_STATUS QbxSetSessionData(QBX_SESSION session, uintptr_t data) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        s.session_data = data;
        return QBX_SUCCESS;
    });
}

// The process lock is held from the request until the device is open again, so other calls that
// take it cannot run in between. If the request fails, the device and the sessions are left as
// they were.
extern "C" QBX_STATUS QbxInitialize(QBX_SESSION session) {
    Library &l = library();
    Guard g(l.lock);
    BusSession *s = find_session(session);
    if (!s) return QBX_INV_SESSION;
    const int16_t status = send_status_request(BUSWARD_INIT_BUS, s->driver_handle);
    if (status != QBX_SUCCESS) return status;
    // Every session of the process goes, the device is opened afresh; the
    // result of reopening shows in the next calls.
    close_bus_device();
    open_bus_device();
    return status;
}

extern "C" QBX_STATUS QbxLockSession(QBX_SESSION session) {
    // The process lock is held only while the request runs; the bus lock itself belongs to the
    // driver handle and outlasts this call until QbxUnlockSession.
    return on_session(session, [](BusSession &s) { return send_status_request(BUSWARD_LOCK, s.driver_handle); });
}

extern "C" QBX_STATUS QbxUnlockSession(QBX_SESSION session) {
    return on_session(session, [](BusSession &s) { return send_status_request(BUSWARD_UNLOCK, s.driver_handle); });
}

extern "C" QBX_STATUS QbxSetLockingTimeout(QBX_SESSION session, uint32_t timeout) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // Only stored in the session record; no request goes to the driver, so the call cannot
        // fail for an open session.
        s.locking_timeout = timeout;
        return QBX_SUCCESS;
    });
}

extern "C" QBX_STATUS QbxGetLockingTimeout(QBX_SESSION session, uint32_t *timeout) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!timeout) return QBX_INV_PTR;
        *timeout = s.locking_timeout;
        return QBX_SUCCESS;
    });
}

extern "C" QBX_STATUS QbxWatchdogTimer(QBX_SESSION session, uint16_t value) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        uint16_t mask;
        // Copied bytewise, so the offset of the mask need not be aligned for a 16-bit read. A mask
        // of 0 refuses every value with QBX_INV_CFG.
        std::memcpy(&mask, library().environment + BUS_ENV_WATCHDOG, 2);
        if (!mask || !check_single_bit(value, mask)) return QBX_INV_CFG;
        busward_watchdog_record r{s.driver_handle, value, 0};
        return send_request(BUSWARD_WATCHDOG, &r, sizeof r);
    });
}
