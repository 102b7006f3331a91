// The session base, the device session and the interface session.
#include "fwlink/session.h"

#include <cstring>
#include <new>

#include "fwlink/driver.h"
#include "fwlink/map.h"
#include "fwlink/resource.h"
#include "ierrno.h"
#include "mellowpath/link_service.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

std::atomic<int> g_alive{0};
std::atomic<uint32_t> g_lockIds{0};

// Lock ids count up from 1 and skip 0 when the 32-bit counter wraps. With the counter at
// 0xFFFFFFFF, fetch_add returns that value, adding one gives 0, and the loop goes round again to
// return 1. Being atomic, it needs no lock.
uint32_t nextLockId() {
    uint32_t id;
    while ((id = g_lockIds.fetch_add(1) + 1) == 0) {}
    return id;
}

}  // namespace

int sessionsAlive() { return g_alive.load(); }

Session::Session() : lockId(nextLockId()) { g_alive.fetch_add(1); }

// The `%*s` with an empty string writes indent spaces. The link to the next record prints as 1 or
// 0, not as an address, and the base class's own dump follows.
void Interrupt::dump(int indent) {
    dumpPrint("%*s * Interrupt is here\n", indent, "");
    dumpPrint("%*s - wasSrq = 0x%x\n", indent, "", wasSrq ? 1u : 0u);
    dumpPrint("%*s - reason = 0x%x\n", indent, "", static_cast<unsigned>(reason));
    dumpPrint("%*s - secval = 0x%x\n", indent, "", static_cast<unsigned>(secval));
    dumpPrint("%*s - next = 0x%x\n", indent, "", next ? 1u : 0u);
    Object::dump(indent);
}

// A running handler thread holds a count, so release() cannot get here until that thread has left
// both of its waits. That is why the queue can be emptied without intrLock_ and the events closed
// without pulling them from under a wait. The destructor may itself run on the handler thread,
// when that thread drops the last count.
Session::~Session() {
    g_alive.fetch_sub(1);
    // Records nobody delivered go with the session.
    while (Interrupt *r = intrQueue_) {
        intrQueue_ = r->next;
        delete r;
    }
    if (hDyingEvent_) CloseHandle(hDyingEvent_);
    if (hIntrOccurred_) CloseHandle(hIntrOccurred_);
}

// Handlers and event handles print as 1 when set and 0 when null. The two user pointers are cut to
// unsigned, so a 64-bit build shows only their low 32 bits.
void Session::dump(int indent) {
    dumpPrint("%*s * Session is here\n", indent, "");
    dumpPrint("%*s - srqHdlr = 0x%x\n", indent, "", srqHdlr ? 1u : 0u);
    dumpPrint("%*s - srqData = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(srqData)));
    dumpPrint("%*s - intrHdlr = 0x%x\n", indent, "", intrHdlr ? 1u : 0u);
    dumpPrint("%*s - intrData = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(intrData)));
    for (int i = 0; i < kIntrReasons; ++i)
        dumpPrint("%*s - intrEvents[%d] = 0x%x\n", indent, "", i, static_cast<unsigned>(intrEvents[i]));
    dumpPrint("%*s - hIntrOccurred = 0x%x\n", indent, "", hIntrOccurred_ ? 1u : 0u);
    dumpPrint("%*s - hDyingEvent = 0x%x\n", indent, "", hDyingEvent_ ? 1u : 0u);
    Object::dump(indent);
}

// Ties the session to its resource and starts interrupt delivery. Only a missing dying event fails
// the call. If the second event or the thread cannot be made, the session still opens, but
// intrInitOk_ stays false and the install and set methods report interrupts as disabled.
int Session::initObject(Object *resource) {
    parent_ = resource;
    hDyingEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hDyingEvent_) {
        errorPrint("ERROR, Session::initObject, could not create event, error = 0x%x\n",
                   static_cast<unsigned>(GetLastError()));
        return I_ERR_NORSRC;
    }
    hIntrOccurred_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!hIntrOccurred_) {
        errorPrint("ERROR, Session::initObject, could not create interrupt event, error = %d\n",
                   static_cast<int>(GetLastError()));
        return I_ERR_NOERROR;
    }
    // The count must be taken before CreateThread: the new thread may run to its release() before
    // this call returns, and without its own count it would drop the caller's.
    acquire();  // the thread's count
    HANDLE thread = CreateThread(nullptr, 0, staticIntrThread, this, 0, nullptr);
    if (!thread) {
        // Takes back the count meant for the thread that never started. The caller still holds its
        // own, so this cannot be the last one and the delete in release() is not needed.
        refs_.fetch_sub(1, std::memory_order_relaxed);
        errorPrint("ERROR, Session::initObject, could not create interrupt thread!\n");
        return I_ERR_NOERROR;
    }
    // The thread runs at time-critical priority (the host layer takes
    // the level as advice).
    if (!SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL))
        errorPrint("WARNING:  Session::staticIntrThread, could not raise my priority!\n");
    CloseHandle(thread);  // the thread ends by itself at hDyingEvent
    // Set only once both events and the thread exist, so no handler or mask is accepted that
    // nothing could serve.
    intrInitOk_ = true;
    return I_ERR_NOERROR;
}

