// The test driver: numbered exclusive devices that show what the kernel
// host gives drivers (see ktest_ioctl.h).
#include "ktest.h"

#include <cstring>
#include <stdexcept>

#include "ktest_ioctl.h"

namespace {

// Creates numbered devices that echo data and exercise DPCs, timers, cancelling, interrupts,
// mappings and faults on request. A request enters through dispatch, which takes the driver mutex
// and either finishes it at once or returns STATUS_PENDING and leaves it to a DPC, a timer or the
// cancel routine. Each device keeps its own data, DPCs and timer in its Extension, while the
// mutex, counters, interrupt and hooks are shared by all devices. The entry function resets the
// shared state and creates the devices before it sets the dispatch table, and unload takes the
// devices down again.
constexpr ULONG kMaxDevices = 200;
constexpr ULONG kDefaultDevices = 4;

// Lives in the device object, whose extension starts zeroed: no data to read and no timer request
// until one comes.
struct Extension {
    ULONG index;
    // Valid bytes in data, set by the last write and at most 256.
    ULONG length;
    unsigned char data[256];
    KDPC dpc;
    KTIMER timer;
    KDPC timerDpc;
    // The one request waiting for the timer, or null. It doubles as the device's busy mark.
    PIRP timerIrp;
    KDPC faultDpc;
    // Queued right behind faultDpc to complete the request, which shows that the queue goes on
    // after a fault.
    KDPC afterFaultDpc;
    // Nothing sets this event, so a wait on it without a timeout ends only when it is broken off.
    KEVENT never;
};

KMUTEX driver_mutex;
// Counters changed outside the driver mutex, in the cancel routine and the interrupt routine, need
// atomic additions.
ktest_stats stats;
PKINTERRUPT interrupt;
void (*wait_hook)() = nullptr;
void (*isr_hook)() = nullptr;

// Status and information must be in place before the call to IoCompleteRequest; after it the
// request no longer belongs to the driver.
void complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// The request comes as the first argument given to KeInsertQueueDpc. With room for 4 bytes the
// value goes out and n is 4; with less, the request still succeeds but returns nothing.
void pending_dpc(PKDPC, PVOID, PVOID argument1, PVOID) {
    auto irp = static_cast<PIRP>(argument1);
    ULONG value = 0x600D;
    ULONG_PTR n = 0;
    if (irp->Stack.Parameters.DeviceIoControl.OutputBufferLength >= sizeof value) {
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &value, sizeof value);
        n = sizeof value;
    }
    complete(irp, STATUS_SUCCESS, n);
}

void timer_dpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto ext = static_cast<Extension *>(context);
    PIRP irp = ext->timerIrp;
    // Cleared before completion, since the caller may send its next timer request as soon as this
    // one completes and would otherwise find the device busy.
    ext->timerIrp = nullptr;
    if (irp) complete(irp, STATUS_SUCCESS, 0);
}

void fault_dpc(PKDPC, PVOID, PVOID argument1, PVOID) {
    // Kind 0 raises a status and any other kind throws a C++ exception, so that both ways of
    // faulting are covered.
    if (reinterpret_cast<uintptr_t>(argument1) == 0) ExRaiseStatus(STATUS_INVALID_PARAMETER);
    throw std::runtime_error("ktest: a fault in a DPC");
}

void after_fault_dpc(PKDPC, PVOID, PVOID argument1, PVOID) { complete(static_cast<PIRP>(argument1), STATUS_SUCCESS, 0); }

void cancel_routine(PDEVICE_OBJECT, PIRP irp) {
    // The routine is entered with the cancel spin lock held. It must be released, at the level
    // saved in the request, before the request is completed.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    __atomic_add_fetch(&stats.cancels, 1, __ATOMIC_SEQ_CST);
    complete(irp, STATUS_CANCELLED, 0);
}

BOOLEAN service_routine(PKINTERRUPT, PVOID) {
    __atomic_add_fetch(&stats.isrs, 1, __ATOMIC_SEQ_CST);
    if (isr_hook) isr_hook();
    return TRUE;
}

