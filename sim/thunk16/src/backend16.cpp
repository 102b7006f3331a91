// One source of the four stand-in 16-bit drivers (see kdsim/thunk16_backend.h).
#include "kdsim/thunk16_backend.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ierrno.h"
#include "winhost/clock_wait.h"
#include "winhost/threads.h"

#define KD16SIM_API extern "C" __attribute__((visibility("default")))

namespace {

struct Session {
    kdpili_hwnd16 window = 0;
    std::string kept;
    vorba_srq_handler srq = nullptr;
    void *srq_arg = nullptr;
    vorba_intr_handler intr = nullptr;
    void *intr_arg = nullptr;
};

// An interrupt raised by a test and not yet delivered. It names its session by number rather than
// by pointer, because the session may be closed before call 15 gets to it.
struct Pending {
    uint32_t session;
    int32_t reason, value;
};

// The state shared by the shim's calls and the test's knobs. The mutex is not recursive, so
// nothing that logs a call or runs a handler may be entered while it is held. The services and
// system pointers stay null until kdpili16_connect stores them.
struct Driver {
    std::mutex mutex;
    std::condition_variable logged;
    std::vector<kd16sim_call> log;
    std::map<uint32_t, uint32_t> results;
    uint16_t end_reason = I_TERM_END;
    std::map<uint32_t, Session> sessions;
    uint32_t next_session = 1;
    std::vector<Pending> pending;
    const kdpili_services32 *services = nullptr;
    const kdpili_system16 *system = nullptr;
    std::string paths[2];
};

Driver &drv() {
    static auto *d = new Driver;  // threads end after static destruction
    return *d;
}

uint32_t low32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The call's log entry, filled as the call goes and logged by log_call.
struct Call {
    kd16sim_call c{};
    int args = 0;
    explicit Call(uint32_t number) {
        c.number = number;
        c.thread_id = GetCurrentThreadId();
    }
    Call &arg(uint32_t v) {
        c.args[args++] = v;
        return *this;
    }
    // Resolves the address while the call is still running, because a 16:16 mapping may be gone by
    // the time the test reads the log. A null address is logged as not mapped without asking
    // map_sl.
    Call &far(kdpili_far f) {
        arg(f);
        c.fars[c.far_count] = f;
        c.far_mapped[c.far_count] = f && drv().system->map_sl(f) ? 1 : 0;
        ++c.far_count;
        return *this;
    }
};

// Logs the call; true with *result when a knob answers it.
bool log_call(const Call &call, uint32_t *result) {
    // The entry is logged even when a knob supplies the answer, so a test can force a result and
    // still inspect the arguments. Without a knob *result is untouched, which is why callers
    // preset it to 0. Must be called without the mutex, which it takes itself.
    Driver &d = drv();
    bool forced;
    {
        std::lock_guard g(d.mutex);
        d.log.push_back(call.c);
        auto it = d.results.find(call.c.number);
        forced = it != d.results.end();
        if (forced) *result = it->second;
    }
    d.logged.notify_all();
    return forced;
}

template <class T>
T *flat(kdpili_far f) {
    // read and write call this with the mutex held, so map_sl must not call back into the driver.
    // Callers test the result for null before using it.
    return static_cast<T *>(drv().system->map_sl(f));
}

// Needs the mutex held. Posts one message per waiting interrupt and leaves the queue as it is,
// since only call 15 empties it; entries whose session has been closed are passed over.
void post_pending_locked(Driver &d) {
    for (const Pending &p : d.pending) {
        auto it = d.sessions.find(p.session);
        if (it != d.sessions.end()) d.system->post_message(it->second.window, KDPILI_WM_USER);
    }
}

uint32_t thread_ended(uint32_t thread_id) {
    uint32_t r = 0;
    log_call(Call(0).arg(thread_id), &r);
    return r;
}

uint32_t tovlinfo_given() {
    uint32_t r = 0;
    log_call(Call(1), &r);
    return r;
}

uint32_t intr_delivery(uint16_t flag) {
    uint32_t r = 0;
    if (log_call(Call(2).arg(flag), &r)) return r;
    Driver &d = drv();
    std::lock_guard g(d.mutex);
    // Interrupts that call 15 left queued while delivery was off get a new message here; their
    // first one is already used up, so without this they would wait until another interrupt was
    // raised.
    if (flag) post_pending_locked(d);
    return 0;
}

uint32_t set_intr(uint32_t s, uint16_t reason, uint32_t value) {
    uint32_t r = 0;
    log_call(Call(3).arg(s).arg(reason).arg(value), &r);
    return r;
}

// Installs or removes a handler; the first handler registers the shim's
// delivery function with TOVL.
template <class H>
uint32_t install(uint32_t number, uint32_t s, H handler, void *argument, H Session::*slot, void *Session::*arg_slot) {
    uint32_t r = 0;
    if (log_call(Call(number).arg(s).arg(low32(reinterpret_cast<void *>(handler))).arg(low32(argument)), &r)) return r;
    Driver &d = drv();
    {
        std::lock_guard g(d.mutex);
        auto it = d.sessions.find(s);
        if (it == d.sessions.end()) return I_ERR_BADID;
        it->second.*slot = handler;
        it->second.*arg_slot = argument;
    }
    // Done after the lock is released, so that a call from the service back into this driver can
    // take the mutex. It runs for each non-null handler, also when one replaces another; removing
    // a handler does not undo it.
    if (handler) d.services->register_enable(1);
    return 0;
}

uint32_t install_intr(uint32_t s, vorba_intr_handler handler, void *argument) {
    return install(4, s, handler, argument, &Session::intr, &Session::intr_arg);
}

uint32_t install_srq(uint32_t s, vorba_srq_handler handler, void *argument) {
    return install(5, s, handler, argument, &Session::srq, &Session::srq_arg);
}

uint32_t unlock(uint32_t s) {
    uint32_t r = 0;
    log_call(Call(6).arg(s), &r);
    return r;
}

uint32_t lock(uint32_t s, uint16_t flags, uint32_t timeout) {
    uint32_t r = 0;
    log_call(Call(7).arg(s).arg(flags).arg(timeout), &r);
    return r;
}

uint32_t unmap(uint32_t s, kdpili_far address, uint32_t space, uint32_t pagestart, uint32_t pagecnt) {
    uint32_t r = 0;
    log_call(Call(8).arg(s).far(address).arg(space).arg(pagestart).arg(pagecnt), &r);
    return r;
}

uint32_t map(uint32_t s, uint16_t flags, uint32_t timeout, kdpili_far result, uint32_t space, uint32_t pagestart,
             uint32_t pagecnt) {
    uint32_t r = 0;
    log_call(Call(9).arg(s).arg(flags).arg(timeout).far(result).arg(space).arg(pagestart).arg(pagecnt), &r);
    return r;
}

uint32_t docmd(uint32_t s, uint16_t flags, uint32_t timeout, uint32_t cmd, uint16_t length, uint16_t width,
               kdpili_far data) {
    uint32_t r = 0;
    log_call(Call(10).arg(s).arg(flags).arg(timeout).arg(cmd).arg(length).arg(width).far(data), &r);
    return r;
}

uint32_t read(uint32_t s, uint16_t flags, uint32_t timeout, uint16_t termchar, kdpili_far buffer, uint32_t size,
              kdpili_far actual, kdpili_far reason) {
    uint32_t r = 0;
    if (log_call(Call(11).arg(s).arg(flags).arg(timeout).arg(termchar).far(buffer).arg(size).far(actual).far(reason),
                 &r))
        return r;
    Driver &d = drv();
    uint32_t n = 0;
    uint16_t why = 0;
    {
        std::lock_guard g(d.mutex);
        auto it = d.sessions.find(s);
        if (it == d.sessions.end()) return I_ERR_BADID;
        std::string &kept = it->second.kept;
        char *buf = flat<char>(buffer);
        // With 10 bytes kept, a read of size 4 takes 4 and gives I_TERM_MAXCNT; a following read
        // of size 20 takes the remaining 6 and gives end_reason. If the size equals what is kept,
        // the end reason wins, because the test is whether anything remains.
        if (kept.empty()) {
            r = I_ERR_TIMEOUT;
        } else if (size > 0 && buf) {
            n = static_cast<uint32_t>(std::min<size_t>(size, kept.size()));
            std::memcpy(buf, kept.data(), n);
            kept.erase(0, n);
            why = kept.empty() ? d.end_reason : static_cast<uint16_t>(I_TERM_MAXCNT);
        }
    }
    // A timeout also gets here and reports 0 bytes and reason 0, whereas an unknown session or a
    // forced result returns earlier and leaves the caller's variables alone.
    if (auto *a = flat<uint32_t>(actual)) *a = n;
    if (auto *p = flat<char>(reason)) std::memcpy(p, &why, sizeof why);  // 16 bits, as the driver writes it
    return r;
}

uint32_t write(uint32_t s, uint16_t flags, uint32_t timeout, kdpili_far buffer, uint32_t count, kdpili_far actual) {
    uint32_t r = 0;
    if (log_call(Call(12).arg(s).arg(flags).arg(timeout).far(buffer).arg(count).far(actual), &r)) return r;
    Driver &d = drv();
    {
        std::lock_guard g(d.mutex);
        auto it = d.sessions.find(s);
        if (it == d.sessions.end()) return I_ERR_BADID;
        if (const char *buf = flat<const char>(buffer)) it->second.kept.append(buf, count);
    }
    if (auto *a = flat<uint32_t>(actual)) *a = count;
    return 0;
}

uint32_t close(uint32_t s) {
    uint32_t r = 0;
    if (log_call(Call(13).arg(s), &r)) return r;
    Driver &d = drv();
    std::lock_guard g(d.mutex);
    // Erasing the session also drops its unread bytes and its handlers. A second close of the same
    // number gives I_ERR_BADID.
    return d.sessions.erase(s) ? 0 : I_ERR_BADID;
}

uint32_t open(kdpili_far reserved, uint16_t primary, uint16_t secondary, uint16_t protocol, kdpili_far bracket,
              kdpili_far remote, kdpili_far info, kdpili_far session_out, kdpili_hwnd16 window) {
    // This is the longest call: its nine arguments, five of them 16:16, exactly fill args and
    // fars, so one more needs larger KD16SIM_MAX_ARGS or KD16SIM_MAX_FARS.
    Call call(14);
    call.far(reserved).arg(primary).arg(secondary).arg(protocol).far(bracket).far(remote).far(info).far(session_out);
    call.arg(window);
    // The record and its texts are copied before logging, as the entry must be complete when
    // log_call stores it. The copy of hwarg0 stops one byte short of the array, and the zeroed
    // entry supplies the terminator.
    if (const auto *rec = flat<const kdpili_info16>(info)) {
        call.c.info_given = 1;
        call.c.info = *rec;
        for (kdpili_far h : rec->hwarg)
            if (h && drv().system->map_sl(h)) ++call.c.hwargs_mapped;
        if (const char *text = flat<const char>(rec->hwarg[0]))
            std::strncpy(call.c.hwarg0, text, sizeof call.c.hwarg0 - 1);
    }
    uint32_t r = 0;
    if (log_call(call, &r)) return r;
    auto *out = flat<uint32_t>(session_out);
    if (!out) return I_ERR_PARAM;
    Driver &d = drv();
    std::lock_guard g(d.mutex);
    // Numbers count up from 1 and closing does not give one back, so a stale number is not
    // mistaken for a newer session.
    uint32_t s = d.next_session++;
    d.sessions[s].window = window;
    *out = s;
    return 0;
}

uint32_t serve_interrupt() {
    uint32_t r = 0;
    if (log_call(Call(15), &r)) return r;
    Driver &d = drv();
    // Returning here keeps the queue intact for intr_delivery to post again.
    if (!d.services->delivery_state()) return 0;  // delivered when TOVL lets handlers run again
    std::vector<Pending> due;
    std::vector<Session> handlers;
    {
        std::lock_guard g(d.mutex);
        // Takes the whole queue at once. If two interrupts were raised, two messages were posted,
        // but the first call 15 delivers both and the second finds nothing to do.
        due.swap(d.pending);
        for (const Pending &p : due) {
            auto it = d.sessions.find(p.session);
            // An empty record stands in for a closed session, so that due[i] and handlers[i] keep
            // belonging together.
            handlers.push_back(it != d.sessions.end() ? it->second : Session{});
        }
    }
    // Runs on copies with the mutex released, because a handler may well call read, write or
    // close, each of which locks it. SRQ comes before the interrupt handler for each entry.
    for (size_t i = 0; i < due.size(); ++i) {
        d.services->call_srq_handler(handlers[i].srq, handlers[i].srq_arg);
        d.services->call_intr_handler(handlers[i].intr, handlers[i].intr_arg, due[i].reason, due[i].value);
    }
    return 0;
}

}  // namespace