// The session's handler thread: one record at a time, in arrival order,
// only while TOVL lets handlers run (intrsEnabled); no lock is held while
// a handler runs.  At hDyingEvent it drops its count of the session, so a
// close during a handler deletes the session once the handler returned.
DWORD Session::staticIntrThread(void *arg) {
    auto *s = static_cast<Session *>(arg);
    // Waits for object or the dying event: true for object, false to end.
    auto waitFor = [s](HANDLE object, const char *what) {
        for (;;) {
            // The wait always includes the dying event, so a thread held back because handlers are
            // disabled can still be ended by shutdown().
            const HANDLE both[2] = {object, s->hDyingEvent_};
            DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
            if (r == WAIT_OBJECT_0) return true;
            if (r == WAIT_OBJECT_0 + 1) return false;
            if (r == WAIT_FAILED)
                errorPrint("ERROR, Session::staticIntrThread, WaitForMultipleObjects(%s) failed, error = 0x%x\n",
                           what, static_cast<unsigned>(GetLastError()));
            else
                errorPrint("ERROR, Session::staticIntrThread, WaitForMultipleObjects(%s) bad return, error = 0x%x\n",
                           what, static_cast<unsigned>(GetLastError()));
            Sleep(10);  // a failing wait must not spin
        }
    };
    while (waitFor(s->hIntrOccurred_, "intrOccurred") && waitFor(intrsEnabled(), "intrsEnabled")) {
        // The reset has to come before the dequeue. A record queued after it sets the event again
        // and wakes the next round; with the reset last, that wake-up could be wiped out and the
        // record left lying in the queue.
        ResetEvent(s->hIntrOccurred_);
        bool empty = true;
        Interrupt *record = s->dequeueInterrupt(&empty);
        // Each round takes one record, so the event is set again while others remain. With two
        // queued, the first round takes one and sets the event, and the second takes the other and
        // leaves it reset.
        if (!empty) SetEvent(s->hIntrOccurred_);
        // The record can be null: a poster links its record before it sets the event, so this
        // thread may already have taken that record in an earlier round and then wakes to an empty
        // queue.
        if (record) s->deliver(record);
    }
    s->release();
    return 0;
}

// Takes ownership of the record and deletes it whether or not a handler is installed; without one
// the interrupt is dropped. Each handler is copied to a local first, so that the null test and the
// call use the same pointer.
void Session::deliver(Interrupt *record) {
    if (record->wasSrq) {
        if (vorba_srq_handler h = srqHdlr) h(srqData);
    } else if (vorba_intr_handler h = intrHdlr) {
        h(intrData, record->reason, record->secval);
    }
    delete record;
}

// Walks the links to the null at the tail and writes the record there. Since `at` starts at the
// queue head itself, an empty queue needs no special case. From here on the queue owns the record.
void Session::queueInterrupt(Interrupt *record) {
    std::lock_guard<std::mutex> l(intrLock_);
    record->next = nullptr;
    Interrupt **at = &intrQueue_;
    while (*at) at = &(*at)->next;
    *at = record;
}