// Input shorter than 4 bytes reads as 0 and is not an error.
ULONG in_ulong(PIRP irp) {
    ULONG v = 0;
    if (irp->Stack.Parameters.DeviceIoControl.InputBufferLength >= sizeof v)
        std::memcpy(&v, irp->AssociatedIrp.SystemBuffer, sizeof v);
    return v;
}

NTSTATUS map_view(PIRP irp, ULONG_PTR *information) {
    auto &p = irp->Stack.Parameters.DeviceIoControl;
    ktest_map m;
    // Both lengths are checked first because the one system buffer holds the input and then takes
    // the result.
    if (p.InputBufferLength < sizeof m || p.OutputBufferLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(&m, irp->AssociatedIrp.SystemBuffer, sizeof m);
    static const char16_t name[] = u"\\Device\\PhysicalMemory";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(name));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section;
    NTSTATUS s = ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes);
    if (!NT_SUCCESS(s)) return s;
    PVOID base = nullptr;
    PHYSICAL_ADDRESS offset;
    offset.QuadPart = m.physical;
    SIZE_T size = m.length;
    s = ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &size, ViewUnmap, 0, 4);
    // The view keeps the section alive, so the handle can go at once, whether or not the mapping
    // worked.
    ZwClose(section);
    if (!NT_SUCCESS(s)) return s;
    ULONG id = static_cast<ULONG>(reinterpret_cast<uintptr_t>(base));
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &id, sizeof id);
    *information = sizeof id;
    return STATUS_SUCCESS;
}

NTSTATUS write_log(PDEVICE_OBJECT device, PIRP irp) {
    auto &p = irp->Stack.Parameters.DeviceIoControl;
    // Caps the text so that packet, text and terminator stay within 240 bytes, which also fits the
    // UCHAR size below. With a 48-byte packet, (240 - 48) / 2 - 1 = 95 characters, and 48 + 96 * 2
    // = 240.
    size_t n = std::min<size_t>(p.InputBufferLength, (240 - sizeof(IO_ERROR_LOG_PACKET)) / 2 - 1);
    auto *e = static_cast<PIO_ERROR_LOG_PACKET>(
        IoAllocateErrorLogEntry(device, static_cast<UCHAR>(sizeof(IO_ERROR_LOG_PACKET) + (n + 1) * 2)));
    if (!e) return STATUS_INSUFFICIENT_RESOURCES;
    e->ErrorCode = static_cast<NTSTATUS>(0x40000001);
    e->NumberOfStrings = 1;
    e->StringOffset = sizeof(IO_ERROR_LOG_PACKET);
    auto *text = reinterpret_cast<unsigned char *>(e) + e->StringOffset;
    const auto *in = static_cast<const unsigned char *>(irp->AssociatedIrp.SystemBuffer);
    // Widens bytes to UTF-16: input byte i goes to offset 2 * i, the low half of its unit. Stops
    // at a NUL or at the cap.
    for (size_t i = 0; i < n && in[i]; ++i) text[2 * i] = in[i];
    IoWriteErrorLogEntry(e);
    return STATUS_SUCCESS;
}

