// Busward's device, its dispatch and one handler per request.
#include "busward_driver.h"

#include <cstring>
#include <memory>

#include "bus_requests.h"
#include "bus_state.h"
#include "controller.h"
#include "embvxi/busward_records.h"
#include "vxibus.h"

namespace busward {
namespace {

// Held by dispatch around every request and shared with the event pump, so the request handlers
// below never run side by side. The cancel routine does not take it.
KMUTEX driver_mutex;
BusState *state = nullptr;
Controller *controller = nullptr;

constexpr char16_t kDeviceName[] = u"\\Device\\BUSWARD";
constexpr char16_t kLinkName[] = u"\\DosDevices\\BUSWARD";

// The record sizes of the codes answered.
uint32_t record_size(ULONG code) {
    // The result serves three ends: 0 makes control reject the code, the size is the least length
    // of both buffers, and it marks where the status word sits and the travelling data begins.
    switch (code) {
    case BUSWARD_CLOSE_SESSION:
    case BUSWARD_INIT_BUS:
    case BUSWARD_LOCK:
    case BUSWARD_UNLOCK: return sizeof(busward_status_record);
    case BUSWARD_GET_EVENT_AREA:
    case BUSWARD_EVENT_DELIVERY:
    case BUSWARD_END_OF_DELIVERY: return sizeof(busward_value_record);
    case BUSWARD_OPEN_SESSION: return sizeof(busward_open_record);
    case BUSWARD_REGISTER_DELIVERY: return sizeof(busward_register_record);
    case BUSWARD_ENVIRONMENT: return sizeof(busward_environment_record);
    case BUSWARD_WATCHDOG: return sizeof(busward_watchdog_record);
    case BUSWARD_TEST_CONTROL: return sizeof(busward_test_record);
    case BUSWARD_WS_RECEIVE: return sizeof(busward_ws_receive_record);
    case BUSWARD_WS_RESPONSE:
    case BUSWARD_WS_COMMAND: return sizeof(busward_ws_word_record);
    case BUSWARD_WS_SEND: return sizeof(busward_ws_send_record);
    case BUSWARD_COPY:
    case BUSWARD_POP:
    case BUSWARD_PUSH: return sizeof(busward_move_record);
    case BUSWARD_GET_BUS_ATTRIBUTES:
    case BUSWARD_SET_BUS_ATTRIBUTES: return sizeof(busward_bus_attributes_record);
    case BUSWARD_GET_MISC:
    case BUSWARD_SET_MISC: return sizeof(busward_value_record);
    case BUSWARD_GET_SLAVE: return sizeof(busward_slave_read_record);
    case BUSWARD_SET_SLAVE: return sizeof(busward_slave_write_record);
    case BUSWARD_GET_ULA:
    case BUSWARD_SET_ULA: return sizeof(busward_ula_record);
    case BUSWARD_INPUT_BYTE:
    case BUSWARD_OUTPUT_BYTE: return sizeof(busward_port_byte_record);
    case BUSWARD_INPUT_WORD:
    case BUSWARD_OUTPUT_WORD: return sizeof(busward_port_word_record);
    case BUSWARD_MAP_SHARED:
    case BUSWARD_RELEASE_SHARED:
    case BUSWARD_MAP_CONTROLLER:
    case BUSWARD_RELEASE_CONTROLLER: return sizeof(busward_memory_record);
    case BUSWARD_MAP_BUS:
    case BUSWARD_RELEASE_BUS: return sizeof(busward_map_record);
    case BUSWARD_VALIDATE_WINDOW: return sizeof(busward_validate_record);
    default: return signal_record_size(code);
    }
}

// Where a request's record comes in and goes out, by the code's method.
const void *record_in(PIRP irp) {
    // The low two bits of a control code are its transfer method. With METHOD_NEITHER the input
    // stays at the caller's own address; the other methods bring it in the system buffer.
    const auto &p = irp->Stack.Parameters.DeviceIoControl;
    return (p.IoControlCode & 3) == METHOD_NEITHER ? p.Type3InputBuffer : irp->AssociatedIrp.SystemBuffer;
}
void *record_out(PIRP irp) {
    // With METHOD_BUFFERED this is the same buffer as record_in gives, so the input must be copied
    // out before any result is written.
    return (irp->Stack.Parameters.DeviceIoControl.IoControlCode & 3) == METHOD_BUFFERED
               ? irp->AssociatedIrp.SystemBuffer
               : irp->UserBuffer;
}

// The status word is the last two bytes of a record, whatever its type: for a size of 12 it goes
// to bytes 10 and 11.
void set_status(uint8_t *record, uint32_t size, int16_t status) {
    const auto s = static_cast<uint16_t>(status);
    std::memcpy(record + size - 2, &s, 2);
}

uint32_t handle_of(const uint8_t *record) {
    uint32_t h;
    std::memcpy(&h, record, 4);
    return h;
}

uint32_t current_pid() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId())); }

void complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Completes a waiting request 45 with its delivery argument, unless a
// cancel has taken it already.
void answer_registration(const BusState::Completion &c) {
    // IoSetCancelRoutine swaps the routine in one step. A null result means a cancel has already
    // claimed the request and cancel_registration will complete it, so completing it here too
    // would end it twice.
    if (!c.irp || !IoSetCancelRoutine(c.irp, nullptr)) return;
    busward_register_record r;
    std::memcpy(&r, record_in(c.irp), sizeof r);
    r.argument = c.argument;
    r.status = QBX_SUCCESS;
    std::memcpy(record_out(c.irp), &r, sizeof r);
    complete(c.irp, STATUS_SUCCESS, sizeof r);
}

// Entered with the system's cancel spin lock held, which is released at the IRQL saved in the
// request. The request is completed whether or not drop_waiting finds it: notify may have taken it
// out just before, in which case answer_registration steps back.
void cancel_registration(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    state->drop_waiting(irp);
    complete(irp, STATUS_CANCELLED, 0);
}

// Request 45: answered at once with a kept notice, else left pending.
NTSTATUS register_delivery(PIRP irp, uint32_t pid, uint8_t *record) {
    if (!state->is_open(pid, handle_of(record))) {
        set_status(record, sizeof(busward_register_record), QBX_INV_SESSION);
        return STATUS_SUCCESS;
    }
    // From here the request counts as pending even when it is answered at once below, so the
    // function must return STATUS_PENDING.
    IoMarkIrpPending(irp);
    // Set before take_notice makes the request findable: answer_registration completes only a
    // request whose routine it can clear, so without one the notice would be lost.
    IoSetCancelRoutine(irp, cancel_registration);
    bool answered = false;
    uint32_t argument = 0;
    BusState::Completion replaced = state->take_notice(pid, irp, answered, argument);
    answer_registration(replaced);
    if (answered) {
        answer_registration({irp, argument});
    } else if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        state->drop_waiting(irp);  // cancelled before its routine was set
        complete(irp, STATUS_CANCELLED, 0);
    }
    return STATUS_PENDING;
}

// Applies the process's first fault to a request of code: true when the
// call is to fail; a refusal or a partial round sets *status (and *cap).
bool take_fault(Process &p, ULONG code, uint16_t *status, uint32_t *cap) {
    // Test control is exempt, so a test can still change its faults while one is in force.
    if (p.faults.empty() || code == BUSWARD_TEST_CONTROL) return false;
    Fault &f = p.faults.front();
    // Only the front fault is looked at. Its code 0 matches any request; a front fault for another
    // code holds back those queued behind it.
    if (!f.count || (f.code && f.code != code)) return false;
    const Fault taken = f;
    if (--f.count == 0) p.faults.pop_front();
    if (taken.op == BUSWARD_TEST_FAIL_CALL || taken.op == BUSWARD_TEST_THEN_FAIL) return true;
    *status = taken.status;
    if (taken.op == BUSWARD_TEST_PARTIAL) *cap = taken.cap;
    return false;
}

