// A test interface driver: answers through the entry table, counts its
// calls and raises service requests and interrupts from its own thread.
#include "testdrv.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ierrno.h"
#include "vorba.h"
#include "winhost/clock_wait.h"

// Stands in for an interface driver and lets a test script its answers and look at what reached
// it. tdrv_getentry hands out the t_ entries, and those entries and the exported tdrv_ controls
// meet in one global State guarded by its mutex. An entry typically notes its arguments, counts
// the call, returns a preset error if there is one, and only then does its work. Raised events go
// through a queue to a single thread, started by the first of them, which calls the installed
// handlers without the mutex. That mutex is not recursive, so code that calls counted, need or a
// handler must release it first.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One opened session. Closing only clears `open` and the handlers; the object stays in
// State::sessions, so a queued Event that points to it remains valid.
struct Sess {
    int32_t primary = -1;
    bool open = true;
    std::deque<char> reply;
    size_t reply_end = 0;  // bytes of `reply` up to an END, 0 when none
    std::string written;
    vorba_srq_handler srq = nullptr;
    void *srq_user = nullptr;
    vorba_intr_handler intr = nullptr;
    void *intr_user = nullptr;
};

// A live map. The caller holds a pointer into `memory`, so the vector must not be resized after
// t_map has handed it out.
struct Map {
    int32_t space;
    uint32_t page, pages;
    std::vector<char> memory;
};

// A queued service request or interrupt. It holds the session and not the handler, which
// events_loop looks up at delivery; `reason` and `value` are passed on for interrupts only.
struct Event {
    Sess *s;
    bool srq;
    int32_t reason, value;
};

struct State {
    std::mutex m;
    std::condition_variable cv;
    // Bit n-1 offers entry n; 0x3FFF has the low 14 bits set and so offers all 14 entries.
    uint32_t slots = 0x3FFF;
    // Indexed by slot number 1 to 14; index 0 counts the calls of tdrv_getentry.
    int counts[15] = {};
    int answers[15] = {};
    tdrv_last last{};
    std::vector<std::unique_ptr<Sess>> sessions;
    const vorba_tovlinfo *tovl = nullptr;
    vorba_tovlinfo tovl_copy{};
    // Number of installed handlers over all sessions; a session with both kinds counts twice.
    int needs = 0;
    bool registered = false;
    std::vector<int> enable_calls;
    std::deque<Event> events;
    std::vector<tdrv_cmd> commands;
    std::vector<std::unique_ptr<Map>> maps;
    struct Reply {
        uint32_t offset;
        std::string bytes;
    };
    std::map<int32_t, Reply> replies;
    std::map<int32_t, int> code_answers;
    std::map<std::pair<int32_t, uint32_t>, int> word_answers;  // docmd code and first word
    std::map<std::pair<int32_t, int32_t>, int> intr_answers;   // set_intr reason and value
    int map_budget = -1, map_budget_error = 0;                 // live space-4 maps allowed
    uint64_t peek_value = 0;
    bool vxi = false;                          // VXI logical addresses 0-255
    std::map<int32_t, std::string> registers;  // first bytes of space-3 maps, by logical address
    std::map<int32_t, std::string> rmdata;     // resource-manager numbers, by logical address
    void (*open_hook)(void) = nullptr;  // run by open before it answers
    // `busy` is true from the moment an event leaves the queue until its handler has returned, so
    // that tdrv_flush does not take an empty queue for finished work.
    bool busy = false, stop = false;
    std::thread thread;
    pthread_t thread_id{};
    ~State() {
        {
            // The lock ends before the join, because the event thread needs the mutex to wake up
            // and see `stop`.
            std::lock_guard l(m);
            stop = true;
            cv.notify_all();
        }
        // Destroying a std::thread that is still joinable would terminate the program. The thread
        // does not exist if no event was raised.
        if (thread.joinable()) thread.join();
    }
};

State st;

// Writes at most 64 bytes with the terminator, cutting longer text. A null pointer becomes
// "(null)", so a test can tell an absent part from an empty one.
void set_text(char *dst, const char *src) {
    std::snprintf(dst, 64, "%s", src ? src : "(null)");
}