// A device-control request, under the driver mutex; STATUS_PENDING leaves
// the request to a DPC, a timer or the cancel routine.
NTSTATUS control(PDEVICE_OBJECT device, PIRP irp, ULONG_PTR *information) {
    auto *ext = static_cast<Extension *>(device->DeviceExtension);
    auto &p = irp->Stack.Parameters.DeviceIoControl;
    switch (p.IoControlCode) {
    // Input and output share the system buffer, so setting the count is enough to echo. It is the
    // input length even if the output is shorter: 6 bytes in with room for 4 reports 6 and copies
    // 4.
    case IOCTL_KTEST_ECHO: *information = p.InputBufferLength; return STATUS_SUCCESS;
    case IOCTL_KTEST_PEND_DPC:
        // Marked before the DPC is queued, since the DPC may complete the request before this
        // function returns.
        IoMarkIrpPending(irp);
        KeInsertQueueDpc(&ext->dpc, irp, nullptr);
        return STATUS_PENDING;
    case IOCTL_KTEST_PEND_TIMER: {
        // There is one timer and one slot per device, so a second request is refused while the
        // first one waits.
        if (ext->timerIrp) return STATUS_DEVICE_BUSY;
        IoMarkIrpPending(irp);
        ext->timerIrp = irp;
        LARGE_INTEGER due;
        // A negative time is relative, in units of 100 ns: 1 ms becomes -10000. Widening before
        // the multiplication keeps large inputs from overflowing 32 bits.
        due.QuadPart = -static_cast<LONGLONG>(in_ulong(irp)) * 10000;
        KeSetTimer(&ext->timer, due, &ext->timerDpc);
        return STATUS_PENDING;
    }
    case IOCTL_KTEST_PEND_CANCEL:
        IoMarkIrpPending(irp);
        // Nothing but the cancel routine completes this request, so it stays pending until it is
        // cancelled or its file is closed.
        IoSetCancelRoutine(irp, cancel_routine);
        __atomic_add_fetch(&stats.pended, 1, __ATOMIC_SEQ_CST);
        return STATUS_PENDING;
    case IOCTL_KTEST_CONNECT: {
        // One interrupt serves the whole driver, so a second connect is refused from whichever
        // device it comes.
        if (interrupt) return STATUS_DEVICE_BUSY;
        KIRQL irql;
        ULONG affinity;
        ULONG vector = HalGetInterruptVector(Isa, 0, in_ulong(irp), in_ulong(irp), &irql, &affinity);
        return IoConnectInterrupt(&interrupt, service_routine, ext, nullptr, vector, irql, irql, Latched, FALSE,
                                  affinity, FALSE);
    }
    case IOCTL_KTEST_STATS:
        if (p.OutputBufferLength < sizeof stats) return STATUS_BUFFER_TOO_SMALL;
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &stats, sizeof stats);
        *information = sizeof stats;
        return STATUS_SUCCESS;
    case IOCTL_KTEST_MAP: return map_view(irp, information);
    case IOCTL_KTEST_UNMAP:
        return ZwUnmapViewOfSection(NtCurrentProcess(), reinterpret_cast<PVOID>(uintptr_t{in_ulong(irp)}));
    case IOCTL_KTEST_LOG: return write_log(device, irp);
    case IOCTL_KTEST_DPC_FAULT:
        IoMarkIrpPending(irp);
        // The order matters: the faulting DPC goes first, and the one behind it completes the
        // request. If the fault stopped the queue, the caller would wait forever.
        KeInsertQueueDpc(&ext->faultDpc, reinterpret_cast<PVOID>(uintptr_t{in_ulong(irp)}), nullptr);
        KeInsertQueueDpc(&ext->afterFaultDpc, irp, nullptr);
        return STATUS_PENDING;
    case IOCTL_KTEST_PROCESS: {
        if (p.OutputBufferLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
        ULONG pid = static_cast<ULONG>(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId()));
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &pid, sizeof pid);
        *information = sizeof pid;
        return STATUS_SUCCESS;
    }
    case IOCTL_KTEST_NEITHER: {
        // This control gets the caller's own pointers instead of a system buffer, so the copy is
        // bounded by the shorter of the two lengths.
        ULONG n = std::min(p.InputBufferLength, p.OutputBufferLength);
        if (n) std::memcpy(irp->UserBuffer, p.Type3InputBuffer, n);
        *information = n;
        return STATUS_SUCCESS;
    }
    default: return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Gives the driver mutex up around an alertable wait, as long delays do.
