// The bus event thread and deliver_bus_events.
#include <vector>

#include "bus_library.h"
#include "winhost/access.h"
#include "winhost/device.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace vxibus {
namespace {

constexpr uint32_t kSlotBits[kSlots] = BUS_EVENT_SLOT_BITS;

constexpr DWORD kThreadStack = 65536;
constexpr DWORD kEndWaitMs = 100;
// After the 100 ms a thread still in its request is cancelled and given
// this long to go.
constexpr DWORD kCancelWaitMs = 1000;

struct HandlerCall {
    QBX_EVENT_HANDLER handler;
    BusSession *session;
    uint32_t bit, value;
};

// The handle request 45 goes out with: the registering session's while it
// is open, else the newest open session's (0 when none is left).
uint32_t registration_handle(uint32_t current) {
    Library &l = library();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    for (BusSession *s = l.sessions; s; s = s->next)
        if (s->driver_handle == current) return current;
    return l.sessions ? l.sessions->driver_handle : 0;
}

// Registers and delivers until the driver's argument 0 (exit code 0), a
// refused or failed registration (its status) or the end of the sessions.
DWORD run_event_thread(EventThread &thread) {
    uint32_t handle = 0;
    {
        std::lock_guard<std::recursive_mutex> g(library().lock);
        handle = library().sessions ? library().sessions->driver_handle : 0;
    }
    while (!thread.stopping) {
        // Mend: deliveries go on while any session of the process is open,
        // whichever one registered.
        handle = registration_handle(handle);
        if (!handle) return 0;
        busward_register_record r{handle, 0, 0, 0, 0};
        const int16_t s = device_call(thread.device, BUSWARD_REGISTER_DELIVERY, &r, sizeof r);
        if (s != QBX_SUCCESS) return static_cast<uint16_t>(s);
        if (!deliver_bus_events(r.argument, thread)) return 0;
    }
    return 0;
}

DWORD bus_event_thread(LPVOID param) {
    auto *held = static_cast<std::shared_ptr<EventThread> *>(param);
    std::shared_ptr<EventThread> thread = *held;
    delete held;
    const DWORD code = run_event_thread(*thread);
    thread->exit_code = static_cast<int>(code);
    return code;
}

uint32_t read_block(const uint8_t *block, uint32_t offset) {
    return kdh_access_read(reinterpret_cast<uintptr_t>(block + offset), 32);
}

}  // namespace

int slot_of_bit(uint32_t bit) {
    for (int i = 0; bit && i < kSlots; ++i)
        if (kSlotBits[i] == bit) return i;
    return -1;
}

uint32_t bit_of_slot(int slot) { return slot >= 0 && slot < kSlots ? kSlotBits[slot] : 0; }

bool deliver_bus_events(uint32_t argument, EventThread &thread) {
    if (argument == 0) return false;
    Library &l = library();
    // The process lock, unless the thread's end is asked for meanwhile (the
    // caller that asks holds the lock while it waits for this thread).
    while (!l.lock.try_lock()) {
        if (thread.stopping) return false;
        Sleep(1);
    }
    std::vector<HandlerCall> calls;
    uint32_t delivered = 0, handle = 0;
    for (BusSession *s = l.sessions; s && l.event_area; s = s->next) {
        uint8_t *block = l.event_area + BUS_EVENT_BLOCK * s->driver_handle;
        const uint32_t pending = read_block(block, BUS_EVENT_PENDING);
        if (!pending) continue;
        s->pending |= pending;
        for (int i = 0; i < kSlots; ++i) {
            if (!(kSlotBits[i] & pending)) continue;
            s->values[i] = read_block(block, BUS_EVENT_VALUES + 4 * i);
            if (s->handlers[i]) calls.push_back({s->handlers[i], s, kSlotBits[i], s->values[i]});
        }
        kdh_access_write(reinterpret_cast<uintptr_t>(block + BUS_EVENT_PENDING), 32, 0);
        delivered |= pending;
        handle = s->driver_handle;
    }
    l.lock.unlock();
    // Safe form: handlers run on this thread's own stack; the stack top set
    // with a handler is kept as data only.
    for (const HandlerCall &c : calls) c.handler(c.session, c.bit, c.value);
    uint32_t value = delivered;
    busward_value_record end{handle, value, 0};
    device_call(thread.device, BUSWARD_END_OF_DELIVERY, &end, sizeof end);
    return true;
}

int16_t start_event_delivery(uint32_t driver_handle) {
    Library &l = library();
    uint32_t on = 1;
    int16_t s = send_value_request(BUSWARD_EVENT_DELIVERY, driver_handle, &on);
    if (s != QBX_SUCCESS) return s;
    uint32_t view = 0;
    s = send_value_request(BUSWARD_GET_EVENT_AREA, driver_handle, &view);
    if (s != QBX_SUCCESS) return s;
    l.event_area = static_cast<uint8_t *>(kdh_device_view(l.device, view));
    if (!l.event_area) return QBX_OUT_OF_RSRCS;
    auto thread = std::make_shared<EventThread>();
    thread->device = l.device;
    auto *arg = new std::shared_ptr<EventThread>(thread);
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, kThreadStack, bus_event_thread, arg, CREATE_SUSPENDED, &id);
    if (!h) {
        delete arg;
        return QBX_OUT_OF_RSRCS;
    }
    thread->id = id;
    SetThreadPriority(h, THREAD_PRIORITY_HIGHEST);
    l.event_thread = h;
    l.event = thread;
    ResumeThread(h);
    return QBX_SUCCESS;
}

void end_event_thread() {
    Library &l = library();
    if (!l.event_thread) return;
    l.event->stopping = true;
    // A handler that closes the last session runs on the thread itself: it
    // ends when the handler returns.
    if (GetCurrentThreadId() != l.event->id && WaitForSingleObject(l.event_thread, kEndWaitMs) != WAIT_OBJECT_0) {
        CancelIo(l.device);
        WaitForSingleObject(l.event_thread, kCancelWaitMs);
    }
    CloseHandle(l.event_thread);
    l.event_thread = nullptr;
    l.event.reset();
}

}  // namespace vxibus
