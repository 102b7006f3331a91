// Interrupt request levels: one per thread; above DISPATCH_LEVEL a thread
// holds the one interrupt lock that every service routine runs under.
#include "irql.h"

#include <cstdio>
#include <thread>

namespace nthost {

std::mutex &interrupt_lock() {
    static std::mutex m;
    return m;
}

void set_irql(KIRQL to) {
    ThreadRec &t = this_thread();
    // Only a crossing touches the lock: going from 0 to 5 takes it, 5 to 7 keeps it, and 5 to
    // DISPATCH_LEVEL (2) gives it back. The mutex is not recursive, so a second lock at 7 would be
    // undefined.
    if (t.irql <= DISPATCH_LEVEL && to > DISPATCH_LEVEL) interrupt_lock().lock();
    else if (t.irql > DISPATCH_LEVEL && to <= DISPATCH_LEVEL) interrupt_lock().unlock();
    t.irql = to;
}

}  // namespace nthost

using namespace nthost;

extern "C" KIRQL KeGetCurrentIrql(void) { return this_thread().irql; }

extern "C" void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    ThreadRec &t = this_thread();
    // Stored before the check, so the caller has a valid level to go back to even when the raise
    // is refused.
    if (oldIrql) *oldIrql = t.irql;
    if (newIrql < t.irql || newIrql > HIGH_LEVEL) {
        char text[80];
        std::snprintf(text, sizeof text, "driver fault: KeRaiseIrql from %u to %u", t.irql, newIrql);
        log_error("nthost", text);
        return;
    }
    set_irql(newIrql);
}

extern "C" void KeLowerIrql(KIRQL newIrql) {
    ThreadRec &t = this_thread();
    if (newIrql > t.irql) {
        char text[80];
        std::snprintf(text, sizeof text, "driver fault: KeLowerIrql from %u to %u", t.irql, newIrql);
        log_error("nthost", text);
        return;
    }
    set_irql(newIrql);
}

extern "C" void KeInitializeSpinLock(PKSPIN_LOCK lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

// The exchange returns the old value: 0 means this thread now has the lock. A thread that already
// holds it would spin forever.
extern "C" void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE)) std::this_thread::yield();
}

extern "C" void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

extern "C" void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    KIRQL old = this_thread().irql;
    if (old < DISPATCH_LEVEL) set_irql(DISPATCH_LEVEL);
    KeAcquireSpinLockAtDpcLevel(lock);
    if (oldIrql) *oldIrql = old;
}

extern "C" void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    // The lock is freed before the level drops, so it is never held below the level it was taken
    // at. A newIrql at or above the current level changes nothing.
    KeReleaseSpinLockFromDpcLevel(lock);
    if (newIrql < this_thread().irql) set_irql(newIrql);
}