NTSTATUS wait_request(Extension *ext, ULONG ms) {
    // The caller holds the mutex. Giving it up lets other requests run during the wait, and the
    // hook comes after the release so that a test woken by it can send one at once.
    KeReleaseMutex(&driver_mutex, FALSE);
    if (wait_hook) wait_hook();
    NTSTATUS s;
    if (ms == 0xFFFFFFFFu) {
        s = KeWaitForSingleObject(&ext->never, UserRequest, UserMode, TRUE, nullptr);
    } else {
        LARGE_INTEGER interval;
        // Relative time again: 600000 ms becomes -6000000000, which needs the 64-bit type.
        interval.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
        s = KeDelayExecutionThread(UserMode, TRUE, &interval);
    }
    // Taken again because dispatch releases the mutex once more on its way out.
    NTSTATUS m = KeWaitForSingleObject(&driver_mutex, Executive, KernelMode, TRUE, nullptr);
    return m == STATUS_SUCCESS ? s : STATUS_UNSUCCESSFUL;
}

NTSTATUS dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto *ext = static_cast<Extension *>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Any other result means the mutex is not held, so the request is failed here and never
    // reaches the release at the end.
    if (KeWaitForSingleObject(&driver_mutex, Executive, KernelMode, TRUE, nullptr) != STATUS_SUCCESS) {
        complete(irp, STATUS_UNSUCCESSFUL, 0);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    switch (stack->MajorFunction) {
    // Plain increments will do for opens and cleanups, which change only under the mutex.
    case IRP_MJ_CREATE: ++stats.opens; break;
    case IRP_MJ_CLOSE: break;
    case IRP_MJ_CLEANUP: ++stats.cleanups; break;
    case IRP_MJ_READ: {
        // A read starts at the first byte each time and uses nothing up: after "hello" a read of 3
        // gives "hel", and so does the next.
        ULONG n = std::min(stack->Parameters.Read.Length, ext->length);
        std::memcpy(irp->UserBuffer, ext->data, n);
        information = n;
        break;
    }
    case IRP_MJ_WRITE: {
        // Longer writes are cut to the buffer: of 300 bytes, 256 are kept and reported.
        ULONG n = std::min<ULONG>(stack->Parameters.Write.Length, sizeof ext->data);
        std::memcpy(ext->data, irp->UserBuffer, n);
        ext->length = n;
        information = n;
        break;
    }
    case IRP_MJ_DEVICE_CONTROL:
        // These two codes are handled here and not in control because they give the mutex up
        // themselves.
        if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KTEST_WAIT) {
            status = wait_request(ext, in_ulong(irp));
        } else if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KTEST_RAISE) {
            // The raise leaves this function and skips the release below, so the mutex must be
            // given back first or later requests would block on it.
            KeReleaseMutex(&driver_mutex, FALSE);
            ExRaiseStatus(static_cast<NTSTATUS>(in_ulong(irp)));
        } else {
            status = control(device, irp, &information);
        }
        break;
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    KeReleaseMutex(&driver_mutex, FALSE);
    // After STATUS_PENDING the request may already have been completed elsewhere, so it must not
    // be touched here.
    if (status != STATUS_PENDING) complete(irp, status, information);
    return status;
}

// Also called by the entry function when it fails halfway, so it must cope with a partial set of
// devices and with no interrupt.
void unload(PDRIVER_OBJECT driver) {
    if (interrupt) IoDisconnectInterrupt(interrupt);
    interrupt = nullptr;
    // IoDeleteDevice takes the device off the driver's list, so reading the head again gives the
    // next one.
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = driver->DeviceObject) {
        auto *ext = static_cast<Extension *>(d->DeviceExtension);
        // The timer lives in the extension and must not fire once the device is deleted.
        KeCancelTimer(&ext->timer);
        char16_t name[32] = u"\\DosDevices\\ktest000";
        name[17] = static_cast<char16_t>(u'0' + ext->index / 100);
        name[18] = static_cast<char16_t>(u'0' + ext->index / 10 % 10);
        name[19] = static_cast<char16_t>(u'0' + ext->index % 10);
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, reinterpret_cast<const WCHAR *>(name));
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(d);
    }
}

