// One-shot timers: 100 kernel timers with their DPCs; an entry is free,
// armed, or taken while its procedure runs.
#include "os_internal.h"

namespace pil_os {
namespace {

constexpr int kTimers = 100;

enum class TimerState { Free, Armed, Firing };

struct TimerEntry {
    KTIMER timer;
    KDPC dpc;
    TimerState state = TimerState::Free;  // under timer_lock
    pil_timer_proc proc = nullptr;
    void *argument = nullptr;
};
TimerEntry timers[kTimers];
// Arming, firing and resetting change an entry's state under this lock;
// the procedure runs outside it.
KSPIN_LOCK timer_lock;

// Mend: the procedure is taken out of the entry before it runs, so a
// reset that comes first keeps it from running.  The entry stays taken
// while the procedure runs, so a reset that comes then changes nothing and
// no other timer can be given the same index before the procedure is done
// (its owner's reset would otherwise cancel someone else's timer).
void timer_dpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto *e = static_cast<TimerEntry *>(context);
    KIRQL old;
    KeAcquireSpinLock(&timer_lock, &old);
    if (e->state != TimerState::Armed) {
        KeReleaseSpinLock(&timer_lock, old);
        return;
    }
    e->state = TimerState::Firing;
    pil_timer_proc proc = e->proc;
    void *argument = e->argument;
    KeReleaseSpinLock(&timer_lock, old);
    proc(argument);
    KeAcquireSpinLock(&timer_lock, &old);
    e->state = TimerState::Free;
    KeReleaseSpinLock(&timer_lock, old);
}

}  // namespace

void init_timers() {
    KeInitializeSpinLock(&timer_lock);
    for (TimerEntry &e : timers) {
        KeInitializeTimer(&e.timer);
        KeInitializeDpc(&e.dpc, timer_dpc, &e);
    }
}

}  // namespace pil_os

int pil_attime_set(uint32_t ms, pil_timer_proc proc, void *argument) {
    using namespace pil_os;
    if (!proc) return -1;
    KIRQL old;
    KeAcquireSpinLock(&timer_lock, &old);
    for (int i = 0; i < kTimers; ++i) {
        TimerEntry &e = timers[i];
        if (e.state != TimerState::Free) continue;
        e.state = TimerState::Armed;
        e.proc = proc;
        e.argument = argument;
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG(ms) * 10000;
        KeSetTimer(&e.timer, due, &e.dpc);
        KeReleaseSpinLock(&timer_lock, old);
        return i;
    }
    KeReleaseSpinLock(&timer_lock, old);
    pil_log << char(0) << "Out of timeout table entries" << '\n';
    return -1;
}

void pil_attime_reset(int index) {
    using namespace pil_os;
    if (index < 0 || index >= kTimers) return;
    TimerEntry &e = timers[index];
    KIRQL old;
    KeAcquireSpinLock(&timer_lock, &old);
    if (e.state == TimerState::Armed) {
        // Mend: disarmed before the entry is freed, so no one else's timer
        // in it is cancelled; a timer that fired already has its DPC
        // queued, which is taken off the queue so it cannot run the
        // entry's next procedure.
        KeCancelTimer(&e.timer);
        KeRemoveQueueDpc(&e.dpc);
        e.state = TimerState::Free;
    }
    KeReleaseSpinLock(&timer_lock, old);
}