// Returns the oldest record, now owned by the caller, or null when the queue is empty. The
// emptiness flag is taken under the same lock as the removal, so both describe one state of the
// queue.
Interrupt *Session::dequeueInterrupt(bool *nowEmpty) {
    std::lock_guard<std::mutex> l(intrLock_);
    Interrupt *first = intrQueue_;
    if (first) intrQueue_ = first->next;
    *nowEmpty = intrQueue_ == nullptr;
    return first;
}

// Runs on the caller's thread and calls no handler; it only queues and wakes. Returns false when
// memory runs out, as the nothrow new gives null instead of throwing.
bool Session::postInterrupt(bool wasSrq, int32_t reason, int32_t secval) {
    auto *record = new (std::nothrow) Interrupt;
    if (!record) return false;
    record->wasSrq = wasSrq;
    record->reason = reason;
    record->secval = secval;
    queueInterrupt(record);
    // The event is set after the record is linked, so the woken thread finds it. If the event
    // could not be created, the record waits in the queue until the destructor frees it.
    if (hIntrOccurred_) SetEvent(hIntrOccurred_);
    return true;
}

int Session::postOrComplain(bool wasSrq, int32_t reason, int32_t secval, const char *noMemoryLine) {
    if (postInterrupt(wasSrq, reason, secval)) return I_ERR_NOERROR;
    errorPrint("%s", noMemoryLine);
    return I_ERR_NORSRC;
}

void Session::interruptOccurred(bool, int32_t, int32_t) {}

// Reasons 4-15, 19 and any outside 1-29 never reach an interface session.
void IntfSession::interruptOccurred(bool wasSrq, int32_t reason, int32_t secval) {
    bool take = false;
    // For an SRQ an installed handler is the only condition; the reason and the masks are not
    // looked at.
    if (wasSrq)
        take = srqHdlr != nullptr;
    else if (reason == LINKSVC_REASON_TRIGGER)
        take = wantsTrigger(secval);
    else if (reason == 1 || reason == 2 || (reason >= 16 && reason <= 29 && reason != 19))
        take = wantsReason(reason);
    if (take)
        postOrComplain(wasSrq, reason, secval,
                       "ERROR, IntfSession::interruptOccurred, not enough memory to create interrupt object!\n");
}

// Only what names the device: a trigger's status/ID low byte is 0, so a
// device at another address never sees one.
void RegDevSession::interruptOccurred(bool wasSrq, int32_t reason, int32_t secval) {
    // SRQs are left out, and the low byte of secval must equal the device's primary address:
    // 0xFD05 passes for address 5 and is ignored for address 6.
    if (wasSrq || (secval & 0xFF) != resource()->getPrimaryAddr()) return;
    if ((reason == LINKSVC_REASON_TRIGGER && wantsTrigger(secval)) || (reason == 16 && wantsReason(16)))
        postOrComplain(false, reason, secval,
                       "ERROR, RegDevSession::interruptOccurred, not enough memory to create interrupt object!\n");
}

// The handler thread keeps its count until the dying event is set. Dropping the owner's count
// without this call would therefore leave both the thread and the session alive.
void Session::shutdown() {
    Object::shutdown();
    if (hDyingEvent_) SetEvent(hDyingEvent_);
}

// The acquire-release order makes what other holders wrote before dropping their counts visible to
// the thread that deletes. The session must not be touched after this call unless the caller holds
// another count.
void Session::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Takes over the new session, which may be null after a failed allocation. If initObject() fails,
// the session's count is released here, so a null result leaves the caller nothing to clean up.
Session *startSession(Session *session, Object *resource, const char *noMemoryLine) {
    if (!session) {
        errorPrint("%s", noMemoryLine);
        return nullptr;
    }
    if (session->initObject(resource)) {
        session->release();
        return nullptr;
    }
    return session;
}

// The cast is unchecked: it relies on initObject() having been given a Resource, and on being
// called after it.
Resource *Session::resource() const { return static_cast<Resource *>(parent_); }

int Session::write(int32_t, uint32_t, const char *, uint32_t, uint32_t *actual) {
    errorPrint("ERROR, Session::write, write not allowed on anything but Message-based devices!\n");
    if (actual) *actual = 0;
    return I_ERR_NOTSUPP;
}

int Session::read(int32_t, uint32_t, int32_t, char *, uint32_t, uint32_t *actual, int32_t *reason) {
    errorPrint("ERROR, Session::read, read not allowed on anything but Message-based devices!\n");
    if (actual) *actual = 0;
    if (reason) *reason = 0;
    return I_ERR_NOTSUPP;
}

