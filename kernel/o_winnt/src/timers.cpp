// One-shot timers: 100 kernel timers with their DPCs; an entry is armed
// while its procedure is set.
#include <atomic>

#include "os_internal.h"

namespace pil_os {
namespace {

constexpr int kTimers = 100;

struct TimerEntry {
    KTIMER timer;
    KDPC dpc;
    std::atomic<pil_timer_proc> proc{nullptr};  // null: free
    std::atomic<void *> argument{nullptr};
};
TimerEntry timers[kTimers];

// Mend: the procedure is taken out of the entry before it runs, so a
// reset that comes first keeps it from running and one that comes after
// finds the entry free (a procedure read before a reset could run after
// it).
void timer_dpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto *e = static_cast<TimerEntry *>(context);
    if (pil_timer_proc proc = e->proc.exchange(nullptr)) proc(e->argument.load());
}

}  // namespace

void init_timers() {
    for (TimerEntry &e : timers) {
        KeInitializeTimer(&e.timer);
        KeInitializeDpc(&e.dpc, timer_dpc, &e);
    }
}

}  // namespace pil_os

int pil_attime_set(uint32_t ms, pil_timer_proc proc, void *argument) {
    using namespace pil_os;
    if (!proc) return -1;
    for (int i = 0; i < kTimers; ++i) {
        TimerEntry &e = timers[i];
        pil_timer_proc expected = nullptr;
        if (!e.proc.compare_exchange_strong(expected, proc)) continue;
        e.argument.store(argument);
        LARGE_INTEGER due;
        due.QuadPart = -LONGLONG(ms) * 10000;
        KeSetTimer(&e.timer, due, &e.dpc);
        return i;
    }
    pil_log << char(0) << "Out of timeout table entries" << '\n';
    return -1;
}

void pil_attime_reset(int index) {
    using namespace pil_os;
    if (index < 0 || index >= kTimers) return;
    TimerEntry &e = timers[index];
    if (!e.proc.load()) return;
    // Mend: disarmed before the entry is freed, so no one else's timer in
    // it is cancelled; a timer that fired already has its DPC queued, which
    // is taken off the queue so it cannot run the entry's next procedure.
    KeCancelTimer(&e.timer);
    KeRemoveQueueDpc(&e.dpc);
    e.proc.store(nullptr);
}