int counted(int slot) {
    std::lock_guard l(st.m);
    ++st.counts[slot];
    return st.answers[slot];
}

// The callback need registers with TOVL. It keeps each value in order of arrival and wakes
// tdrv_wait_enable_call.
void enable_fn(int enabled) {
    std::lock_guard l(st.m);
    st.enable_calls.push_back(enabled);
    st.cv.notify_all();
}

// Handler needs: a session with an SRQ or interrupt handler.
void need(int delta) {
    // Only the steps 0 to 1 and 1 to 0 matter. With an SRQ and an interrupt handler on one session
    // the count goes 0, 1, 2 and registers once; closing it goes 2, 1, 0 and unregisters once.
    // `delta` must be 1 or -1 for these tests to hold.
    bool reg = false, unreg = false;
    {
        std::lock_guard l(st.m);
        int before = st.needs;
        st.needs += delta;
        reg = before == 0 && st.needs == 1;
        unreg = before == 1 && st.needs == 0;
        if (reg) st.registered = true;
        if (unreg) st.registered = false;
    }
    // Called after the lock is released, since enable_fn takes the same mutex and would deadlock
    // if it were called back from here. The copied record must have arrived through t_tovlinfo
    // before the first handler is installed.
    if (reg) st.tovl_copy.register_intr_enable(enable_fn, 1);
    if (unreg) st.tovl_copy.register_intr_enable(enable_fn, 0);
}

void events_loop() {
    std::unique_lock l(st.m);
    for (;;) {
        st.cv.wait(l, [] { return st.stop || !st.events.empty(); });
        // Stopping takes precedence over the queue: events still waiting at shutdown are dropped.
        if (st.stop) return;
        Event e = st.events.front();
        st.events.pop_front();
        st.busy = true;
        // The handlers are read at delivery, not when the event was raised. An event whose session
        // has since been closed finds null handlers and is discarded.
        auto srq = e.s->srq;
        auto su = e.s->srq_user;
        auto intr = e.s->intr;
        auto iu = e.s->intr_user;
        // Handlers run unlocked so that they can call back into the driver, for example to read
        // the status byte through t_docmd.
        l.unlock();
        if (e.srq && srq) srq(su);
        if (!e.srq && intr) intr(iu, e.reason, e.value);
        l.lock();
        st.busy = false;
        st.cv.notify_all();
    }
}

// Finds the session opened first among the open ones with this address; later ones with the same
// address are passed over. The caller holds st.m.
Sess *by_primary(int32_t primary) {
    for (auto &s : st.sessions)
        if (s->open && s->primary == primary) return s.get();
    return nullptr;
}

// Queues an event for one session, or does nothing if no open session has the address. The new
// thread blocks on the mutex until this function returns, so it cannot miss the event pushed
// below.
void raise(int32_t primary, bool srq, int32_t reason, int32_t value) {
    std::lock_guard l(st.m);
    Sess *s = by_primary(primary);
    if (!s) return;
    if (!st.thread.joinable()) {
        st.thread = std::thread(events_loop);
        st.thread_id = st.thread.native_handle();
    }
    st.events.push_back({s, srq, reason, value});
    st.cv.notify_all();
}

uint32_t tick() { return GetTickCount(); }

// Entries.

int t_open(void *, int32_t primary, int32_t secondary, int32_t, const char *bracket, const char *remote,
           vorba_info *info, void **session) {
    {
        // Recorded before any refusal, so a test can also see the arguments of a failed open.
        std::lock_guard l(st.m);
        st.last.primary = primary;
        st.last.secondary = secondary;
        set_text(st.last.bracket, bracket);
        set_text(st.last.remote, remote);
        st.last.info = info;
    }
    // counted locks the mutex itself, which is why the block above ends first.
    if (int err = counted(TDRV_OPEN)) return err;
    int32_t top;
    void (*hook)(void);
    {
        std::lock_guard l(st.m);
        top = st.vxi ? 255 : 30;
        hook = st.open_hook;
    }
    // Runs unlocked, so the hook may use the driver's other calls. It also runs for an address
    // that the range check below refuses.
    if (hook) hook();
    // -1 means that the part is absent, as in an interface session. Without VXI, primary 30 passes
    // and 99 fails; with VXI the limit is 255, while the secondary limit stays 30.
    if (primary < -1 || primary > top || secondary < -1 || secondary > 30) return I_ERR_BADADDR;
    auto s = std::make_unique<Sess>();
    s->primary = primary;
    std::lock_guard l(st.m);
    *session = s.get();
    // Moving the unique_ptr transfers ownership only; the object stays where it is, so the pointer
    // given to the caller remains good.
    st.sessions.push_back(std::move(s));
    return 0;
}

