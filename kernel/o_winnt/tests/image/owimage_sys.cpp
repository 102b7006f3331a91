// A kernel-driver image over the OS layer and the drivers' run time: one
// device "owimage0" whose device-control requests exercise what only an
// image has, its own global new from the pool and the pure virtual call
// handler.  Loaded from its file by the tests.
#include <initializer_list>
#include <new>

#include "owimage_ioctl.h"
#include "o_winnt/pil_os.h"

// Calling f during PureBase's construction reaches the pure virtual call
// handler; the call goes through the vtable of an object the compiler
// cannot see, so it is never optimised away (the classes have external
// linkage, so their hierarchy is not known to be complete).
struct PureBase;
void pure_call(PureBase *b);
struct PureBase {
    PureBase() { pure_call(this); }
    virtual ~PureBase() = default;
    virtual void f() = 0;
};
__attribute__((noinline)) void pure_call(PureBase *b) {
    asm volatile("" : "+r"(b));
    b->f();
}
struct PureDerived : PureBase {
    void f() override {}
};

namespace {

KMUTEX driver_mutex;
char *volatile allocated;

NTSTATUS control(ULONG code, int32_t *out) {
    switch (code) {
    case kImageAllocate: {
        // Kept where the compiler must assume it is read, so the allocation
        // is not elided.
        allocated = new (std::nothrow) char[64];
        *out = allocated != nullptr;
        delete[] allocated;
        return STATUS_SUCCESS;
    }
    case kImageLog:
        pil_log << char(1) << "image line" << '\n';
        return STATUS_SUCCESS;
    case kImagePureCall:
        try {
            PureDerived d;
        } catch (const NtRaisedStatus &raised) {
            return raised.status;
        }
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS s = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        KeWaitForSingleObject(&driver_mutex, Executive, KernelMode, FALSE, nullptr);
        s = control(stack->Parameters.DeviceIoControl.IoControlCode,
                    static_cast<int32_t *>(irp->AssociatedIrp.SystemBuffer));
        KeReleaseMutex(&driver_mutex, FALSE);
        irp->IoStatus.Information = stack->Parameters.DeviceIoControl.OutputBufferLength;
    }
    irp->IoStatus.Status = s;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

NTSTATUS make_device(PDRIVER_OBJECT driver, const char16_t *name, const char16_t *link, PDEVICE_OBJECT *out) {
    UNICODE_STRING n, l;
    RtlInitUnicodeString(&n, reinterpret_cast<const WCHAR *>(name));
    RtlInitUnicodeString(&l, reinterpret_cast<const WCHAR *>(link));
    NTSTATUS s = IoCreateDevice(driver, 0, &n, FILE_DEVICE_UNKNOWN, 0, FALSE, out);
    return NT_SUCCESS(s) ? IoCreateSymbolicLink(&l, &n) : s;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    PDEVICE_OBJECT device, log;
    NTSTATUS s = make_device(driver, u"\\Device\\owimage0", u"\\DosDevices\\owimage0", &device);
    if (NT_SUCCESS(s)) s = make_device(driver, u"\\Device\\owimageLOG", u"\\DosDevices\\owimageLOG", &log);
    if (!NT_SUCCESS(s)) return s;
    for (int mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[mj] = dispatch;
    KeInitializeMutex(&driver_mutex, 1);
    pil_set_driver_mutex(&driver_mutex);
    pil_set_log_device(log);
    pil_os_init();
    return STATUS_SUCCESS;
}