int16_t test_control(uint32_t pid, busward_test_record &t) {
    Process &p = state->process(pid);
    switch (t.op) {
    case BUSWARD_TEST_FAIL_CALL:
    case BUSWARD_TEST_REFUSE:
        // These two ops replace the queue, so a count of 0 just clears it, while the next two add
        // to its end. A partial fault with count 1 and then a then-fail with count 1 let one
        // matching request move up to its cap and make the next one fail.
        p.faults.clear();
        if (t.count) p.faults.push_back({t.op, t.code, t.count, t.fault_status, 0});
        return QBX_SUCCESS;
    case BUSWARD_TEST_PARTIAL:
    case BUSWARD_TEST_THEN_FAIL:
        if (t.count) p.faults.push_back({t.op, t.code, t.count, t.fault_status, t.value});
        return QBX_SUCCESS;
    case BUSWARD_TEST_PEER_COMMAND:
        controller->settings.peer_commands.push_back(
            {static_cast<uint16_t>(t.bits), static_cast<uint16_t>(t.value), static_cast<uint16_t>(t.slot),
             static_cast<uint16_t>(t.code)});
        return QBX_SUCCESS;
    case BUSWARD_TEST_PEER_RESPONSE: {
        const auto &r = controller->settings.peer_response;
        t.bits = r[0];
        t.value = r[1];
        t.slot = r[2];
        t.code = r[3];
        t.count = controller->settings.peer_error;
        return QBX_SUCCESS;
    }
    case BUSWARD_TEST_POST_EVENT:
        // Tested here because answer handles test control before its own session check. The slot
        // is tested because post_event turns it into an offset without checking it.
        if (!state->is_open(pid, t.handle)) return QBX_INV_SESSION;
        if (t.slot >= BUS_EVENT_SLOTS) return QBX_INV_RANGE;
        state->post_event(pid, t.handle, t.bits, t.slot, t.value);
        if (p.delivery) answer_registration(state->notify(pid, 1));
        return QBX_SUCCESS;
    default: return QBX_INV_RANGE;
    }
}

// Whether a request's bytes travel with it.
bool carries_data(ULONG code) {
    switch (code) {
    case BUSWARD_WS_RECEIVE:
    case BUSWARD_WS_SEND:
    case BUSWARD_COPY:
    case BUSWARD_POP:
    case BUSWARD_PUSH: return true;
    default: return false;
    }
}