int t_close(void *session) {
    // The preset answer is ignored: a close is counted and succeeds.
    counted(TDRV_CLOSE);
    auto *s = static_cast<Sess *>(session);
    int drop = 0;
    {
        std::lock_guard l(st.m);
        s->open = false;
        // Each handler still installed holds one unit of State::needs. They are counted here under
        // the lock and given back after it, because need locks again.
        drop = (s->srq ? 1 : 0) + (s->intr ? 1 : 0);
        s->srq = nullptr;
        s->intr = nullptr;
    }
    while (drop--) need(-1);
    return 0;
}

int t_write(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    {
        std::lock_guard l(st.m);
        st.last.flags = flags;
        st.last.timeout = timeout;
    }
    *actual = 0;
    // On a preset error nothing is stored and the count of bytes written stays 0.
    if (int err = counted(TDRV_WRITE)) return err;
    std::lock_guard l(st.m);
    static_cast<Sess *>(session)->written.append(buf, count);
    *actual = count;
    return 0;
}

int t_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
           uint32_t *actual, int32_t *reason) {
    {
        std::lock_guard l(st.m);
        st.last.flags = flags;
        st.last.timeout = timeout;
        st.last.termchar = termchar;
        st.last.size = size;
    }
    *actual = 0;
    *reason = 0;
    if (int err = counted(TDRV_READ)) return err;
    // A read of no bytes ends at once, without waiting for a reply.
    if (size == 0) {
        *reason = I_TERM_MAXCNT;
        return 0;
    }
    auto *s = static_cast<Sess *>(session);
    uint32_t deadline = vorba_deadline(tick(), timeout);
    std::unique_lock l(st.m);
    while (s->reply.empty()) {
        uint32_t left = vorba_time_left(tick(), deadline);
        if (left == 0) return I_ERR_TIMEOUT;
        // Waits in slices of at most 20 ms and works out the time left anew after each. The wait
        // releases the mutex, which lets tdrv_push_reply add the data.
        kdh::wait_ms(st.cv, l, left > 20 ? 20 : left);
    }
    uint32_t n = 0;
    while (n < size && !s->reply.empty()) {
        char c = s->reply.front();
        s->reply.pop_front();
        buf[n++] = c;
        // Counts down to the last byte of a message. After "abcd" was pushed with an END, a read
        // of 2 gives "ab" and leaves 2; a read of 10 then gives "cd" and stops with I_TERM_END.
        // This test comes before the one for the termination character, so if the last byte is
        // also that character only the END is reported.
        if (s->reply_end) {
            if (--s->reply_end == 0) {
                *reason |= I_TERM_END;
                break;
            }
        }
        if ((flags & VORBA_FLAG_TERMCHR) && static_cast<unsigned char>(c) == (termchar & 0xFF)) {
            *reason |= I_TERM_CHR;
            break;
        }
    }
    // Added to the reasons above: reading exactly the 4 bytes of such a message gives both
    // I_TERM_END and I_TERM_MAXCNT. If the queue runs dry before either limit, the reason stays 0.
    if (n == size) *reason |= I_TERM_MAXCNT;
    *actual = n;
    return 0;
}

