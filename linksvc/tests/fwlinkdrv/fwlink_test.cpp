// The link service's test interface driver (see fwlink_test.h).
#include "fwlink_test.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ierrno.h"
#include "vorba.h"
#include "winhost/clock_wait.h"

// Gives TOVL a driver table whose functions record each docmd, refuse reads, writes and maps, and
// keep sessions, settings and pending events in one State behind one mutex. The exported
// fwlink_test_ calls change or read that state from the test's threads. Raised events go through a
// queue to a delivery thread, which runs the session's handlers with the mutex released. One
// condition variable serves the delivery thread, hung queries, command waits and flush, so a
// waiter has to test its own condition again after each wake.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The one docmd code that gets an answer; other codes are recorded and return 0 with their data
// untouched.
constexpr int32_t kBnoQuery = 0x10018;

// A closed session stays in the list with open false and is freed only in ~State, so a query still
// waiting in f_docmd can read open after f_close.
struct Sess {
    vorba_srq_handler srq = nullptr;
    void *srq_user = nullptr;
    vorba_intr_handler intr = nullptr;
    void *intr_user = nullptr;
    int32_t reason17 = 0;
    bool open = true;
};

struct Raised {
    bool srq;
    int32_t reason, value;
};

struct State {
    std::mutex m;
    std::condition_variable cv;
    // Grows until the library is unloaded, so counts and the count-th command are reckoned from
    // its load, not from the start of a test step.
    std::vector<fwlink_test_cmd> commands;
    int32_t bno = 1;
    int bno_failures = 0;
    bool bno_hangs = false;  // the query waits for its timeout, an abort or the close
    // A count and not a flag: a query compares it with the value at its own start, so an earlier
    // abort does not end it and one abort ends all that wait.
    int aborts = 0;
    int32_t setintr_error = 0;
    std::vector<Sess *> sessions;
    std::string bracket;
    std::deque<Raised> raised;
    // busy is true while a handler runs outside the mutex; an empty queue alone does not mean the
    // last event was handed over.
    bool busy = false, stop = false;
    std::thread thread;
    // The inner scope gives the mutex back before the join, because deliver_loop needs it to see
    // stop and return. Sessions are freed after the join since the loop reads them; events still
    // queued are dropped.
    ~State() {
        {
            std::lock_guard l(m);
            stop = true;
            cv.notify_all();
        }
        if (thread.joinable()) thread.join();
        for (Sess *s : sessions) delete s;
    }
} st;

// The caller holds st.m. Searching from the back finds the newest session still open: with two
// opened and the second closed, it is the first.
Sess *last_open() {
    for (auto it = st.sessions.rbegin(); it != st.sessions.rend(); ++it)
        if ((*it)->open) return *it;
    return nullptr;
}

void deliver_loop() {
    std::unique_lock l(st.m);
    for (;;) {
        st.cv.wait(l, [] { return st.stop || !st.raised.empty(); });
        if (st.stop) return;
        Raised r = st.raised.front();
        st.raised.pop_front();
        // The session is picked at delivery, not when the event was raised; with no open session
        // or no handler the event is dropped.
        Sess *s = last_open();
        vorba_srq_handler srq = s ? s->srq : nullptr;
        vorba_intr_handler intr = s ? s->intr : nullptr;
        void *su = s ? s->srq_user : nullptr, *iu = s ? s->intr_user : nullptr;
        // Set under the same hold of the mutex as the pop, so flush cannot find the queue empty
        // and busy false before the handler has run.
        st.busy = true;
        // A handler may call back into the driver, whose functions take this non-recursive mutex.
        l.unlock();
        if (r.srq && srq) srq(su);
        if (!r.srq && intr) intr(iu, r.reason, r.value);
        l.lock();
        st.busy = false;
        st.cv.notify_all();
    }
}