KD16SIM_API int32_t kdpili16_connect(const char *path16, const char *path32, kdpili_calls16 *calls,
                                     const kdpili_services32 *services, const kdpili_system16 *system) {
    // A missing argument fails the connection before anything is stored. The paths are copied, but
    // services and system are kept as pointers and must outlive the driver's use of them. The
    // table below is filled by position in call-number order, 0 to 15, and each function logs its
    // own number, so the two must be changed together.
    if (!path16 || !path32 || !calls || !services || !system) return 0;
    Driver &d = drv();
    {
        std::lock_guard g(d.mutex);
        d.paths[0] = path16;
        d.paths[1] = path32;
        d.services = services;
        d.system = system;
    }
    *calls = kdpili_calls16{thread_ended, tovlinfo_given, intr_delivery, set_intr, install_intr, install_srq,
                            unlock,       lock,           unmap,         map,      docmd,        read,
                            write,        close,          open,          serve_interrupt};
    return 1;
}

KD16SIM_API int32_t kd16sim_log_count(void) {
    std::lock_guard g(drv().mutex);
    return static_cast<int32_t>(drv().log.size());
}

KD16SIM_API int32_t kd16sim_log_entry(int32_t index, kd16sim_call *out) {
    Driver &d = drv();
    std::lock_guard g(d.mutex);
    if (!out || index < 0 || static_cast<size_t>(index) >= d.log.size()) return 0;
    *out = d.log[static_cast<size_t>(index)];
    return 1;
}