int t_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width, void *data) {
    {
        std::lock_guard l(st.m);
        st.last.flags = flags;
        st.last.timeout = timeout;
        st.last.code = code;
        st.last.length = length;
        st.last.width = width;
        st.last.data = 0;
        // Keeps the first four bytes of the block at most; the word answers below are looked up by
        // this value.
        if (data && length > 0) std::memcpy(&st.last.data, data, length < 4 ? length : 4);
    }
    {
        std::lock_guard l(st.m);
        tdrv_cmd c{code, length, width, {}};
        if (data && length > 0) std::memcpy(c.data, data, std::min<size_t>(length, sizeof c.data));
        if (st.commands.size() < 4096) st.commands.push_back(c);  // the first ones; a benchmark makes millions
    }
    // The first match decides, in this order: the slot's answer, the code's, the one for code and
    // first word, a peek, resource-manager data, a set reply, and last the fixed status byte.
    if (int err = counted(TDRV_DOCMD)) return err;
    {
        std::lock_guard l(st.m);
        auto a = st.code_answers.find(code);
        // A stored 0 counts as no answer and lets the search go on, so setting 0 withdraws an
        // earlier error.
        if (a != st.code_answers.end() && a->second) return a->second;
        auto w = st.word_answers.find({code, st.last.data});
        if (w != st.word_answers.end() && w->second) return w->second;
        if (code == VORBA_CMD_PEEK && data && length >= static_cast<int32_t>(sizeof(vorba_peek))) {
            auto *p = static_cast<vorba_peek *>(data);
            // The width is in bits: 16 copies 2 bytes of the value.
            std::memcpy(p->result, &st.peek_value, p->width / 8);
            return 0;
        }
        if (code == VORBA_CMD_VXI_RMDATA && data && length >= VORBA_VXI_RMDATA_SIZE) {
            uint16_t la;
            std::memcpy(&la, data, 2);
            // 0xFFFF stands for the session's own logical address; other values name the device
            // directly.
            int32_t key = la == 0xFFFF ? static_cast<Sess *>(session)->primary : la;
            auto rm = st.rmdata.find(key);
            if (rm != st.rmdata.end()) {
                // Fits the block, because tdrv_set_rmdata cuts the bytes to VORBA_VXI_RMDATA_SIZE
                // and the length was checked against it above.
                std::memcpy(data, rm->second.data(), rm->second.size());
                return 0;
            }
        }
        auto r = st.replies.find(code);
        if (r != st.replies.end()) {
            // The negative length is ruled out before the cast, which would turn it into a huge
            // size. An 8-byte reply at offset 0 just fits a block of 8, while at offset 4 it needs
            // 12.
            if (!data || length < 0 || r->second.offset + r->second.bytes.size() > static_cast<uint32_t>(length))
                return I_ERR_PARAM;  // the block has no room for the answer
            std::memcpy(static_cast<char *>(data) + r->second.offset, r->second.bytes.data(), r->second.bytes.size());
            return 0;
        }
    }
    if (code == VORBA_CMD_READSTB) {
        if (length < 1 || !data) return I_ERR_PARAM;  // the status byte has no room
        *static_cast<unsigned char *>(data) = 0x51;
    }
    return 0;
}

// A map is a buffer of the driver's own, pages * 64 KB.
// A space-3 map starts with the registers set for the session's logical
// address.
int t_map(void *session, int32_t, uint32_t, char **address, int32_t space, uint32_t page, uint32_t pages) {
    if (int err = counted(TDRV_MAP)) return err;
    if (space == 4) {
        std::lock_guard l(st.m);
        // Counts live maps only, so unmapping one makes room for another.
        long live = std::count_if(st.maps.begin(), st.maps.end(), [](const auto &x) { return x->space == 4; });
        if (st.map_budget >= 0 && live >= st.map_budget) return st.map_budget_error;
    }
    auto m = std::make_unique<Map>();
    m->space = space;
    m->page = page;
    m->pages = pages;
    // Widened to size_t before multiplying: 0x10000 pages in 32-bit arithmetic would wrap to 0.
    m->memory.assign(size_t{pages} * 0x10000, 0);
    std::lock_guard l(st.m);
    st.last.map_space = space;
    st.last.map_page = page;
    st.last.map_pages = pages;
    auto regs = st.registers.find(static_cast<Sess *>(session)->primary);
    // tdrv_set_registers keeps at most 0x10000 bytes, which is one page, so a map of one page or
    // more has room for them.
    if (space == 3 && regs != st.registers.end())
        std::memcpy(m->memory.data(), regs->second.data(), regs->second.size());
    *address = m->memory.data();
    st.maps.push_back(std::move(m));
    return 0;
}

