// The driver's entries: fwlink_getentry and the 14 slots TOVL calls.
#include "fwlink/entries.h"

#include <cstring>
#include <new>

#include "fwlink/base.h"
#include "fwlink/driver.h"
#include "fwlink/fw_messages.h"
#include "fwlink/intf_resource.h"
#include "fwlink/session.h"
#include "fwlink/session_table.h"
#include "ierrno.h"
#include "mellowpath/pipem.h"
#include "winhost/wintime.h"

namespace fwlink {
namespace {

// Connects TOVL's table of entries to the sessions. An open finds or builds the path from root to
// interface to resource under treeLock, makes a session there and returns its table id. Later
// calls turn that id back into a counted session through Guard, and those with a timeout fix their
// deadline before the lookup. g_library hooks up the message output at attach and ends the threads
// at detach. printLine passes its text through "%s" so that percent signs in it are not taken as
// formats.
void printLine(const char *line) { errorPrint("%s", line); }

// The library's attach and its detach at the end of the process (TOVL
// never unloads a driver).  The detach ends the handler and interrupt
// threads, so that none runs while the process's libraries are torn down,
// and makes no kit request: the kit's handles and mappings of the process
// end with its connection, and the kit and the host layer may already have
// let go of their thread-local state by then.
struct Library {
    Library() {
        // Makes the event now, before any session or interrupt thread can ask for it.
        intrsEnabled();
        set_message_sink(printLine);
        pipem_set_message_fn(printLine);
    }
    ~Library() {
        // Each session leaves its resource's list before its count is dropped, so the list never
        // points to a deleted session. A handler thread still running keeps its own count and
        // deletes the session when it ends.
        sessionTableDrain([](Session *s) {
            if (Resource *r = s->resource()) r->delSession(s);
            s->shutdown();
            s->release();
        });
        std::lock_guard<std::mutex> l(treeLock());
        // The tree has fixed levels: adapters below the root, interfaces below each adapter. The
        // cast relies on findIntf adding nothing but IntfResource objects there.
        if (Base *base = root())
            for (Object *papi = base->childHead; papi; papi = papi->childNext)
                for (Object *intf = papi->childHead; intf; intf = intf->childNext)
                    static_cast<IntfResource *>(intf)->endInterruptThread();
        // Waits for handler threads to drop the last counts, but for at most 1000 sleeps, so a
        // handler that does not return cannot hold up the end of the process for good.
        for (int waited = 0; sessionsAlive() > 0 && waited < 1000; ++waited) Sleep(1);
    }
} g_library;

// The common guard: the session of an entry, counted for the call.
class Guard {
public:
    // The lookup adds a count, so a close on another thread cannot delete the session while this
    // call uses it.
    Guard(void *id, const char *entry) {
        if (!root()) return;  // no open yet in this process: 4 without a line
        session_ = sessionTableFind(id);
        if (!session_) errorPrint("ERROR, fwlink%s, Invalid session!", entry);
    }
    ~Guard() {
        if (session_) session_->release();
    }
    // A copy would release the same count twice.
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    Session *operator->() const { return session_; }
    explicit operator bool() const { return session_ != nullptr; }

private:
    Session *session_ = nullptr;
};

// The caller holds treeLock. What was built stays when a later step fails: a bad address leaves
// the root and the interface in place for the next open.
int openLocked(int32_t primary, int32_t secondary, bool serviceMode, vorba_info *info, void **out) {
    if (!root()) {
        auto *base = new (std::nothrow) Base;
        if (!base) {
            errorPrint("ERROR, fwlinkOpen, Not enough memory to create resource tree!");
            return I_ERR_NORSRC;
        }
        if (int r = base->initObject(nullptr)) {
            // The root is not set yet, so the next open starts again from the beginning.
            delete base;
            return r;
        }
        setRoot(base);
    }
    IntfResource *intf = nullptr;
    if (int r = root()->findIntf(*info, serviceMode, &intf)) return r;
    Resource *rsrc = nullptr;
    if (int r = intf->findRsrc(primary, secondary, &rsrc)) return r;
    Session *s = rsrc->newSession();
    // newSession gives only null for a failure, so whatever the cause, the caller sees
    // I_ERR_NORSRC.
    if (!s) return I_ERR_NORSRC;
    // No release follows, because the session's first count passes to the table with the id.
    rsrc->addSession(s);
    *out = sessionTableAdd(s);
    return I_ERR_NOERROR;
}

}  // namespace

// One lock covers the whole open, so two threads opening the same unit cannot build two roots or
// two interfaces for it. *session is written only on success.
int fwlinkOpen(void *, int32_t primary, int32_t secondary, int32_t, const char *bracket, const char *,
               vorba_info *info, void **session) {
    if (!info || !session) return I_ERR_PARAM;
    const bool serviceMode = bracket && std::strcmp(bracket, "FWSERVICE") == 0;
    std::lock_guard<std::mutex> l(treeLock());
    return openLocked(primary, secondary, serviceMode, info, session);
}

// Works in two steps: while the id is still valid it removes the handlers and gives up the locks,
// then it takes the session out of the table. Calls already running on other threads keep their
// counts and finish normally.
int fwlinkClose(void *id) {
    if (!root()) return I_ERR_BADID;
    {
        Guard s(id, "Close");
        if (!s) return I_ERR_BADID;
        s->installSrq(nullptr, nullptr);
        s->installIntr(nullptr, nullptr);
        // Unlocks until a call fails, since a session may hold the lock more than once: after two
        // successes the third call ends the loop.
        while (s->unlock() == I_ERR_NOERROR) {
        }
    }
    // Decides between two closes that both passed the guard: only one gets the session, so the
    // table's count is dropped once.
    Session *s = sessionTableTake(id);
    if (!s) return I_ERR_NOERROR;  // a close on another thread took it meanwhile
    s->resource()->delSession(s);
    s->shutdown();
    s->release();  // the table's count: the last count deletes the session
    return I_ERR_NOERROR;
}

int fwlinkWrite(void *id, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    Deadline d(timeout);
    // Cleared before the guard, so a call refused for its id also reports 0 bytes.
    if (actual) *actual = 0;
    Guard s(id, "Write");
    if (!s) return I_ERR_BADID;
    return s->write(flags, d.deadline, buf, count, actual);
}

int fwlinkRead(void *id, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
               uint32_t *actual, int32_t *reason) {
    Deadline d(timeout);
    if (actual) *actual = 0;
    if (reason) *reason = 0;
    Guard s(id, "Read");
    if (!s) return I_ERR_BADID;
    return s->read(flags, d.deadline, termchar, buf, size, actual, reason);
}

// docmd is virtual, so the kind of session chosen at open decides which codes are answered.
int fwlinkDocmd(void *id, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width, void *data) {
    Deadline d(timeout);
    Guard s(id, "Docmd");
    if (!s) return I_ERR_BADID;
    return s->docmd(flags, d.deadline, code, length, width, data);
}

// The unnamed flags are ignored: a map waits for the resource lock until the deadline whatever
// they say.
int fwlinkMap(void *id, int32_t, uint32_t timeout, char **address, int32_t space, uint32_t pagestart,
              uint32_t pagecnt) {
    Deadline d(timeout);
    Guard s(id, "Map");
    if (!s) return I_ERR_BADID;
    return s->map(d.deadline, address, space, pagestart, pagecnt);
}

int fwlinkUnmap(void *id, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt) {
    Guard s(id, "Unmap");
    if (!s) return I_ERR_BADID;
    return s->unmap(address, space, pagestart, pagecnt);
}

int fwlinkLock(void *id, int32_t flags, uint32_t timeout) {
    Deadline d(timeout);
    Guard s(id, "Lock");
    if (!s) return I_ERR_BADID;
    return s->lock(flags, d.deadline);
}

int fwlinkUnlock(void *id) {
    Guard s(id, "Unlock");
    if (!s) return I_ERR_BADID;
    return s->unlock();
}

// A null handler removes the installed one, which is how fwlinkClose uses the session's method.
int fwlinkInstallSrq(void *id, vorba_srq_handler handler, void *user) {
    Guard s(id, "InstallSrq");
    if (!s) return I_ERR_BADID;
    return s->installSrq(handler, user);
}

int fwlinkInstallIntr(void *id, vorba_intr_handler handler, void *user) {
    Guard s(id, "InstallIntr");
    if (!s) return I_ERR_BADID;
    return s->installIntr(handler, user);
}

int fwlinkSetIntr(void *id, int32_t reason, int32_t value) {
    Guard s(id, "SetIntr");
    if (!s) return I_ERR_BADID;
    return s->setIntr(reason, value);
}

// Needs no session, so TOVL can call it before the first open. A null record changes nothing and
// still gives 0.
int fwlinkTovlinfo(const vorba_tovlinfo *record) {
    setTovlInfo(record);
    return I_ERR_NOERROR;
}

int fwlinkAbort(void *id) {
    Guard s(id, "Abort");
    if (!s) return I_ERR_BADID;
    return s->abort();
}

}  // namespace fwlink

// Both pointers must be valid, as neither is checked. It only fills in the records; the tree is
// not built before the first open.
extern "C" void fwlink_getentry(vorba_table *table, vorba_info *info) {
    using namespace fwlink;
    table->open = fwlinkOpen;
    table->close = fwlinkClose;
    table->write = fwlinkWrite;
    table->read = fwlinkRead;
    table->docmd = fwlinkDocmd;
    table->map = fwlinkMap;
    table->unmap = fwlinkUnmap;
    table->lock = fwlinkLock;
    table->unlock = fwlinkUnlock;
    table->install_srq = fwlinkInstallSrq;
    table->install_intr = fwlinkInstallIntr;
    table->set_intr = fwlinkSetIntr;
    table->tovlinfo = fwlinkTovlinfo;
    table->abort = fwlinkAbort;
    info->intftype = VORBA_INTF_VXI;
    // Copies 9 bytes, the 8 characters and the terminator, so cardname must have room for them.
    std::memcpy(info->cardname, "fwlink32", sizeof "fwlink32");
}