// The requests answered at once; the status word of the record.
int16_t answer(ULONG code, uint32_t pid, uint8_t *record, RequestData &data) {
    const uint32_t handle = handle_of(record);
    // The codes in this first switch need no open session: opening has none yet, and the others go
    // by process or by controller.
    switch (code) {
    case BUSWARD_OPEN_SESSION: {
        auto *r = reinterpret_cast<busward_open_record *>(record);
        // Safe form: a session belongs to the process that asks, whatever
        // process id its record names.
        if (r->process_id != pid) return QBX_INV_USAGE;
        const uint32_t h = state->open_handle(pid);
        if (!h) return QBX_OUT_OF_RSRCS;
        r->handle = h;
        return QBX_SUCCESS;
    }
    case BUSWARD_GET_EVENT_AREA: {
        auto *r = reinterpret_cast<busward_value_record *>(record);
        r->value = state->event_area(pid);
        return r->value ? QBX_SUCCESS : QBX_OUT_OF_RSRCS;
    }
    case BUSWARD_EVENT_DELIVERY: {
        const auto *r = reinterpret_cast<const busward_value_record *>(record);
        Process &p = state->process(pid);
        // Switching on forgets a kept notice, so an old end cannot stop the new delivery.
        // Switching off sends 0, which is kept for the next registration if none is waiting.
        p.delivery = r->value != 0;
        if (p.delivery) state->reset_notices(pid);
        else answer_registration(state->notify(pid, 0));
        return QBX_SUCCESS;
    }
    case BUSWARD_END_OF_DELIVERY: return QBX_SUCCESS;
    case BUSWARD_ENVIRONMENT:
        std::memcpy(reinterpret_cast<busward_environment_record *>(record)->environment, controller->environment(),
                    BUS_ENVIRONMENT_SIZE);
        return QBX_SUCCESS;
    case BUSWARD_TEST_CONTROL: return test_control(pid, *reinterpret_cast<busward_test_record *>(record));
    default: break;
    }
    // The rest name one of the process's sessions.
    if (!state->is_open(pid, handle)) return QBX_INV_SESSION;
    switch (code) {
    case BUSWARD_CLOSE_SESSION: state->close_handle(pid, handle); return QBX_SUCCESS;
    case BUSWARD_INIT_BUS: {
        const int16_t s = controller->reset_bus();
        // Only a successful reset frees the bus lock, and release_lock does so only if this
        // process holds it.
        if (s == QBX_SUCCESS) state->release_lock(pid, 0);
        return s;
    }
    case BUSWARD_LOCK: return state->lock(pid, handle);
    case BUSWARD_UNLOCK: return state->unlock(pid, handle);
    case BUSWARD_MAP_BUS:
    case BUSWARD_RELEASE_BUS:
    case BUSWARD_VALIDATE_WINDOW:
    case BUSWARD_MAP_SHARED:
    case BUSWARD_RELEASE_SHARED:
    case BUSWARD_MAP_CONTROLLER:
    case BUSWARD_RELEASE_CONTROLLER: return memory_request(*controller, *state, pid, code, record);
    case BUSWARD_GET_BUS_ATTRIBUTES:
    case BUSWARD_SET_BUS_ATTRIBUTES:
    case BUSWARD_GET_MISC:
    case BUSWARD_SET_MISC:
    case BUSWARD_GET_SLAVE:
    case BUSWARD_SET_SLAVE:
    case BUSWARD_GET_ULA:
    case BUSWARD_SET_ULA:
    case BUSWARD_INPUT_BYTE:
    case BUSWARD_INPUT_WORD:
    case BUSWARD_OUTPUT_BYTE:
    case BUSWARD_OUTPUT_WORD: return settings_request(*controller, code, record);
    case BUSWARD_WS_RECEIVE:
    case BUSWARD_WS_RESPONSE:
    case BUSWARD_WS_SEND:
    case BUSWARD_WS_COMMAND: return ws_request(*controller, code, record, data);
    case BUSWARD_COPY:
    case BUSWARD_POP:
    case BUSWARD_PUSH: return move_request(*controller, code, record, data);
    case BUSWARD_WATCHDOG: {
        uint16_t mask;
        std::memcpy(&mask, controller->environment() + BUS_ENV_WATCHDOG, 2);
        const uint16_t v = reinterpret_cast<const busward_watchdog_record *>(record)->value;
        // Accepts a value with exactly one bit set that is also in the environment's mask. With a
        // mask of 0x0C, 4 passes; 6 fails because 6 & 5 is 4, not 0; 2 fails because it is not in
        // the mask.
        return mask && v && !(v & (v - 1)) && (v & mask) == v ? QBX_SUCCESS : QBX_INV_CFG;
    }
    default:
        return signal_record_size(code) ? signal_request(*controller, *state, pid, code, record)
                                        : static_cast<int16_t>(QBX_INV_SW);
    }
}

