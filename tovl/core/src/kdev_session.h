// One session of the kernel card driver (kdev.h): the numbered device it
// holds and what TOVL keeps about it, shared by the kdev_*.cpp files.
//
// Lifetime.  The record is counted: TOVL's session holds one reference
// until close, every entry call one for its duration (KdevCall) and the
// signal thread one while it runs.  The device handle is closed when the
// last reference goes, so a call that outlives close never meets a
// handle value that was closed and handed out again.
//
// The last-error request answers for the handle's last request, so each
// request that it reports on (write, read, docmd, and the open) runs
// together with its last-error request and its set-mode request as one
// pair at a time per session (KdevPair); requests that answer in their own
// record (lock, unlock, map, unmap, sessflags, intrreas, the signal
// requests) run beside them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kdev.h"
#include "vorba.h"

namespace tovl::core {

// One card driver: the driver name, its device prefix and interface type.
struct KdevKind {
    const char *driver;
    const char *prefix;
    const char *cardname;
    int32_t intftype;
};

// A map the session made: the process address of the view, the view id
// the kernel gave, and the request it answered.
struct KdevMap {
    char *address;
    uint32_t id;
    int32_t space;
    uint32_t first, count;
};

// Milliseconds (host clock) that close gives the signal thread to end
// after the stop-signal request, and again after CancelIo.
constexpr uint32_t KDEV_SIGNAL_STOP_BOUND = 1000;
// Rounds of CancelIo, each with a wait of KDEV_CLOSE_ROUND ms, that close
// gives calls still in progress before it leaves the device to them.
constexpr int KDEV_CLOSE_ROUNDS = 20;
constexpr uint32_t KDEV_CLOSE_ROUND = 50;
// The longest command block docmd takes.
constexpr int32_t KDEV_MAX_COMMAND = 1 << 20;

struct KdevSession {
    KdevSession(const KdevKind &k, HANDLE h, int n) : kind(k), handle(h), number(n) {}
    ~KdevSession();
    KdevSession(const KdevSession &) = delete;
    KdevSession &operator=(const KdevSession &) = delete;

    const KdevKind &kind;
    const HANDLE handle;
    const int number;   // the numbered device, 0..199
    int32_t index = -1; // the device index the open request answered

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    int refs = 1;
    int calls = 0;         // entry calls in progress
    bool closing = false;
    bool pair_busy = false;
    uint64_t aborts = 0;   // abort and close requests so far
    pil_setmode_record mode = kdev_initial_mode();  // the device's settings as last sent
    bool mode_sent = false;
    std::vector<KdevMap> maps;
    vorba_srq_handler srq = nullptr;
    void *srq_user = nullptr;
    vorba_intr_handler intr = nullptr;
    void *intr_user = nullptr;
    std::thread signal;    // the signal thread, joinable from its start until close
    bool signal_running = false;
    bool stopping = false;
};

// Drops one reference; the last frees the record and closes the device.
void kdev_release(KdevSession *s);

// One entry call: holds a reference and counts as a call in progress.
class KdevCall {
public:
    explicit KdevCall(void *session);
    ~KdevCall();
    KdevCall(const KdevCall &) = delete;
    KdevCall &operator=(const KdevCall &) = delete;
    KdevSession &operator*() const { return *s_; }
    KdevSession *operator->() const { return s_; }
    // The session's count of aborts when the call began: an abort after
    // that one is meant for this call.
    uint64_t aborts_at_entry() const { return aborts_; }

private:
    KdevSession *s_;
    uint64_t aborts_;
};

// The session's request pair: waits until no other pair of the session
// runs, at most until the call's timeout (I_ERR_TIMEOUT), and ends with
// I_ERR_INTERRUPT when an abort or close came since the call began.
class KdevPair {
public:
    KdevPair(KdevSession &s, uint32_t timeout, uint64_t aborts_at_entry);
    explicit KdevPair(const KdevCall &call, uint32_t timeout) : KdevPair(*call, timeout, call.aborts_at_entry()) {}
    ~KdevPair();
    KdevPair(const KdevPair &) = delete;
    KdevPair &operator=(const KdevPair &) = delete;
    int error() const { return error_; }
    // Whether an abort or close came since the call began: a request not
    // yet sent is then not sent (CancelIo reaches only the requests sent
    // before it; close repeats it for one sent just after this check).
    bool aborted() const;

private:
    KdevSession &s_;
    int error_ = 0;
    uint64_t aborts_ = 0;
};

// One request on a session's device: the Win32 error (0 for success) and
// the bytes moved.  With a pair, a request sent after an abort began is
// cancelled at once.
enum class KdevOp { Read, Write, Ioctl };
DWORD kdev_request(HANDLE h, KdevOp op, DWORD code, void *in, DWORD in_length, void *out, DWORD out_length,
                   DWORD *moved, const KdevPair *pair);
// A device-control request with its record in and out; the Win32 error
// (0 for success) and the bytes returned.
DWORD kdev_ioctl(HANDLE h, DWORD code, void *record, DWORD in_length, DWORD out_length, DWORD *returned = nullptr);
// The answer of a request of the pair: ok and error are the request's,
// then the last-error request runs; its record lands in *last (when
// non-null) and *have_last tells whether it came.
int kdev_answer(KdevSession &s, bool ok, DWORD error, pil_geterr_record *last = nullptr, bool *have_last = nullptr);
// Sends the set-mode request when want differs from what the device has;
// inside the pair.
int kdev_sync_mode(KdevSession &s, const pil_setmode_record &want);
// Notes the timeout and lock wait a docmd, lock or map record gave the
// device (it keeps them as its settings).
void kdev_note_settings(KdevSession &s, uint32_t timeout, int16_t lockwait);

// The entries.
int kdev_open(const KdevKind &kind, int32_t primary, int32_t secondary, int32_t protocol, const char *remote,
              vorba_info *info, void **session);
int kdev_close(void *session);
int kdev_abort(void *session);
int kdev_write(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual);
int kdev_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
              uint32_t *actual, int32_t *reason);
int kdev_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
               void *data);
int kdev_map(void *session, int32_t flags, uint32_t timeout, char **address, int32_t space, uint32_t pagestart,
             uint32_t pagecnt);
int kdev_unmap(void *session, char *address, int32_t space, uint32_t pagestart, uint32_t pagecnt);
int kdev_lock(void *session, int32_t flags, uint32_t timeout);
int kdev_unlock(void *session);
int kdev_install_srq(void *session, vorba_srq_handler handler, void *user);
int kdev_install_intr(void *session, vorba_intr_handler handler, void *user);
int kdev_set_intr(void *session, int32_t reason, int32_t value);

// Ends the signal thread (close): the stop-signal request, a bounded wait,
// CancelIo and a second bounded wait.
void kdev_stop_signal(KdevSession &s);

}  // namespace tovl::core