void raise(Raised r) {
    std::lock_guard l(st.m);
    // Started by the first event; the test is made under the mutex so that two callers cannot both
    // start a thread.
    if (!st.thread.joinable()) st.thread = std::thread(deliver_loop);
    st.raised.push_back(r);
    st.cv.notify_all();
}

int f_open(void *, int32_t primary, int32_t, int32_t, const char *bracket, const char *, vorba_info *,
           void **session) {
    if (primary != -1) return I_ERR_BADADDR;
    std::lock_guard l(st.m);
    st.bracket = bracket ? bracket : "(null)";
    st.sessions.push_back(new Sess);
    *session = st.sessions.back();
    return 0;
}

int f_close(void *session) {
    std::lock_guard l(st.m);
    auto *s = static_cast<Sess *>(session);
    s->open = false;
    s->srq = nullptr;
    s->intr = nullptr;
    // Wakes a hung query on this session, which then returns I_ERR_ABORTED.
    st.cv.notify_all();
    return 0;
}

int f_write(void *, int32_t, uint32_t, const char *, uint32_t, uint32_t *actual) {
    if (actual) *actual = 0;
    return I_ERR_NOTSUPP;
}

int f_read(void *, int32_t, uint32_t, int32_t, char *, uint32_t, uint32_t *actual, int32_t *reason) {
    if (actual) *actual = 0;
    if (reason) *reason = 0;
    return I_ERR_NOTSUPP;
}

int f_docmd(void *session, int32_t, uint32_t timeout, int32_t code, int32_t length, int32_t width, void *data) {
    std::unique_lock l(st.m);
    fwlink_test_cmd c{code, length, width, {}};
    // A negative length would become a huge size_t, hence the test. At most 132 bytes are kept,
    // the rest stay zero, while c.length holds the full length: 200 is recorded as 200 with 132
    // bytes.
    if (data && length > 0) std::memcpy(c.data, data, std::min<size_t>(length, sizeof c.data));
    // Recorded before any check or failure, so refused, failed and hung queries are counted too.
    st.commands.push_back(c);
    st.cv.notify_all();
    if (code == kBnoQuery) {
        if (!data || length < 4) return I_ERR_PARAM;
        if (st.bno_hangs) {
            auto *s = static_cast<Sess *>(session);
            const int aborts = st.aborts;
            // The wait releases the mutex, so other calls go on meanwhile. A timeout of 0 waits
            // without limit.
            if (!kdh::wait_ms(st.cv, l, timeout ? timeout : INFINITE,
                              [&] { return !st.bno_hangs || st.aborts != aborts || !s->open; }))
                return I_ERR_TIMEOUT;
            // An abort or close is tested first; a wait ended by clearing bno_hangs goes on to the
            // usual failures and answer.
            if (st.aborts != aborts || !s->open) return I_ERR_ABORTED;
        }
        // With bno_failures 10, queries 1 to 10 give I_ERR_IO and the eleventh gets the flag.
        if (st.bno_failures > 0) {
            --st.bno_failures;
            return I_ERR_IO;
        }
        std::memcpy(data, &st.bno, 4);
    }
    return 0;
}

int f_map(void *, int32_t, uint32_t, char **, int32_t, uint32_t, uint32_t) { return I_ERR_NOTSUPP; }
int f_unmap(void *, char *, int32_t, uint32_t, uint32_t) { return I_ERR_NOTSUPP; }
int f_lock(void *, int32_t, uint32_t) { return 0; }
int f_unlock(void *) { return 0; }

int f_install_srq(void *session, vorba_srq_handler handler, void *user) {
    std::lock_guard l(st.m);
    auto *s = static_cast<Sess *>(session);
    s->srq = handler;
    s->srq_user = user;
    return 0;
}

int f_install_intr(void *session, vorba_intr_handler handler, void *user) {
    std::lock_guard l(st.m);
    auto *s = static_cast<Sess *>(session);
    s->intr = handler;
    s->intr_user = user;
    return 0;
}