NTSTATUS control(PIRP irp) {
    const auto &p = irp->Stack.Parameters.DeviceIoControl;
    const ULONG code = p.IoControlCode;
    const uint32_t size = record_size(code);
    if (!size) return STATUS_INVALID_DEVICE_REQUEST;
    // Both buffers must hold the full record, because the whole record is copied back even where
    // only its status changed.
    if (p.InputBufferLength < size || p.OutputBufferLength < size || !record_in(irp) || !record_out(irp))
        return STATUS_INVALID_PARAMETER;
    // The record fits the largest one, the environment's.
    uint8_t record[sizeof(busward_environment_record)];
    const auto *in = static_cast<const uint8_t *>(record_in(irp));
    // Handlers work on this copy, and the caller's buffer is written once at the end.
    std::memcpy(record, in, size);
    RequestData data;
    if (carries_data(code)) {
        // Taken before anything is written: the buffers may be one.
        data.in.assign(in + size, in + p.InputBufferLength);
        data.out.assign(p.OutputBufferLength - size, 0);
    }
    const uint32_t pid = current_pid();
    uint16_t refused = 0;
    if (take_fault(state->process(pid), code, &refused, &data.cap)) return STATUS_UNSUCCESSFUL;
    data.leave_response = data.cap != ~0u && refused == QBX_RECV_TIMEOUT;
    // A cap left at ~0u means a plain refusal, so the request is not carried out. With a cap set
    // it runs below, and the cap limits the bytes it moves.
    if (refused && data.cap == ~0u) {
        set_status(record, size, static_cast<int16_t>(refused));
    } else if (code == BUSWARD_REGISTER_DELIVERY) {
        // Once pending, the request may already have been completed, so neither its buffers nor
        // its IoStatus may be touched. Only a refused handle goes on to the copy below.
        NTSTATUS s = register_delivery(irp, pid, record);
        if (s == STATUS_PENDING) return s;
    } else {
        const int16_t status = answer(code, pid, record, data);
        // A partial round answers its fault's status after moving.
        set_status(record, size, status == QBX_SUCCESS && refused ? static_cast<int16_t>(refused) : status);
    }
    auto *out = static_cast<uint8_t *>(record_out(irp));
    std::memcpy(out, record, size);
    if (data.out_written) std::memcpy(out + size, data.out.data(), data.out_written);
    // Counts the record and the data behind it: a 20-byte record with 80 data bytes gives 100. For
    // a buffered code the system copies that many bytes back to the caller.
    irp->IoStatus.Information = size + data.out_written;
    return STATUS_SUCCESS;
}

NTSTATUS dispatch(PDEVICE_OBJECT, PIRP irp) {
    NTSTATUS status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    KeWaitForSingleObject(&driver_mutex, Executive, KernelMode, FALSE, nullptr);
    switch (irp->Stack.MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE: break;
    // Sessions are kept by process and not by open file, so this ends all that the calling process
    // has.
    case IRP_MJ_CLEANUP: state->drop_process(current_pid()); break;
    case IRP_MJ_DEVICE_CONTROL: status = control(irp); break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    KeReleaseMutex(&driver_mutex, FALSE);
    // Completed after the mutex is released. A pending request is skipped, since it belongs to
    // answer_registration or the cancel path, which may have finished it already.
    if (status != STATUS_PENDING) complete(irp, status, irp->IoStatus.Information);
    return status;
}

// The pump's delivery notice for a process (under the driver mutex).
void deliver_to(uint32_t pid) {
    if (state->process(pid).delivery) answer_registration(state->notify(pid, 1));
}

void unload(PDRIVER_OBJECT driver) {
    // Stopped first, because the pump uses the state, the controller and the mutex until it has
    // ended.
    stop_event_pump();
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, reinterpret_cast<const WCHAR *>(kLinkName));
    IoDeleteSymbolicLink(&link);
    if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
    delete state;
    delete controller;
    state = nullptr;
    controller = nullptr;
}

}  // namespace
}  // namespace busward

using namespace busward;

extern "C" NTSTATUS busward_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Held by a unique_ptr so that each early return below frees the controller; ownership passes
    // to the global only after the device and its link exist.
    std::unique_ptr<Controller> c = Controller::from_bench();
    if (!c) return STATUS_NO_SUCH_DEVICE;  // no embedded controller on this bench
    KeInitializeMutex(&driver_mutex, 1);
    UNICODE_STRING dev, link;
    RtlInitUnicodeString(&dev, reinterpret_cast<const WCHAR *>(kDeviceName));
    RtlInitUnicodeString(&link, reinterpret_cast<const WCHAR *>(kLinkName));
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS s = IoCreateDevice(driver, 0, &dev, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(s)) return s;
    // These flags concern reads and writes only. Control requests follow the method in their code,
    // which record_in and record_out look at.
    device->Flags &= ~(DO_BUFFERED_IO | DO_DIRECT_IO);
    s = IoCreateSymbolicLink(&link, &dev);
    if (!NT_SUCCESS(s)) {
        IoDeleteDevice(device);
        return s;
    }
    controller = c.release();
    state = new BusState;
    start_event_pump(controller, state, &driver_mutex, deliver_to);
    // Set after the globals and the mutex are ready, so that a request reaches dispatch only when
    // everything it uses exists.
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = dispatch;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
