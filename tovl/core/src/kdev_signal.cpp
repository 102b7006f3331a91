// Service requests and interrupts of a kernel card session.  The session
// tells the device which it wants (sessflags); one thread per session
// keeps a signal request pending and hands each notification to the
// handler installed for it: reason 33 a service request, -1 the end of
// signalling, any other reason an interrupt with its value.  The handlers
// are TOVL's own trampolines, which only queue the event: TOVL's handler
// thread runs it, and holds it back while delivery is held, so this
// thread calls them whenever a notification comes.
#include <system_error>

#include "ierrno.h"
#include "kdev_session.h"
#include "log.h"
#include "winhost/clock_wait.h"
#include "winhost/device.h"

namespace tovl::core {
namespace {

constexpr int32_t SIGNAL_SRQ = 33;
constexpr int32_t SIGNAL_END = -1;
// Signal requests cancelled in a row (by aborts of other calls) after
// which the thread gives up rather than spin on a device that cancels
// every request.
constexpr int MAX_CANCELLED = 1000;

void signal_loop(KdevSession *s) {
    int cancelled = 0;
    for (;;) {
        pil_signal_record rec{};
        DWORD got = 0;
        DWORD e = kdev_ioctl(s->handle, PIL_IOCTL_SIGNAL, &rec, 0, sizeof rec, &got);
        if (e == ERROR_OPERATION_ABORTED) {
            // CancelIo of an abort cancels this request too; only a stop
            // ends the thread.
            std::lock_guard lock(s->mutex);
            if (s->stopping || ++cancelled >= MAX_CANCELLED) break;
            continue;
        }
        if (e || got < 4 || rec.reason == SIGNAL_END) break;
        cancelled = 0;
        vorba_srq_handler srq;
        void *srq_user;
        vorba_intr_handler intr;
        void *intr_user;
        {
            std::lock_guard lock(s->mutex);
            if (s->stopping) break;
            srq = s->srq;
            srq_user = s->srq_user;
            intr = s->intr;
            intr_user = s->intr_user;
        }
        if (rec.reason == SIGNAL_SRQ) {
            if (srq) srq(srq_user);
        } else if (intr) {
            intr(intr_user, rec.reason, rec.value);
        }
    }
    {
        std::lock_guard lock(s->mutex);
        s->signal_running = false;
        s->changed.notify_all();
    }
    kdev_release(s);
}

// Starts the thread unless it runs; 0 or I_ERR_NORSRC.
int start_signal(KdevSession &s) {
    std::thread ended;
    {
        std::lock_guard lock(s.mutex);
        if (s.signal_running || s.closing) return 0;
        ended = std::move(s.signal);  // one that ended by itself (the host went)
    }
    if (ended.joinable()) ended.join();
    std::lock_guard lock(s.mutex);
    if (s.signal_running) return 0;
    ++s.refs;
    try {
        s.signal = std::thread(signal_loop, &s);
    } catch (const std::system_error &) {
        --s.refs;
        return I_ERR_NORSRC;
    }
    s.signal_running = true;
    s.stopping = false;
    return 0;
}

// Tells the device what the session wants now.
int send_wishes(KdevSession &s) {
    pil_sessflags_record rec{};
    {
        std::lock_guard lock(s.mutex);
        rec.want_srq = s.srq ? 1 : 0;
        rec.want_intr = s.intr ? 1 : 0;
    }
    DWORD e = kdev_ioctl(s.handle, PIL_IOCTL_SESSFLAGS, &rec, sizeof rec, sizeof rec);
    KdevOutcome o;
    o.ok = e == 0;
    o.error = e;
    return kdev_result(o);
}

template <class Handler>
int install(void *session, Handler KdevSession::*slot, void *KdevSession::*user_slot, Handler handler, void *user) {
    KdevCall call(session);
    KdevSession &s = *call;
    Handler before;
    void *user_before;
    {
        std::lock_guard lock(s.mutex);
        before = s.*slot;
        user_before = s.*user_slot;
        s.*slot = handler;
        s.*user_slot = handler ? user : nullptr;
    }
    int err = send_wishes(s);
    if (!err && handler) err = start_signal(s);
    if (err) {
        std::lock_guard lock(s.mutex);
        s.*slot = before;
        s.*user_slot = user_before;
    }
    return err;
}

}  // namespace

int kdev_install_srq(void *session, vorba_srq_handler handler, void *user) {
    return install(session, &KdevSession::srq, &KdevSession::srq_user, handler, user);
}

int kdev_install_intr(void *session, vorba_intr_handler handler, void *user) {
    return install(session, &KdevSession::intr, &KdevSession::intr_user, handler, user);
}

// Mend: the device keeps reasons 0..31 (0 clears them all), so reason 32,
// which the driver interface names, is refused here rather than sent to a
// device that cannot hold it.
int kdev_set_intr(void *session, int32_t reason, int32_t value) {
    if (reason < 0 || reason > 31) return I_ERR_PARAM;
    KdevCall call(session);
    pil_intrreas_record rec{reason, reason == 0 ? 0 : value};
    DWORD e = kdev_ioctl(call->handle, PIL_IOCTL_INTRREAS, &rec, sizeof rec, sizeof rec);
    KdevOutcome o;
    o.ok = e == 0;
    o.error = e;
    return kdev_result(o);
}

void kdev_stop_signal(KdevSession &s) {
    std::thread t;
    bool running;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        t = std::move(s.signal);
        running = s.signal_running;
    }
    if (!t.joinable()) return;
    if (running) {
        kdev_ioctl(s.handle, PIL_IOCTL_STOPSIG, nullptr, 0, 0);
        std::unique_lock lock(s.mutex);
        auto ended = [&] { return !s.signal_running; };
        if (!kdh::wait_ms(s.changed, lock, KDEV_SIGNAL_STOP_BOUND, ended)) {
            lock.unlock();
            CancelIo(s.handle);
            lock.lock();
            kdh::wait_ms(s.changed, lock, KDEV_SIGNAL_STOP_BOUND, ended);
        }
        running = s.signal_running;
    }
    if (running) {
        log_line("TOVL: a kernel card session's signal thread did not end; it ends with its device\n");
        t.detach();  // it holds its own reference
    } else {
        t.join();
    }
}

}  // namespace tovl::core
