// The event pump: the backplane's interrupts, signals and trigger pulses
// into the event blocks of the sessions that enabled them.
#include <atomic>
#include <vector>

#include "bus_requests.h"
#include "embvxi/busward_records.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace busward {
namespace {

constexpr DWORD kBusyMs = 2, kIdleMs = 20, kStopWaitMs = 5000;
constexpr int kSignalsPerLook = 16;
constexpr uint32_t kSlotBits[BUS_EVENT_SLOTS] = BUS_EVENT_SLOT_BITS;

struct Pump {
    Controller *controller;
    BusState *state;
    KMUTEX *mutex;
    void (*deliver)(uint32_t);
    std::atomic<bool> stop{false};
    uint32_t counts[10] = {};
    bool counted = false;
};

Pump *pump = nullptr;
HANDLE thread = nullptr;

int slot_of(uint32_t bit) {
    for (int i = 0; i < BUS_EVENT_SLOTS; ++i)
        if (kSlotBits[i] == bit) return i;
    return -1;
}

struct Event {
    uint32_t bit, value;
};

// The mutex is held just for this read, so the bus calls of look run without it and do not hold up
// requests.
uint32_t wanted(Pump &p) {
    KeWaitForSingleObject(p.mutex, Executive, KernelMode, FALSE, nullptr);
    const uint32_t bits = p.state->wanted_events();
    KeReleaseMutex(p.mutex, FALSE);
    return bits;
}

// One look at the backplane: the events that some session wants.  Trigger
// pulses seen while nobody wanted them are forgotten.
std::vector<Event> look(Pump &p, uint32_t bits) {
    std::vector<Event> out;
    kdsim::VxiClient &bus = p.controller->bus();
    uint8_t irq = 0;
    uint32_t counts[10];
    // A failed poll leaves counts and counted as they were, so a pulse during it still shows as a
    // difference at the next good look.
    if (bus.events(irq, counts) != 0) return out;
    // The controller's own interrupt is for another handler.
    const uint32_t own = p.controller->settings.asserted;
    for (int line = 1; line <= 7; ++line) {
        const uint32_t bit = 1u << line;
        uint16_t sid = 0;
        // Spurious (nothing answers the acknowledge): no event.
        if ((irq & (1u << (line - 1))) && (bits & bit) && bit != own && bus.iack(line, sid) == 0)
            out.push_back({bit, sid});
    }
    // At most 16 signals are taken a look, so a long queue cannot keep the triggers and the
    // delivery waiting.
    for (int i = 0; i < kSignalsPerLook && (bits & BUS_EVENT_SIGNAL); ++i) {
        uint16_t sid = 0;
        bool got = false;
        if (bus.take_signal(sid, got) != 0 || !got) break;
        out.push_back({BUS_EVENT_SIGNAL, sid});
    }
    // While counted is false the counts only become the baseline. After that a change from 5 to 8
    // gives one event, not three.
    for (int i = 0; i < 10; ++i) {
        const uint32_t bit = i < 8 ? BUS_EVENT_TTL0 << i : BUS_EVENT_ECL0 << (i - 8);
        if (p.counted && counts[i] != p.counts[i] && (bits & bit)) out.push_back({bit, 0});
        p.counts[i] = counts[i];
    }
    p.counted = true;
    return out;
}

DWORD run(LPVOID) {
    Pump &p = *pump;
    while (!p.stop) {
        const uint32_t bits = wanted(p);
        Sleep(bits ? kBusyMs : kIdleMs);
        if (p.stop) break;
        if (!bits) {
            p.counted = false;  // pulses while nobody listens are not events
            continue;
        }
        const std::vector<Event> events = look(p, bits);
        if (events.empty()) continue;
        // All events are posted before the first delivery, and deliver runs with the mutex held,
        // once for each pid entry, repeats included.
        KeWaitForSingleObject(p.mutex, Executive, KernelMode, FALSE, nullptr);
        std::vector<uint32_t> pids;
        for (const Event &e : events)
            for (uint32_t pid : p.state->post_to_enabled(e.bit, static_cast<uint32_t>(slot_of(e.bit)), e.value))
                pids.push_back(pid);
        for (uint32_t pid : pids) p.deliver(pid);
        KeReleaseMutex(p.mutex, FALSE);
    }
    return 0;
}

}  // namespace

void start_event_pump(Controller *c, BusState *state, KMUTEX *mutex, void (*deliver)(uint32_t pid)) {
    // run reads the global pump as soon as it starts, so it must be set before the thread exists.
    pump = new Pump{c, state, mutex, deliver};
    thread = CreateThread(nullptr, 0, run, nullptr, 0, nullptr);
}

void stop_event_pump() {
    if (!pump) return;
    pump->stop = true;
    if (thread) {
        WaitForSingleObject(thread, kStopWaitMs);
        CloseHandle(thread);
    }
    thread = nullptr;
    delete pump;
    pump = nullptr;
}

}  // namespace busward