KD16SIM_API int32_t kd16sim_wait_call(uint32_t number, int32_t from, uint32_t timeout_ms) {
    Driver &d = drv();
    std::unique_lock g(d.mutex);
    int32_t found = -1;
    // The search runs again from the starting index after each wakeup, with the mutex held, so a
    // call logged before the wait began is found at once. A negative start counts as 0, and on a
    // timeout found is still -1.
    kdh::wait_ms(d.logged, g, timeout_ms, [&] {
        for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < d.log.size(); ++i)
            if (d.log[i].number == number) {
                found = static_cast<int32_t>(i);
                return true;
            }
        return false;
    });
    return found;
}

// Besides the knobs this drops undelivered interrupts, so a message already posted leads to a call
// 15 that delivers nothing. Session numbering, the connection and its paths are kept.
KD16SIM_API void kd16sim_reset(void) {
    Driver &d = drv();
    std::lock_guard g(d.mutex);
    d.log.clear();
    d.results.clear();
    d.end_reason = I_TERM_END;
    d.pending.clear();
}

KD16SIM_API void kd16sim_set_result(uint32_t number, uint32_t result) {
    std::lock_guard g(drv().mutex);
    // Holds for every later call of that number until kd16sim_reset; setting it again replaces the
    // value.
    drv().results[number] = result;
}

KD16SIM_API void kd16sim_set_end_reason(uint16_t reason) {
    std::lock_guard g(drv().mutex);
    drv().end_reason = reason;
}

KD16SIM_API int32_t kd16sim_raise(uint32_t session, int32_t reason, int32_t value) {
    Driver &d = drv();
    std::lock_guard g(d.mutex);
    auto it = d.sessions.find(session);
    if (it == d.sessions.end() || !d.system) return 0;
    // Posting before queueing means a failed post leaves no entry behind. The mutex covers both
    // steps, so a call 15 on another thread cannot look at the queue in between. post_message must
    // therefore only queue the message and not run call 15 itself.
    if (!d.system->post_message(it->second.window, KDPILI_WM_USER)) return 0;
    d.pending.push_back({session, reason, value});
    return 1;
}

KD16SIM_API int32_t kd16sim_resolves(kdpili_far far) { return drv().system && drv().system->map_sl(far) ? 1 : 0; }

KD16SIM_API const char *kd16sim_path(int32_t which) {
    std::lock_guard g(drv().mutex);
    // The pointer refers to the stored string, so it is good only until the next connect replaces
    // the path. An index other than 0 or 1 gives an empty text.
    return which == 0 || which == 1 ? drv().paths[which].c_str() : "";
}
