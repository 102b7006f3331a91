// Kernel mutexes and events, waits, delays and alerts.
#include <algorithm>
#include <chrono>
#include <thread>

#include "kstate.h"
#include "winhost/clock_wait.h"

namespace nthost {

namespace {

// Implements blocking for drivers on one shared list of waiting threads guarded by klock(). Every
// wait goes through wait_locked, which retests a condition after each wake; releasing a mutex,
// setting an event or completing a request calls wake_locked, and a cancel calls alert_locked. The
// addresses of these tags mark what kind of object a pointer refers to, so objects must be
// initialized before they are waited on.
char mutex_tag, notification_tag, synchronization_tag;

// Host ms to wait for as the host layer's wait takes them.
DWORD wait_slice(uint64_t ms) { return ms >= 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(ms); }

void (*stall_hook)(ULONG) = nullptr;

// One waiting thread (under klock()).
struct Waiter {
    ThreadRec *thread;
    const void *object;
    std::condition_variable cond;
};
// The entries live on the stacks of the waiting threads, so each must be erased before its
// wait_locked returns.
std::vector<Waiter *> waiters;

}  // namespace

// Wakes every waiter of the object, not just one; each retests its condition, and those that find
// the object taken sleep again.
void wake_locked(const void *object) {
    for (Waiter *w : waiters)
        if (w->object == object) w->cond.notify_one();
}

// The flag outlives the wake, so an alert sent while the thread is not waiting ends its next
// alertable wait. A wait that is not alertable wakes, finds nothing changed and goes on.
void alert_locked(ThreadRec *t) {
    t->alerted = true;
    for (Waiter *w : waiters)
        if (w->thread == t) w->cond.notify_one();
}

// Called with klock() held, which is dropped only while sleeping. ready may take the object as it
// tests it, so it must change state only when it returns true. The order of tests matters: a ready
// object wins over an alert, and both win over the timeout, so a timeout of 0 can still succeed.
NTSTATUS wait_locked(std::unique_lock<std::mutex> &lock, bool alertable, uint64_t timeoutMs, const void *object,
                     const std::function<bool()> &ready) {
    ThreadRec &t = this_thread();
    uint64_t deadline = timeoutMs == UINT64_MAX ? UINT64_MAX : host_ms() + timeoutMs;
    Waiter me{&t, object, {}};
    bool listed = false;
    NTSTATUS result;
    for (;;) {
        if (ready()) {
            result = STATUS_SUCCESS;
            break;
        }
        if (alertable && t.alerted) {
            t.alerted = false;
            result = STATUS_ALERTED;
            break;
        }
        uint64_t now = host_ms();
        if (now >= deadline) {
            result = STATUS_TIMEOUT;
            break;
        }
        if (!listed) {
            waiters.push_back(&me);
            listed = true;
        }
        // A long wait is slept in pieces: 3000000000 ms sleeps at most 2147483647 ms, then the
        // loop computes the 852516353 ms left.
        kdh::wait_ms(me.cond, lock, deadline == UINT64_MAX ? INFINITE : wait_slice(deadline - now));
    }
    if (listed) waiters.erase(std::find(waiters.begin(), waiters.end(), &me));
    return result;
}

}  // namespace nthost

using namespace nthost;

extern "C" void KeInitializeMutex(PKMUTEX mutex, ULONG level) {
    mutex->HostPrivate = &mutex_tag;
    mutex->Level = level;
    mutex->OwnerCount = 0;
    mutex->Owner = nullptr;
}

extern "C" LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    std::lock_guard lock(klock());
    if (mutex->Owner != &this_thread() || mutex->OwnerCount <= 0) {
        log_error("nthost", "driver fault: KeReleaseMutex of a mutex the thread does not own");
        return 0;
    }
    // A mutex taken twice by its owner needs two releases; the first returns 0 and wakes nobody,
    // the second returns 1.
    if (--mutex->OwnerCount == 0) {
        mutex->Owner = nullptr;
        wake_locked(mutex);
        return 1;
    }
    return 0;
}

extern "C" void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    event->HostPrivate = type == SynchronizationEvent ? &synchronization_tag : &notification_tag;
    event->SignalState = state ? 1 : 0;
}

// The signal stays set if nobody is waiting, so a later wait succeeds at once. Returns the state
// from before the call.
extern "C" LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
    std::lock_guard lock(klock());
    LONG old = event->SignalState;
    event->SignalState = 1;
    wake_locked(event);
    return old;
}

extern "C" void KeClearEvent(PKEVENT event) {
    std::lock_guard lock(klock());
    event->SignalState = 0;
}

extern "C" NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN alertable,
                                          PLARGE_INTEGER timeout) {
    if (!object) return STATUS_INVALID_PARAMETER;
    // Reads the tag from the object's first pointer, which works only while HostPrivate is the
    // first member of both KMUTEX and KEVENT.
    void *tag = *static_cast<PVOID *>(object);
    uint64_t ms = timeout ? interval_ms(timeout->QuadPart) : UINT64_MAX;
    std::unique_lock lock(klock());
    ThreadRec *me = &this_thread();
    if (tag == &mutex_tag) {
        auto *m = static_cast<PKMUTEX>(object);
        return wait_locked(lock, alertable, ms, m, [&] {
            // The owner may take the mutex again, which just raises OwnerCount.
            if (m->Owner && m->Owner != me) return false;
            m->Owner = me;
            ++m->OwnerCount;
            return true;
        });
    }
    if (tag == &notification_tag || tag == &synchronization_tag) {
        auto *e = static_cast<PKEVENT>(object);
        bool autoReset = tag == &synchronization_tag;
        return wait_locked(lock, alertable, ms, e, [&] {
            if (!e->SignalState) return false;
            // Clearing the signal in the same locked step as the test lets exactly one waiter
            // through per signal; a notification event stays set for all.
            if (autoReset) e->SignalState = 0;
            return true;
        });
    }
    lock.unlock();
    log_error("nthost", "driver fault: KeWaitForSingleObject of an object that is no mutex or event");
    return STATUS_INVALID_PARAMETER;
}

extern "C" NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN alertable, PLARGE_INTEGER interval) {
    uint64_t ms = interval ? interval_ms(interval->QuadPart) : 0;
    std::unique_lock lock(klock());
    if (ms == 0) {
        ThreadRec &t = this_thread();
        if (alertable && t.alerted) {
            t.alerted = false;
            return STATUS_ALERTED;
        }
        lock.unlock();
        std::this_thread::yield();
        return STATUS_SUCCESS;
    }
    NTSTATUS s = wait_locked(lock, alertable, ms, nullptr, [] { return false; });
    // The condition is never true, so running out of time is the normal end and becomes success;
    // only an alert shows through.
    return s == STATUS_TIMEOUT ? STATUS_SUCCESS : s;
}

extern "C" void KeStallExecutionProcessor(ULONG microseconds) {
    if (auto hook = __atomic_load_n(&stall_hook, __ATOMIC_ACQUIRE)) hook(microseconds);
    // Widened to 64 bits before multiplying so long stalls do not overflow. With a clock scale of
    // 10, 50 microseconds spin for 5000 real nanoseconds.
    auto real = std::chrono::nanoseconds(static_cast<int64_t>(microseconds) * 1000 / kdh_clock_scale());
    auto end = std::chrono::steady_clock::now() + real;
    while (std::chrono::steady_clock::now() < end) {
    }
}

extern "C" void kh_set_stall_hook(void (*hook)(ULONG microseconds)) {
    __atomic_store_n(&stall_hook, hook, __ATOMIC_RELEASE);
}