// The "Devices" value of the service key, else the default.
ULONG device_count(PUNICODE_STRING registryPath) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key;
    // A missing key is normal, as when the entry function is loaded without a service in the
    // store.
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return kDefaultDevices;
    static const char16_t valueName[] = u"Devices";
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, reinterpret_cast<const WCHAR *>(valueName));
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        // Room for the fixed part and a DWORD; a much longer value fails the query and leaves the
        // default.
        unsigned char bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 8];
    } buffer;
    ULONG length = 0, count = kDefaultDevices;
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, &buffer, sizeof buffer, &length)) &&
        buffer.info.Type == REG_DWORD && buffer.info.DataLength == 4)
        std::memcpy(&count, buffer.info.Data, 4);
    ZwClose(key);
    // Out-of-range counts fall back to the default and are not clamped: 2 stays 2, but 0 and 201
    // both give 4.
    return count == 0 || count > kMaxDevices ? kDefaultDevices : count;
}

}  // namespace

// The hook runs on the waiting request's thread; null removes it.
void ktest_set_wait_hook(void (*hook)()) { wait_hook = hook; }
void ktest_set_isr_hook(void (*hook)()) { isr_hook = hook; }

extern "C" NTSTATUS ktest_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    ULONG count = device_count(registryPath);
    // One block for two names of 32 characters each. The longer, \DosDevices\ktest000, takes 21
    // with its terminator.
    auto *names = static_cast<WCHAR *>(ExAllocatePoolWithTag(PagedPool, 2 * 32 * sizeof(WCHAR), 0x7473656B));
    if (!names) return STATUS_INSUFFICIENT_RESOURCES;
    KeInitializeMutex(&driver_mutex, 1);
    // These variables can outlive an unload when the driver is linked into the test program, so
    // each load resets them.
    std::memset(&stats, 0, sizeof stats);
    interrupt = nullptr;
    NTSTATUS s = STATUS_SUCCESS;
    for (ULONG i = 0; i < count && NT_SUCCESS(s); ++i) {
        WCHAR *dev = names, *dos = names + 32;
        static const char16_t devPrefix[] = u"\\Device\\ktest", dosPrefix[] = u"\\DosDevices\\ktest";
        size_t a = 0, b = 0;
        for (; devPrefix[a]; ++a) dev[a] = devPrefix[a];
        for (; dosPrefix[b]; ++b) dos[b] = dosPrefix[b];
        const WCHAR digits[3] = {static_cast<WCHAR>(u'0' + i / 100), static_cast<WCHAR>(u'0' + i / 10 % 10),
                                 static_cast<WCHAR>(u'0' + i % 10)};
        // Both names get the same three digits, so link and device numbers agree.
        for (int k = 0; k < 3; ++k) dev[a++] = dos[b++] = digits[k];
        dev[a] = dos[b] = 0;
        UNICODE_STRING devName, dosName;
        RtlInitUnicodeString(&devName, dev);
        RtlInitUnicodeString(&dosName, dos);
        PDEVICE_OBJECT device;
        // TRUE makes the device exclusive: one open handle at a time.
        s = IoCreateDevice(driver, sizeof(Extension), &devName, KTEST_DEVICE_TYPE, 0, TRUE, &device);
        if (!NT_SUCCESS(s)) break;
        // With neither flag set, reads and writes arrive with the caller's buffer in UserBuffer,
        // which is where dispatch looks for it.
        device->Flags &= ~(DO_BUFFERED_IO | DO_DIRECT_IO);
        auto *ext = static_cast<Extension *>(device->DeviceExtension);
        // Set straight after creation, since unload rebuilds the link name from it, even if
        // creating the link fails.
        ext->index = i;
        KeInitializeDpc(&ext->dpc, pending_dpc, ext);
        KeInitializeTimer(&ext->timer);
        KeInitializeDpc(&ext->timerDpc, timer_dpc, ext);
        KeInitializeDpc(&ext->faultDpc, fault_dpc, ext);
        KeInitializeDpc(&ext->afterFaultDpc, after_fault_dpc, ext);
        KeInitializeEvent(&ext->never, NotificationEvent, FALSE);
        s = IoCreateSymbolicLink(&dosName, &devName);
    }
    ExFreePool(names);
    if (!NT_SUCCESS(s)) {
        // The host has no unload routine from this driver yet, so the devices made so far are
        // removed here.
        unload(driver);
        return s;
    }
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = dispatch;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
