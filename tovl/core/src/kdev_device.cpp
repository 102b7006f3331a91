// The numbered device of a kernel card session: finding a free one, the
// version check, the open request; the record's lifetime, the request
// pair, abort and close.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ierrno.h"
#include "kdev_session.h"
#include "log.h"
#include "tick.h"
#include "winhost/clock_wait.h"
#include "winhost/device.h"
#include "winhost/synch.h"

namespace tovl::core {
namespace {

constexpr int DEVICES = 200;

void report(const KdevSession &s, const char *what) {
    char line[160];
    std::snprintf(line, sizeof line, "TOVL: %s%03d: %s\n", s.kind.prefix, s.number, what);
    log_line(line);
}

// The first numbered device of the prefix that is free: 0 and the handle
// and number, or the error.
int open_free_device(const char *prefix, HANDLE *handle, int *number) {
    for (int n = 0; n < DEVICES; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "\\\\.\\%s%03d", prefix, n);
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *handle = h;
            *number = n;
            return 0;
        }
        switch (GetLastError()) {
            case ERROR_ACCESS_DENIED: continue;  // another session holds it
            case ERROR_DEVICE_NOT_CONNECTED: return I_ERR_NOCONN;
            case ERROR_FILE_NOT_FOUND: return I_ERR_NOINTF;  // no such card driver in the kernel host
            default: return I_ERR_OS;
        }
    }
    return I_ERR_NORSRC;
}

int check_version(HANDLE h) {
    pil_version_record v{};
    DWORD got = 0;
    DWORD err = kdev_ioctl(h, PIL_IOCTL_VERSION, &v, 0, sizeof v, &got);
    if (err == ERROR_DEVICE_NOT_CONNECTED) return I_ERR_NOCONN;
    v.version[sizeof v.version - 1] = 0;
    if (err || got < sizeof v || std::strcmp(v.version, PIL_VERSION_TEXT) != 0 || v.word1 != 4 || v.word2 != 4)
        return I_ERR_VERSION;
    return 0;
}

}  // namespace

KdevSession::~KdevSession() {
    if (signal.joinable()) signal.detach();  // only a thread that ended its work is left here
    CloseHandle(handle);
}

void kdev_release(KdevSession *s) {
    bool last;
    {
        std::lock_guard lock(s->mutex);
        last = --s->refs == 0;
    }
    if (last) delete s;
}

KdevCall::KdevCall(void *session) : s_(static_cast<KdevSession *>(session)) {
    std::lock_guard lock(s_->mutex);
    aborts_ = s_->aborts;
    ++s_->refs;
    ++s_->calls;
    s_->changed.notify_all();
}

KdevCall::~KdevCall() {
    {
        std::lock_guard lock(s_->mutex);
        --s_->calls;
        s_->changed.notify_all();
    }
    kdev_release(s_);
}

KdevPair::KdevPair(KdevSession &s, uint32_t timeout, uint64_t aborts_at_entry) : s_(s), aborts_(aborts_at_entry) {
    Deadline deadline(timeout);
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.aborts != aborts_ || s.closing) {
            error_ = I_ERR_INTERRUPT;
            return;
        }
        if (!s.pair_busy) break;
        uint32_t left = deadline.left();
        if (left == 0) {
            error_ = I_ERR_TIMEOUT;
            return;
        }
        kdh::wait_ms(s.changed, lock, left == UINT32_MAX ? INFINITE : left);
    }
    s.pair_busy = true;
}

bool KdevPair::aborted() const {
    std::lock_guard lock(s_.mutex);
    return s_.aborts != aborts_ || s_.closing;
}

KdevPair::~KdevPair() {
    if (error_) return;
    std::lock_guard lock(s_.mutex);
    s_.pair_busy = false;
    s_.changed.notify_all();
}

DWORD kdev_request(HANDLE h, KdevOp op, DWORD code, void *in, DWORD in_length, void *out, DWORD out_length,
                   DWORD *moved, const KdevPair *pair) {
    // The handle is overlapped: a request is sent before the call returns,
    // so an abort that the check below misses comes with a CancelIo that
    // reaches it.
    OVERLAPPED ov{};
    BOOL sent;
    switch (op) {
        case KdevOp::Read: sent = ReadFile(h, out, out_length, nullptr, &ov); break;
        case KdevOp::Write: sent = WriteFile(h, in, in_length, nullptr, &ov); break;
        default: sent = DeviceIoControl(h, code, in, in_length, out, out_length, nullptr, &ov); break;
    }
    if (moved) *moved = 0;
    if (!sent && GetLastError() != ERROR_IO_PENDING) return GetLastError();
    if (pair && pair->aborted()) CancelIo(h);
    DWORD got = 0;
    BOOL ok = GetOverlappedResult(h, &ov, &got, TRUE);
    if (moved) *moved = got;
    return ok ? 0 : GetLastError();
}

