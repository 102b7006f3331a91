// DPCs and one-shot timers: one thread runs the DPCs in order at
// DISPATCH_LEVEL and queues the DPCs of timers that are due.
#include <deque>
#include <set>
#include <thread>

#include "irql.h"
#include "winhost/clock_wait.h"

namespace nthost {

namespace {

// Runs queued DPCs one at a time on a worker thread and turns due timers into queued DPCs. The
// queue and the armed set hold bare pointers, so a DPC or timer must stay in memory while it is in
// them. Past initialisation, their Inserted and Armed marks change together with these containers,
// under dpc_mutex. Inserting a DPC or setting a timer wakes the worker, which lets the mutex go
// while a routine runs.
std::mutex dpc_mutex;
std::condition_variable dpc_cond;
std::deque<PKDPC> queue;
std::set<PKTIMER> armed;
bool stopping = false;
constexpr int kDrainedAtStop = 10000;
std::thread worker;

// Under dpc_mutex.
bool insert_locked(PKDPC dpc, PVOID a1, PVOID a2) {
    // A DPC already waiting keeps its place and its first arguments.
    if (dpc->Inserted) return false;
    dpc->Inserted = TRUE;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    queue.push_back(dpc);
    dpc_cond.notify_all();
    return true;
}

// Under dpc_mutex: queues the DPCs of the timers that are due; the time
// of the next one (UINT64_MAX: none).
uint64_t queue_due_timers_locked(uint64_t now) {
    uint64_t next = UINT64_MAX;
    for (auto it = armed.begin(); it != armed.end();) {
        PKTIMER t = *it;
        // With now at 100 and timers due at 90 and 130, the first is disarmed and its DPC queued,
        // and 130 is returned.
        if (t->DueMs <= now) {
            t->Armed = FALSE;
            it = armed.erase(it);
            if (t->Dpc) insert_locked(t->Dpc, nullptr, nullptr);
        } else {
            next = std::min<uint64_t>(next, t->DueMs);
            ++it;
        }
    }
    return next;
}

void run() {
    set_irql(DISPATCH_LEVEL);
    std::unique_lock lock(dpc_mutex);
    // Stopping, the DPCs already queued still run (a bounded number, so one
    // that queues itself again cannot hold the stop off); timers no longer.
    int left = kDrainedAtStop;
    for (;;) {
        // The count goes down only once stopping is set and DPCs remain.
        if (stopping && (queue.empty() || left-- <= 0)) break;
        if (!stopping) {
            uint64_t now = host_ms();
            uint64_t next = queue_due_timers_locked(now);
            if (queue.empty()) {
                // Timers due by now have left the set, so next is above now and the difference
                // can't wrap. A longer wait is cut to the limit and worked out again on the next
                // round.
                DWORD ms =
                    next == UINT64_MAX ? INFINITE : static_cast<DWORD>(std::min<uint64_t>(next - now, 0x7FFFFFFF));
                kdh::wait_ms(dpc_cond, lock, ms);
                continue;
            }
        }
        PKDPC dpc = queue.front();
        queue.pop_front();
        // Cleared before the call so that the routine can queue its own DPC again. The fields are
        // copied first, since after the unlock another insertion may overwrite the arguments.
        dpc->Inserted = FALSE;
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
        lock.unlock();
        guarded_code(reinterpret_cast<const void *>(routine), "a DPC", [&] { routine(dpc, context, a1, a2); });
        // A routine that leaves its level raised is put back.
        if (this_thread().irql != DISPATCH_LEVEL) set_irql(DISPATCH_LEVEL);
        lock.lock();
    }
}

}  // namespace

void start_dpc_thread() {
    // The new thread waits for this mutex before its first look at the state.
    std::lock_guard lock(dpc_mutex);
    stopping = false;
    worker = std::thread(run);
}

void stop_dpc_thread() {
    {
        std::lock_guard lock(dpc_mutex);
        stopping = true;
        dpc_cond.notify_all();
    }
    // Joined without the mutex, which the worker needs to finish; a DPC routine calling this would
    // wait for itself.
    if (worker.joinable()) worker.join();
    std::lock_guard lock(dpc_mutex);
    // Clears the marks of what never ran, or these objects would be refused after a restart.
    for (PKDPC d : queue) d->Inserted = FALSE;
    queue.clear();
    for (PKTIMER t : armed) t->Armed = FALSE;
    armed.clear();
}

}  // namespace nthost

using namespace nthost;

extern "C" void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
    dpc->Inserted = FALSE;
    dpc->HostPrivate = nullptr;
}

extern "C" BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID argument1, PVOID argument2) {
    kh_init();
    std::lock_guard lock(dpc_mutex);
    return insert_locked(dpc, argument1, argument2);
}

// FALSE also when the routine has already started: its mark is cleared by then, and this does not
// wait for it to end.
extern "C" BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
    std::lock_guard lock(dpc_mutex);
    if (!dpc->Inserted) return FALSE;
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (*it == dpc) {
            queue.erase(it);
            break;
        }
    dpc->Inserted = FALSE;
    return TRUE;
}

extern "C" void KeInitializeTimer(PKTIMER timer) {
    timer->HostPrivate = nullptr;
    timer->DueMs = 0;
    timer->Dpc = nullptr;
    timer->Armed = FALSE;
}

extern "C" BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    kh_init();
    uint64_t due = host_ms() + interval_ms(dueTime.QuadPart);
    std::lock_guard lock(dpc_mutex);
    BOOLEAN was = timer->Armed;
    timer->DueMs = due;
    timer->Dpc = dpc;
    timer->Armed = TRUE;
    // Setting an armed timer again only moves its time, as the set holds it once. The wake-up
    // makes the worker shorten a wait based on a later time.
    armed.insert(timer);
    dpc_cond.notify_all();
    return was;
}

// Stops only the timer: a DPC it has already queued still runs.
extern "C" BOOLEAN KeCancelTimer(PKTIMER timer) {
    std::lock_guard lock(dpc_mutex);
    BOOLEAN was = timer->Armed;
    timer->Armed = FALSE;
    armed.erase(timer);
    return was;
}