int t_unmap(void *, char *address, int32_t space, uint32_t page, uint32_t pages) {
    if (int err = counted(TDRV_UNMAP)) return err;
    std::lock_guard l(st.m);
    for (auto it = st.maps.begin(); it != st.maps.end(); ++it) {
        Map &m = **it;
        if (m.memory.data() != address) continue;
        // The address alone is not enough; space, page and page count must repeat those given to
        // t_map. On a mismatch the map stays alive.
        if (m.space != space || m.page != page || m.pages != pages) return I_ERR_BADMAP;
        st.maps.erase(it);
        return 0;
    }
    return I_ERR_BADMAP;
}

int t_lock(void *, int32_t flags, uint32_t timeout) {
    {
        std::lock_guard l(st.m);
        st.last.flags = flags;
        st.last.timeout = timeout;
    }
    return counted(TDRV_LOCK);
}

int t_unlock(void *) { return counted(TDRV_UNLOCK); }

// A null handler uninstalls. Only a change between having a handler and having none alters
// State::needs, so replacing one handler by another does not register again.
int t_install_srq(void *session, vorba_srq_handler handler, void *user) {
    if (int err = counted(TDRV_INSTALL_SRQ)) return err;
    auto *s = static_cast<Sess *>(session);
    bool had;
    {
        std::lock_guard l(st.m);
        had = s->srq != nullptr;
        s->srq = handler;
        s->srq_user = user;
    }
    if (!had && handler) need(1);
    if (had && !handler) need(-1);
    return 0;
}

// Works like t_install_srq but is tracked apart from it, so a session can hold one handler of each
// kind.
int t_install_intr(void *session, vorba_intr_handler handler, void *user) {
    if (int err = counted(TDRV_INSTALL_INTR)) return err;
    auto *s = static_cast<Sess *>(session);
    bool had;
    {
        std::lock_guard l(st.m);
        had = s->intr != nullptr;
        s->intr = handler;
        s->intr_user = user;
    }
    if (!had && handler) need(1);
    if (had && !handler) need(-1);
    return 0;
}

int t_set_intr(void *, int32_t reason, int32_t value) {
    {
        std::lock_guard l(st.m);
        // Shares `code` and `data` with t_docmd, so a test must fetch tdrv_last before the next
        // docmd overwrites them.
        st.last.code = reason;
        st.last.data = static_cast<uint32_t>(value);
    }
    if (int err = counted(TDRV_SET_INTR)) return err;
    std::lock_guard l(st.m);
    // Consulted only if the slot as a whole has no preset error; a pair that was not set succeeds.
    auto a = st.intr_answers.find({reason, value});
    return a != st.intr_answers.end() ? a->second : 0;
}

int t_tovlinfo(const vorba_tovlinfo *record) {
    std::lock_guard l(st.m);
    // Counted by hand because the lock is already held and counted would lock again. An answer set
    // for this slot has no effect.
    ++st.counts[TDRV_TOVLINFO];
    // Copies the record, so the driver does not depend on how long the caller keeps it.
    st.tovl_copy = *record;
    st.tovl = &st.tovl_copy;
    return 0;
}

int t_abort(void *) { return counted(TDRV_ABORT); }

}  // namespace

EXPORT void tdrv_getentry(vorba_table *table, vorba_info *info) {
    uint32_t slots;
    {
        std::lock_guard l(st.m);
        ++st.counts[0];
        slots = st.slots;
    }
    // Slot 3 tests bit 2. An entry switched off leaves its table field as the caller set it.
    auto on = [&](int slot) { return (slots >> (slot - 1)) & 1; };
    if (on(1)) table->open = t_open;
    if (on(2)) table->close = t_close;
    if (on(3)) table->write = t_write;
    if (on(4)) table->read = t_read;
    if (on(5)) table->docmd = t_docmd;
    if (on(6)) table->map = t_map;
    if (on(7)) table->unmap = t_unmap;
    if (on(8)) table->lock = t_lock;
    if (on(9)) table->unlock = t_unlock;
    if (on(10)) table->install_srq = t_install_srq;
    if (on(11)) table->install_intr = t_install_intr;
    if (on(12)) table->set_intr = t_set_intr;
    if (on(13)) table->tovlinfo = t_tovlinfo;
    if (on(14)) table->abort = t_abort;
    std::snprintf(info->cardname, sizeof info->cardname, "%s", "Test VORBA Driver");
    info->intftype = st.vxi ? VORBA_INTF_VXI : VORBA_INTF_GPIB;
}

