#include "delivery.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tick.h"
#include "winhost/clock_wait.h"

namespace tovl::core {
namespace {

struct Event {
    INST id;
    bool srq;
    int32_t reason;
    int32_t value;
};

struct Delivery {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Event> queue;
    int holds = 0;
    // Holds of the threads now waiting in iwaithdlr: while every hold in
    // effect is theirs, delivery runs for them.
    int waiting_holds = 0;
    std::vector<INST> in_handler;  // sessions whose handler runs now
    uint64_t delivered = 0;
    uint64_t cleanups = 0;
    bool running = false;
    std::thread thread;

    // The drivers' interrupt-enable functions and the state last told
    // to them; calls to them are serialised, never under `mutex`.
    std::mutex enable_mutex;
    std::vector<vorba_intr_enable_fn> enable_fns;
    bool told_enabled = true;

    bool enabled() const { return holds <= waiting_holds; }
    bool runs(INST id) const { return std::find(in_handler.begin(), in_handler.end(), id) != in_handler.end(); }
};

Delivery &d() {
    static auto *state = new Delivery;  // outlives driver threads at exit
    return *state;
}

thread_local bool on_handler_thread = false;
thread_local int my_holds = 0;  // this thread's part of `holds`

// Waits until no handler runs, or none of session id (not 0); never on
// the handler thread, whose own handler is the one running.
void wait_idle(std::unique_lock<std::mutex> &lock, INST id) {
    if (on_handler_thread) return;
    Delivery &s = d();
    s.changed.wait(lock, [&] { return id ? !s.runs(id) : s.in_handler.empty(); });
}

void tell_drivers() {
    Delivery &s = d();
    std::lock_guard tell(s.enable_mutex);
    bool want;
    {
        std::lock_guard lock(s.mutex);
        want = s.enabled();
    }
    if (want == s.told_enabled) return;
    s.told_enabled = want;
    for (auto fn : s.enable_fns) fn(want ? 1 : 0);
}

void enqueue(const Event &e) {
    Delivery &s = d();
    std::lock_guard lock(s.mutex);
    if (!s.running) return;
    s.queue.push_back(e);
    s.changed.notify_all();
}

// One handler thread per period between cleanups: it ends when a cleanup
// moves the generation on (also when the cleanup ran inside a handler).
void loop(uint64_t generation) {
    on_handler_thread = true;
    Delivery &s = d();
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.cleanups != generation || (!s.queue.empty() && s.enabled()); });
        if (s.cleanups != generation) return;
        Event e = s.queue.front();
        s.queue.pop_front();
        s.in_handler.push_back(e.id);
        lock.unlock();
        run_handler(e.id, e.srq, e.reason, e.value);
        lock.lock();
        s.in_handler.erase(std::find(s.in_handler.begin(), s.in_handler.end(), e.id));
        ++s.delivered;
        s.changed.notify_all();
    }
}

}  // namespace

void srq_trampoline(void *user) { enqueue({static_cast<INST>(reinterpret_cast<intptr_t>(user)), true, 0, 0}); }

void intr_trampoline(void *user, int32_t reason, int32_t value) {
    enqueue({static_cast<INST>(reinterpret_cast<intptr_t>(user)), false, reason, value});
}

void register_intr_enable(vorba_intr_enable_fn fn, int on) {
    if (!fn) return;
    Delivery &s = d();
    std::lock_guard tell(s.enable_mutex);
    auto &fns = s.enable_fns;
    auto it = std::find(fns.begin(), fns.end(), fn);
    if (on && it == fns.end()) {
        fns.push_back(fn);
        // Always the state: a driver withdrawn while held was never told
        // of the release.
        fn(s.told_enabled ? 1 : 0);
    } else if (!on && it != fns.end()) {
        fns.erase(it);
    }
}

void get_intr_enable(int *state) {
    if (!state) return;
    Delivery &s = d();
    std::lock_guard lock(s.mutex);
    *state = s.enabled() ? 1 : 0;
}

void start_delivery() {
    Delivery &s = d();
    std::lock_guard lock(s.mutex);
    if (s.running) return;
    s.running = true;
    s.thread = std::thread(loop, s.cleanups);
}

void stop_delivery() {
    Delivery &s = d();
    std::thread t;
    {
        std::lock_guard lock(s.mutex);
        ++s.cleanups;
        s.queue.clear();
        s.running = false;
        s.changed.notify_all();
        t = std::move(s.thread);
    }
    if (t.joinable()) {
        if (on_handler_thread)
            t.detach();  // this thread ends when its handler returns
        else
            t.join();
    }
}

void hold_delivery() {
    {
        std::unique_lock lock(d().mutex);
        ++d().holds;
        ++my_holds;
        wait_idle(lock, 0);
    }
    tell_drivers();
}

void release_delivery() {
    {
        std::lock_guard lock(d().mutex);
        if (d().holds > 0) {
            --d().holds;
            if (my_holds > 0) --my_holds;
        }
        d().changed.notify_all();
    }
    tell_drivers();
}

void wait_handlers_of(INST id) {
    std::unique_lock lock(d().mutex);
    wait_idle(lock, id);
}

int wait_handler(uint32_t ms) {
    Delivery &s = d();
    Deadline deadline(wait_limit(ms));
    std::unique_lock lock(s.mutex);
    const uint64_t seen = s.delivered;
    const uint64_t generation = s.cleanups;
    // On the handler thread no other handler can run meanwhile, and a
    // thread that does not hold has nothing to open: both just wait.
    const bool self = on_handler_thread;
    const int opens = self ? 0 : my_holds;
    if (opens) {
        s.waiting_holds += opens;
        s.changed.notify_all();
        lock.unlock();
        tell_drivers();
        lock.lock();
    }
    int result;
    for (;;) {
        if (!self && s.delivered != seen) {
            result = 0;
            break;
        }
        if (s.cleanups != generation) {
            result = I_ERR_INTERRUPT;
            break;
        }
        uint32_t left = deadline.left();
        if (left == 0) {
            result = I_ERR_TIMEOUT;
            break;
        }
        // Re-read the tick at least every 100 ms.
        kdh::wait_ms(s.changed, lock, std::min<uint32_t>(left, 100));
    }
    if (opens) {
        s.waiting_holds -= opens;
        // The caller's section is closed again once a handler started
        // meanwhile has ended.
        wait_idle(lock, 0);
        lock.unlock();
        tell_drivers();
    }
    return result;
}

}  // namespace tovl::core