DWORD kdev_ioctl(HANDLE h, DWORD code, void *record, DWORD in_length, DWORD out_length, DWORD *returned) {
    return kdev_request(h, KdevOp::Ioctl, code, in_length ? record : nullptr, in_length,
                        out_length ? record : nullptr, out_length, returned, nullptr);
}

int kdev_answer(KdevSession &s, bool ok, DWORD error, pil_geterr_record *last, bool *have_last) {
    pil_geterr_record rec{};
    DWORD got = 0;
    DWORD fetch = kdev_ioctl(s.handle, PIL_IOCTL_GETERR, &rec, 0, sizeof rec, &got);
    if (!fetch && got < sizeof rec) fetch = ERROR_GEN_FAILURE;  // a short record is no answer
    KdevOutcome o;
    o.ok = ok;
    o.error = error;
    o.last = fetch ? nullptr : &rec;
    o.fetch_error = fetch;
    if (last) *last = rec;
    if (have_last) *have_last = fetch == 0;
    return kdev_result(o);
}

int kdev_sync_mode(KdevSession &s, const pil_setmode_record &want) {
    {
        std::lock_guard lock(s.mutex);
        if (s.mode_sent && kdev_same_mode(s.mode, want)) return 0;
    }
    pil_setmode_record rec = want;
    DWORD err = kdev_ioctl(s.handle, PIL_IOCTL_SETMODE, &rec, sizeof rec, sizeof rec);
    std::lock_guard lock(s.mutex);
    if (err) {
        s.mode_sent = false;  // the device's settings are not known now
        KdevOutcome o;
        o.ok = false;
        o.error = err;
        return kdev_result(o);
    }
    s.mode = want;
    s.mode_sent = true;
    return 0;
}

void kdev_note_settings(KdevSession &s, uint32_t timeout, int16_t lockwait) {
    std::lock_guard lock(s.mutex);
    s.mode.timeout = timeout;
    s.mode.lockwait = lockwait;
}

int kdev_open(const KdevKind &kind, int32_t primary, int32_t secondary, int32_t protocol, const char *remote,
              vorba_info *info, void **session) {
    // A card in this machine has no protocols and is not reached through
    // a remote address; addresses are -1 (the interface), -2 (its
    // commander) or a device's.
    if (protocol != 0 || remote || primary < -2) return I_ERR_BADADDR;
    HANDLE h = INVALID_HANDLE_VALUE;
    int number = -1;
    if (int err = open_free_device(kind.prefix, &h, &number)) return err;
    auto *s = new KdevSession(kind, h, number);
    int err = check_version(h);
    if (!err) {
        pil_open_record rec = kdev_open_record(*info, primary, secondary, static_cast<uint32_t>(::getpid()));
        DWORD got = 0;
        DWORD e;
        {
            KdevPair pair(*s, 0, 0);
            e = kdev_ioctl(h, PIL_IOCTL_OPEN, &rec, sizeof rec, sizeof rec, &got);
            err = kdev_answer(*s, e == 0, e);
        }
        if (!err) s->index = rec.index;
    }
    if (err) {
        kdev_release(s);
        return err;
    }
    *session = s;
    return 0;
}

int kdev_abort(void *session) {
    KdevCall call(session);
    {
        std::lock_guard lock(call->mutex);
        ++call->aborts;
        call->changed.notify_all();
    }
    CancelIo(call->handle);
    return 0;
}

int kdev_close(void *session) {
    auto *s = static_cast<KdevSession *>(session);
    {
        std::lock_guard lock(s->mutex);
        s->closing = true;
        ++s->aborts;
        s->changed.notify_all();
    }
    kdev_stop_signal(*s);
    bool ended;
    {
        // Calls still in progress are alerted until they end: CancelIo
        // reaches the requests sent before it, so it is repeated for a
        // call that had not yet sent its request.
        std::unique_lock lock(s->mutex);
        for (int round = 0; s->calls > 0 && round < KDEV_CLOSE_ROUNDS; ++round) {
            lock.unlock();
            CancelIo(s->handle);
            lock.lock();
            kdh::wait_ms(s->changed, lock, KDEV_CLOSE_ROUND, [&] { return s->calls == 0; });
        }
        ended = s->calls == 0;
    }
    if (!ended) report(*s, "calls still in progress at close; the device is closed when they end");
    kdev_release(s);
    return 0;
}

int kdev_device_number(void *session) {
    return session ? static_cast<KdevSession *>(session)->number : -1;
}

bool kdev_wait_calls(void *session, int n, uint32_t ms) {
    auto *s = static_cast<KdevSession *>(session);
    std::unique_lock lock(s->mutex);
    return kdh::wait_ms(s->changed, lock, ms, [&] { return s->calls == n; });
}

}  // namespace tovl::core