EXPORT void tdrv_set_word_answer(int32_t code, uint32_t word, int error) {
    std::lock_guard l(st.m);
    st.word_answers[{code, word}] = error;
}

EXPORT void tdrv_set_intr_answer(int32_t reason, int32_t value, int error) {
    std::lock_guard l(st.m);
    st.intr_answers[{reason, value}] = error;
}

// A negative number of windows lifts the limit; 0 refuses every space-4 map. `error` must not be
// 0, since t_map would then report success without giving an address.
EXPORT void tdrv_set_map_budget(int windows, int error) {
    std::lock_guard l(st.m);
    st.map_budget = windows;
    st.map_budget_error = error;
}

// Widens the addresses t_open accepts at once, but the interface type is reported only by the next
// tdrv_getentry.
EXPORT void tdrv_set_vxi(int on) {
    std::lock_guard l(st.m);
    st.vxi = on != 0;
}

EXPORT void tdrv_set_registers(int32_t la, const void *bytes, uint32_t count) {
    std::lock_guard l(st.m);
    st.registers[la] = std::string(static_cast<const char *>(bytes), std::min<uint32_t>(count, 0x10000));
}

EXPORT void tdrv_set_rmdata(int32_t la, const void *bytes, uint32_t count) {
    std::lock_guard l(st.m);
    st.rmdata[la] = std::string(static_cast<const char *>(bytes), std::min<uint32_t>(count, VORBA_VXI_RMDATA_SIZE));
}

// Takes effect at the next tdrv_getentry; tables already filled keep their entries.
EXPORT void tdrv_set_slots(uint32_t mask) {
    std::lock_guard l(st.m);
    st.slots = mask;
}

// Slot 0 gives the calls of tdrv_getentry, and a slot outside 0 to 14 gives -1.
EXPORT int tdrv_count(int slot) {
    std::lock_guard l(st.m);
    return slot >= 0 && slot <= 14 ? st.counts[slot] : -1;
}

// The error stays until it is set back to 0. Slots outside 1 to 14 are ignored.
EXPORT void tdrv_set_answer(int slot, int error) {
    std::lock_guard l(st.m);
    if (slot >= 1 && slot <= 14) st.answers[slot] = error;
}

EXPORT void tdrv_set_open_hook(void (*fn)(void)) {
    std::lock_guard l(st.m);
    st.open_hook = fn;
}

EXPORT void tdrv_get_last(tdrv_last *out) {
    std::lock_guard l(st.m);
    *out = st.last;
}

EXPORT void tdrv_push_reply(int32_t primary, const char *data, uint32_t count, int end) {
    std::lock_guard l(st.m);
    Sess *s = by_primary(primary);
    if (!s) return;
    s->reply.insert(s->reply.end(), data, data + count);
    // Marks the end of everything queued, not just of this piece: "ab" and "cd", both pushed with
    // an END before a read, come out as one message of 4 bytes.
    if (end) s->reply_end = s->reply.size();
    st.cv.notify_all();
}

// Copies from the start of all that was written and consumes nothing, so a second call sees the
// same bytes again. No terminator is added.
EXPORT uint32_t tdrv_written(int32_t primary, char *buf, uint32_t size) {
    std::lock_guard l(st.m);
    Sess *s = by_primary(primary);
    if (!s) return 0;
    uint32_t n = static_cast<uint32_t>(s->written.size() < size ? s->written.size() : size);
    std::memcpy(buf, s->written.data(), n);
    return n;
}