int Session::abort() {
    errorPrint("ERROR, Session::abort, Not implemented!");
    return I_ERR_NOTIMPL;
}

int Session::lock(int32_t flags, uint32_t deadline) { return resource()->lock(this, flags, deadline); }
int Session::unlock() { return resource()->unlock(this); }
int Session::map(uint32_t deadline, char **handle, int32_t space, uint32_t pagestart, uint32_t pagecnt) {
    Map *m = nullptr;
    // The handle given to the caller is the Map object's address, not the mapped memory, and
    // unmap() expects the same value back. It is written even when mapWindow() fails, and is null
    // if no Map was set.
    const int r = mapWindow(deadline, &m, static_cast<uint32_t>(space), pagestart, pagecnt);
    *handle = reinterpret_cast<char *>(m);
    return r;
}
int Session::unmap(char *handle, int32_t space, uint32_t pagestart, uint32_t pagecnt) {
    return unmapWindow(handle, static_cast<uint32_t>(space), pagestart, pagecnt);
}

int Session::installSrq(vorba_srq_handler handler, void *user) {
    if (!intrInitOk_) {
        errorPrint("ERROR, Session::installSrq, interrupt initialization failed, ionsrq disabled!\n");
        return I_ERR_NORSRC;
    }
    srqData = user;
    srqHdlr = handler;
    return resource()->sessionIntrChanged();
}

int Session::installIntr(vorba_intr_handler handler, void *user) {
    if (!intrInitOk_) {
        errorPrint("ERROR, Session::installIntr, interrupt initialization failed, ionintr disabled!\n");
        return I_ERR_NOERROR;
    }
    intrData = user;
    intrHdlr = handler;
    resource()->sessionIntrChanged();
    return I_ERR_NOERROR;
}

// Reason 0 stands for all reasons: it clears the whole table and ignores value. Any other reason
// below kIntrReasons replaces its own slot and leaves the rest alone.
int Session::setIntr(int32_t reason, int32_t value) {
    if (!intrInitOk_) {
        errorPrint("ERROR, Session::setIntr, interrupt initialization failed, isetintr disabled!\n");
        return I_ERR_NORSRC;
    }
    if (reason < 0 || reason >= kIntrReasons) {
        errorPrint("ERROR, Session::setIntr, reason parameter out of range (%d)!", reason);
        return I_ERR_PARAM;
    }
    if (reason == 0)
        std::memset(intrEvents, 0, sizeof intrEvents);
    else
        intrEvents[reason] = value;
    return resource()->sessionIntrChanged();
}

// Copies a full table without a length to test, so the caller must have made sure that data holds
// sizeof intrEvents bytes; docmd() does so before it calls.
int Session::setAllIntr(const void *data) {
    if (!intrInitOk_) {
        errorPrint("ERROR, Session::setAllIntr, interrupt initialization failed, DOCMD_SET_ALL_INTR disabled!\n");
        return I_ERR_NORSRC;
    }
    std::memcpy(intrEvents, data, sizeof intrEvents);
    return resource()->sessionIntrChanged();
}

// Adds this session's wishes to what the caller passes in and never clears anything, so the caller
// must zero both outputs before the first session. A mask of 1 merged with a session's 4 becomes
// 5. Masks set without an interrupt handler count for nothing.
void Session::getIntrState(int32_t *srqWanted, int32_t masks[kIntrReasons]) {
    if (srqHdlr) *srqWanted = 1;
    if (!intrHdlr) return;
    for (int i = 0; i < kIntrReasons; ++i) masks[i] |= intrEvents[i];
}

void DevSession::dump(int indent) {
    dumpPrint("%*s * DevSession is here\n", indent, "");
    Session::dump(indent);
}

void RegDevSession::dump(int indent) {
    dumpPrint("%*s * RegDevSession is here\n", indent, "");
    DevSession::dump(indent);
}

void IntfSession::dump(int indent) {
    dumpPrint("%*s * IntfSession is here\n", indent, "");
    dumpPrint("%*s - xtrigStd = 0x%x\n", indent, "", xtrigStd);
    Session::dump(indent);
}

}  // namespace fwlink
