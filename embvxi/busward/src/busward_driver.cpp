// Busward's device, its dispatch and one handler per request.
#include "busward_driver.h"

#include <cstring>
#include <memory>

#include "bus_state.h"
#include "controller.h"
#include "embvxi/busward_records.h"
#include "vxibus.h"

namespace busward {
namespace {

KMUTEX driver_mutex;
BusState *state = nullptr;
Controller *controller = nullptr;

constexpr char16_t kDeviceName[] = u"\\Device\\BUSWARD";
constexpr char16_t kLinkName[] = u"\\DosDevices\\BUSWARD";

// The record sizes of the codes answered.
uint32_t record_size(ULONG code) {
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
    default: return 0;
    }
}

// Where a request's record comes in and goes out, by the code's method.
const void *record_in(PIRP irp) {
    const auto &p = irp->Stack.Parameters.DeviceIoControl;
    return (p.IoControlCode & 3) == METHOD_NEITHER ? p.Type3InputBuffer : irp->AssociatedIrp.SystemBuffer;
}
void *record_out(PIRP irp) {
    return (irp->Stack.Parameters.DeviceIoControl.IoControlCode & 3) == METHOD_BUFFERED
               ? irp->AssociatedIrp.SystemBuffer
               : irp->UserBuffer;
}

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
    if (!c.irp || !IoSetCancelRoutine(c.irp, nullptr)) return;
    busward_register_record r;
    std::memcpy(&r, record_in(c.irp), sizeof r);
    r.argument = c.argument;
    r.status = QBX_SUCCESS;
    std::memcpy(record_out(c.irp), &r, sizeof r);
    complete(c.irp, STATUS_SUCCESS, sizeof r);
}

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
    IoMarkIrpPending(irp);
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

// Applies the process's fault to a request of code: true when the call is
// to fail; a refusal sets *refused.
bool take_fault(Process &p, ULONG code, uint16_t *refused) {
    Fault &f = p.fault;
    if (!f.count || (f.code && f.code != code) || code == BUSWARD_TEST_CONTROL) return false;
    --f.count;
    if (f.op == BUSWARD_TEST_FAIL_CALL) return true;
    *refused = f.status;
    return false;
}

int16_t test_control(uint32_t pid, busward_test_record &t) {
    Process &p = state->process(pid);
    switch (t.op) {
    case BUSWARD_TEST_FAIL_CALL:
    case BUSWARD_TEST_REFUSE:
        p.fault = {t.op, t.code, t.count, t.fault_status};
        return QBX_SUCCESS;
    case BUSWARD_TEST_POST_EVENT:
        if (!state->is_open(pid, t.handle)) return QBX_INV_SESSION;
        if (t.slot >= BUS_EVENT_SLOTS) return QBX_INV_RANGE;
        state->post_event(pid, t.handle, t.bits, t.slot, t.value);
        if (p.delivery) answer_registration(state->notify(pid, 1));
        return QBX_SUCCESS;
    default: return QBX_INV_RANGE;
    }
}

// The requests answered at once; the status word of the record.
int16_t answer(ULONG code, uint32_t pid, uint8_t *record) {
    const uint32_t handle = handle_of(record);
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
        if (s == QBX_SUCCESS) state->release_lock(pid, 0);
        return s;
    }
    case BUSWARD_LOCK: return state->lock(pid, handle);
    case BUSWARD_UNLOCK: return state->unlock(pid, handle);
    case BUSWARD_WATCHDOG: {
        uint16_t mask;
        std::memcpy(&mask, controller->environment() + BUS_ENV_WATCHDOG, 2);
        const uint16_t v = reinterpret_cast<const busward_watchdog_record *>(record)->value;
        return mask && v && !(v & (v - 1)) && (v & mask) == v ? QBX_SUCCESS : QBX_INV_CFG;
    }
    default: return QBX_INV_SW;
    }
}

NTSTATUS control(PIRP irp) {
    const auto &p = irp->Stack.Parameters.DeviceIoControl;
    const ULONG code = p.IoControlCode;
    const uint32_t size = record_size(code);
    if (!size) return STATUS_INVALID_DEVICE_REQUEST;
    if (p.InputBufferLength < size || p.OutputBufferLength < size || !record_in(irp) || !record_out(irp))
        return STATUS_INVALID_PARAMETER;
    uint8_t record[sizeof(busward_environment_record)];
    std::memcpy(record, record_in(irp), size);
    const uint32_t pid = current_pid();
    uint16_t refused = 0;
    if (take_fault(state->process(pid), code, &refused)) return STATUS_UNSUCCESSFUL;
    if (refused) {
        set_status(record, size, static_cast<int16_t>(refused));
    } else if (code == BUSWARD_REGISTER_DELIVERY) {
        NTSTATUS s = register_delivery(irp, pid, record);
        if (s == STATUS_PENDING) return s;
    } else {
        set_status(record, size, answer(code, pid, record));
    }
    std::memcpy(record_out(irp), record, size);
    irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

NTSTATUS dispatch(PDEVICE_OBJECT, PIRP irp) {
    NTSTATUS status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    KeWaitForSingleObject(&driver_mutex, Executive, KernelMode, FALSE, nullptr);
    switch (irp->Stack.MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE: break;
    case IRP_MJ_CLEANUP: state->drop_process(current_pid()); break;
    case IRP_MJ_DEVICE_CONTROL: status = control(irp); break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    KeReleaseMutex(&driver_mutex, FALSE);
    if (status != STATUS_PENDING) complete(irp, status, irp->IoStatus.Information);
    return status;
}

void unload(PDRIVER_OBJECT driver) {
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
    std::unique_ptr<Controller> c = Controller::from_bench();
    if (!c) return STATUS_NO_SUCH_DEVICE;  // no embedded controller on this bench
    KeInitializeMutex(&driver_mutex, 1);
    UNICODE_STRING dev, link;
    RtlInitUnicodeString(&dev, reinterpret_cast<const WCHAR *>(kDeviceName));
    RtlInitUnicodeString(&link, reinterpret_cast<const WCHAR *>(kLinkName));
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS s = IoCreateDevice(driver, 0, &dev, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(s)) return s;
    device->Flags &= ~(DO_BUFFERED_IO | DO_DIRECT_IO);
    s = IoCreateSymbolicLink(&link, &dev);
    if (!NT_SUCCESS(s)) {
        IoDeleteDevice(device);
        return s;
    }
    controller = c.release();
    state = new BusState;
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = dispatch;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