int f_set_intr(void *session, int32_t reason, int32_t value) {
    std::lock_guard l(st.m);
    // Comes before the store, so a refused call leaves reason17 as it was.
    if (st.setintr_error) return st.setintr_error;
    if (reason == 17) static_cast<Sess *>(session)->reason17 = value;
    return 0;
}

int f_tovlinfo(const vorba_tovlinfo *) { return 0; }
int f_abort(void *) {
    std::lock_guard l(st.m);
    // The session argument is ignored: hung queries of every session end.
    ++st.aborts;
    st.cv.notify_all();
    return 0;
}

}  // namespace

EXPORT void fwlink_getentry(vorba_table *table, vorba_info *info) {
    table->open = f_open;
    table->close = f_close;
    table->write = f_write;
    table->read = f_read;
    table->docmd = f_docmd;
    table->map = f_map;
    table->unmap = f_unmap;
    table->lock = f_lock;
    table->unlock = f_unlock;
    table->install_srq = f_install_srq;
    table->install_intr = f_install_intr;
    table->set_intr = f_set_intr;
    table->tovlinfo = f_tovlinfo;
    table->abort = f_abort;
    std::snprintf(info->cardname, sizeof info->cardname, "%s", "fwlink32");
    info->intftype = VORBA_INTF_VXI;
}

EXPORT void fwlink_test_set_bno(int32_t flag, int failures) {
    std::lock_guard l(st.m);
    st.bno = flag;
    st.bno_failures = failures;
}

EXPORT void fwlink_test_hang_bno(int on) {
    std::lock_guard l(st.m);
    st.bno_hangs = on != 0;
    st.cv.notify_all();
}

EXPORT void fwlink_test_fail_setintr(int32_t error) {
    std::lock_guard l(st.m);
    st.setintr_error = error;
}

EXPORT int fwlink_test_wait_cmd(int32_t code, int count, uint32_t ms, fwlink_test_cmd *out) {
    std::unique_lock l(st.m);
    const uint32_t begun = GetTickCount();
    for (;;) {
        int seen = 0;
        for (const fwlink_test_cmd &c : st.commands)
            if (c.code == code && ++seen == count) {
                if (out) *out = c;
                return 1;
            }
        const uint32_t spent = GetTickCount() - begun;
        if (spent >= ms) return 0;
        // A wake for some other command waits again only for the rest: of 5000 ms with 1200 spent,
        // 3800.
        kdh::wait_ms(st.cv, l, ms - spent);
    }
}

EXPORT int fwlink_test_count(int32_t code) {
    std::lock_guard l(st.m);
    return static_cast<int>(std::count_if(st.commands.begin(), st.commands.end(),
                                          [code](const fwlink_test_cmd &c) { return c.code == code; }));
}

EXPORT int fwlink_test_srq_installed(void) {
    std::lock_guard l(st.m);
    Sess *s = last_open();
    return s && s->srq ? 1 : 0;
}

EXPORT void fwlink_test_last_open(char *bracket, uint32_t size, int32_t *reason17) {
    std::lock_guard l(st.m);
    Sess *s = last_open();
    std::snprintf(bracket, size, "%s", st.bracket.c_str());
    *reason17 = s ? s->reason17 : 0;
}

EXPORT void fwlink_test_raise_intr(int32_t reason, int32_t value) { raise({false, reason, value}); }
EXPORT void fwlink_test_raise_srq(void) { raise({true, 0, 0}); }

// Bounded: a TOVL that never takes an event fails the test, not hangs it.
EXPORT void fwlink_test_flush(void) {
    // Steps of 100 ms let the 5000 ms limit be tested even if no notify comes; running out of time
    // is not reported to the caller.
    std::unique_lock l(st.m);
    const uint32_t begun = GetTickCount();
    while (!(st.raised.empty() && !st.busy) && GetTickCount() - begun < 5000) kdh::wait_ms(st.cv, l, 100);
}