EXPORT void tdrv_raise_srq(int32_t primary) { raise(primary, true, 0, 0); }

EXPORT void tdrv_raise_intr(int32_t primary, int32_t reason, int32_t value) { raise(primary, false, reason, value); }

// An interface's interrupt (a trigger line, say) reaches each of its
// sessions.
EXPORT void tdrv_raise_intr_all(int32_t primary, int32_t reason, int32_t value) {
    std::vector<Sess *> all;
    {
        std::lock_guard l(st.m);
        for (auto &s : st.sessions)
            if (s->open && s->primary == primary) all.push_back(s.get());
    }
    // raise would pick the first session of the address each time, so the events are queued here
    // by session pointer. Sessions are not freed on close, which keeps the pointers good between
    // the locks.
    for (Sess *s : all) {
        std::lock_guard l(st.m);
        if (!st.thread.joinable()) {
            st.thread = std::thread(events_loop);
            st.thread_id = st.thread.native_handle();
        }
        st.events.push_back({s, false, reason, value});
        st.cv.notify_all();
    }
}

// Must not be called from a handler: `busy` is true while one runs, so the wait would not end.
EXPORT void tdrv_flush(void) {
    std::unique_lock l(st.m);
    st.cv.wait(l, [] { return st.events.empty() && !st.busy; });
}

EXPORT int tdrv_enable_calls(int *values, int size) {
    std::lock_guard l(st.m);
    int n = 0;
    for (int v : st.enable_calls) {
        if (n == size) break;
        values[n++] = v;
    }
    return n;
}

// `index` counts from 0 in order of arrival, so 0 waits for the first call. A call that has
// already come is returned at once; -1 means a negative index or that time ran out.
EXPORT int tdrv_wait_enable_call(int index, uint32_t ms) {
    if (index < 0) return -1;
    uint32_t deadline = vorba_deadline(tick(), ms);
    std::unique_lock l(st.m);
    while (st.enable_calls.size() <= static_cast<size_t>(index)) {
        uint32_t left = vorba_time_left(tick(), deadline);
        if (left == 0) return -1;
        kdh::wait_ms(st.cv, l, left > 20 ? 20 : left);
    }
    return st.enable_calls[static_cast<size_t>(index)];
}

EXPORT int tdrv_registered(void) {
    std::lock_guard l(st.m);
    return st.registered ? 1 : 0;
}

// Gives -1 if no record has come through t_tovlinfo.
EXPORT int tdrv_query_enable(void) {
    int state = -1;
    if (st.tovl) st.tovl_copy.get_intr_enable(&state);
    return state;
}

// Gives the value-initialised id until the first event has started the thread.
EXPORT uint64_t tdrv_thread(void) {
    std::lock_guard l(st.m);
    return static_cast<uint64_t>(st.thread_id);
}

EXPORT int tdrv_commands(tdrv_cmd *out, int size) {
    std::lock_guard l(st.m);
    int n = 0;
    for (const tdrv_cmd &c : st.commands) {
        if (n == size) break;
        out[n++] = c;
    }
    return n;
}

// Also drops the replies and code answers, so set those afterwards. Word answers, interrupt
// answers and resource-manager data are kept.
EXPORT void tdrv_clear_commands(void) {
    std::lock_guard l(st.m);
    st.commands.clear();
    st.replies.clear();
    st.code_answers.clear();
}

// One reply per code: a later one replaces it, and it answers each matching call until it is
// replaced or cleared.
EXPORT void tdrv_set_reply(int32_t code, uint32_t offset, const void *bytes, uint32_t count) {
    std::lock_guard l(st.m);
    st.replies[code] = {offset, std::string(static_cast<const char *>(bytes), count)};
}

EXPORT void tdrv_set_code_answer(int32_t code, int error) {
    std::lock_guard l(st.m);
    st.code_answers[code] = error;
}

// Counts the maps still live, so a test can check that each one was unmapped.
EXPORT int tdrv_maps(void) {
    std::lock_guard l(st.m);
    return static_cast<int>(st.maps.size());
}

EXPORT void tdrv_set_peek(uint64_t value) {
    std::lock_guard l(st.m);
    st.peek_value = value;
}
