// Interrupt objects and the interrupt thread: a raised vector's service
// routines run there at their level, under the interrupt lock.
#include <algorithm>
#include <deque>
#include <shared_mutex>
#include <thread>

#include "irql.h"
#include "pc.h"
#include "winhost/clock_wait.h"

namespace nthost {

namespace {

// The simulated PC's interrupt lines (0 is the system timer's).
constexpr ULONG kFirstVector = 1, kLastVector = 255;

std::mutex intr_mutex;
std::condition_variable intr_cond;
std::vector<PKINTERRUPT> connected;
std::deque<ULONG> raised;
bool stopping = false;
std::thread worker;
void (*held_off_hook)(ULONG) = nullptr;

// Held shared around every call of the controller, so that replacing it
// waits until no call is in progress.
std::shared_mutex controller_mutex;
kh_interrupt_controller controller;
bool have_controller = false;

// Tells the controller that the vector's service routines ran.
void end_of_interrupt(ULONG vector, bool claimed) {
    std::shared_lock lock(controller_mutex);
    if (have_controller) controller.end_of_interrupt(controller.context, vector, claimed ? TRUE : FALSE);
}

void service(ULONG vector) {
    std::vector<PKINTERRUPT> routines;
    {
        std::lock_guard lock(intr_mutex);
        for (PKINTERRUPT i : connected)
            if (i->Vector == vector) routines.push_back(i);
    }
    bool claimed = false;
    if (!routines.empty()) {
        if (!interrupt_lock().try_lock()) {
            if (auto hook = __atomic_load_n(&held_off_hook, __ATOMIC_ACQUIRE)) hook(vector);
            interrupt_lock().lock();
        }
        ThreadRec &t = this_thread();
        for (PKINTERRUPT i : routines) {
            t.irql = std::max<KIRQL>(i->SynchronizeIrql, DISPATCH_LEVEL + 1);
            guarded_code(reinterpret_cast<const void *>(i->ServiceRoutine), "a service routine", [&] {
                if (i->ServiceRoutine(i, i->ServiceContext)) claimed = true;
            });
        }
        t.irql = PASSIVE_LEVEL;
        interrupt_lock().unlock();
    }
    end_of_interrupt(vector, claimed);
}

void run() {
    std::unique_lock lock(intr_mutex);
    while (!stopping) {
        if (raised.empty()) {
            intr_cond.wait(lock);
            continue;
        }
        ULONG v = raised.front();
        raised.pop_front();
        lock.unlock();
        service(v);
        lock.lock();
    }
}

}  // namespace

void start_interrupt_thread() {
    std::lock_guard lock(intr_mutex);
    stopping = false;
    worker = std::thread(run);
}

void stop_interrupt_thread() {
    {
        std::lock_guard lock(intr_mutex);
        stopping = true;
        intr_cond.notify_all();
    }
    if (worker.joinable()) worker.join();
    // The connections go with the kernel: the drivers whose routines they
    // name are forgotten next (a driver connects for its life and never
    // disconnects).
    std::vector<PKINTERRUPT> left;
    {
        std::lock_guard lock(intr_mutex);
        raised.clear();
        left.swap(connected);
    }
    for (PKINTERRUPT i : left) delete i;
    // The deliveries not made are dropped; the controller forgets them.
    std::shared_lock lock(controller_mutex);
    if (have_controller) controller.reset(controller.context);
}

}  // namespace nthost

using namespace nthost;

extern "C" NTSTATUS IoConnectInterrupt(PKINTERRUPT *interrupt, PKSERVICE_ROUTINE routine, PVOID context, PKSPIN_LOCK,
                                       ULONG vector, KIRQL irql, KIRQL synchronizeIrql, KINTERRUPT_MODE,
                                       BOOLEAN shareVector, ULONG, BOOLEAN) {
    if (!interrupt || !routine || vector < kFirstVector || vector > kLastVector || synchronizeIrql < irql)
        return STATUS_INVALID_PARAMETER;
    if (fault_due(Fault::ConnectInterrupt)) return STATUS_INSUFFICIENT_RESOURCES;
    kh_init();
    std::lock_guard lock(intr_mutex);
    for (PKINTERRUPT i : connected)
        if (i->Vector == vector && (!shareVector || !i->HostPrivate)) return STATUS_INVALID_PARAMETER;
    auto *i = new (std::nothrow) KINTERRUPT{};
    if (!i) return STATUS_INSUFFICIENT_RESOURCES;
    i->ServiceRoutine = routine;
    i->ServiceContext = context;
    i->SynchronizeIrql = synchronizeIrql;
    i->Vector = vector;
    i->HostPrivate = shareVector ? i : nullptr;  // marks a shared connection
    connected.push_back(i);
    *interrupt = i;
    return STATUS_SUCCESS;
}

extern "C" void IoDisconnectInterrupt(PKINTERRUPT interrupt) {
    if (!interrupt) return;
    {
        std::lock_guard lock(intr_mutex);
        auto it = std::find(connected.begin(), connected.end(), interrupt);
        if (it == connected.end()) return;
        connected.erase(it);
    }
    // A service routine running now ends before the object goes (a caller
    // above DISPATCH_LEVEL holds the lock already).
    if (this_thread().irql > DISPATCH_LEVEL) {
        delete interrupt;
        return;
    }
    std::lock_guard held(interrupt_lock());
    delete interrupt;
}

extern "C" BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    KIRQL old;
    KIRQL level = interrupt ? std::max<KIRQL>(interrupt->SynchronizeIrql, DISPATCH_LEVEL + 1) : HIGH_LEVEL;
    KIRQL current = KeGetCurrentIrql();
    if (level < current) level = current;
    KeRaiseIrql(level, &old);
    BOOLEAN r = routine(context);
    KeLowerIrql(old);
    return r;
}

extern "C" void kh_raise_interrupt(ULONG vector) {
    kh_init();
    std::lock_guard lock(intr_mutex);
    raised.push_back(vector);
    intr_cond.notify_all();
}

extern "C" void kh_set_interrupt_hook(void (*hook)(ULONG vector)) {
    __atomic_store_n(&held_off_hook, hook, __ATOMIC_RELEASE);
}

extern "C" BOOLEAN kh_set_interrupt_controller(const kh_interrupt_controller *c) {
    if (c && (!c->end_of_interrupt || !c->reset)) return FALSE;
    std::unique_lock lock(controller_mutex);
    have_controller = c != nullptr;
    controller = c ? *c : kh_interrupt_controller{};
    return TRUE;
}
