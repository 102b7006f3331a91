// Link sessions: what the driver hands to TOVL for every open.  A session
// belongs to its resource's session list (never a child of it); its
// handler thread runs from initObject until shutdown sets hDyingEvent.
//
// Lifetime: a session is counted.  The session table (fwlink/session_table.h)
// holds one count from open to close, every entry call one while it runs,
// and the handler thread one while it runs; the last release deletes the
// session, so close returns without waiting and a session whose thread
// never started is deleted by close itself.
//
// Threads: entries of one session may run on several threads at once; the
// handler fields are each written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fwlink/fw_object.h"
#include "vorba.h"
#include "winhost/wintypes.h"

namespace fwlink {

class Resource;

inline constexpr int kIntrReasons = 33;

// The number of Session objects of the process.
int sessionsAlive();

class Session : public Object {
public:
    Session();
    ~Session() override;
    void dump(int indent) override;
    // Stores the resource, creates the dying and occurred events and starts
    // the handler thread.  9 when the dying event cannot be made; 0
    // otherwise (without the occurred event or the thread the session works
    // without interrupts: intrInitOk stays 0).
    int initObject(Object *resource) override;
    // Sets hDyingEvent: the handler thread ends.
    void shutdown() override;

    // The shared docmd codes: 6 (interface type) and 9 (logical unit);
    // others "ERROR, Session::docmd, unsupported DOCMD 0x%x!" and 8.  data
    // is checked against the code's size first (5 when short or null).
    virtual int docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data);
    // 8 with their lines: only message-based devices move data.
    virtual int write(int32_t flags, uint32_t deadline, const char *buffer, uint32_t count, uint32_t *actual);
    virtual int read(int32_t flags, uint32_t deadline, int32_t termchar, char *buffer, uint32_t size,
                     uint32_t *actual, int32_t *reason);

    // "ERROR, Session::abort, Not implemented!" and 22.
    int abort();
    // The resource lock of the session: not offered yet (8); unlock gives
    // 12, the session holds no lock.
    int lock(int32_t flags, uint32_t deadline);
    int unlock();
    // Map windows: not offered yet (8); unmap of a window the session never
    // made gives 19.
    int map(uint32_t deadline, char **handle, int32_t space, uint32_t pagestart, uint32_t pagecnt);
    int unmap(char *handle, int32_t space, uint32_t pagestart, uint32_t pagecnt);
    // The handler and reason table; null removes a handler.  Without a
    // handler thread: install_srq and set_intr 9, install_intr 0, each
    // with its "interrupt initialization failed" line; reasons outside
    // 0-32: 5; reason 0 clears every mask.
    int installSrq(vorba_srq_handler handler, void *user);
    int installIntr(vorba_intr_handler handler, void *user);
    int setIntr(int32_t reason, int32_t value);

    Resource *resource() const;

    void acquire() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one count; the last deletes the session.
    void release();

    // Set once when the handler thread runs; read by tests.
    bool intrInitOk() const { return intrInitOk_; }

    void *srqData = nullptr;
    void *intrData = nullptr;
    Session *sessionNext = nullptr;  // the resource's session list
    vorba_srq_handler srqHdlr = nullptr;
    vorba_intr_handler intrHdlr = nullptr;
    int32_t intrEvents[kIntrReasons] = {};

protected:
    HANDLE hDyingEvent_ = nullptr;
    HANDLE hIntrOccurred_ = nullptr;
    std::mutex intrLock_;

private:
    static DWORD staticIntrThread(void *session);
    std::atomic<bool> intrInitOk_{false};
    std::atomic<int> refs_{1};
};

// Initialises a session made with new (std::nothrow) on resource: null
// when it could not be made (noMemoryLine printed) or initialised.
Session *startSession(Session *session, Object *resource, const char *noMemoryLine);

// A session on a device resource: docmd 7 answers 2, 8 the resource's
// primary and secondary address.
class DevSession : public Session {
public:
    void dump(int indent) override;
    int docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) override;
};

// A session on the interface: docmd 7 answers 1.
class IntfSession : public Session {
public:
    explicit IntfSession(uint32_t trigStd) : xtrigStd(trigStd) {}
    void dump(int indent) override;
    int docmd(int32_t flags, uint32_t deadline, int32_t code, int32_t length, int32_t width, void *data) override;
    uint32_t xtrigStd;
};

}  // namespace fwlink
