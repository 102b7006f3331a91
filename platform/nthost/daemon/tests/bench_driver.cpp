/*
 * Sets up one named device with a DOS link and answers its requests from a single dispatch
 * routine. The entry creates the device, then the link, and only then fills in the dispatch table
 * and the unload routine, which later removes both. Each request is completed before dispatch
 * returns, so none stays pending.
 */
#include "bench_driver.h"

#include <cstring>
#include <initializer_list>

namespace {

NTSTATUS dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    switch (s->MajorFunction) {
    case IRP_MJ_READ:
        std::memset(irp->UserBuffer, 0xA5, s->Parameters.Read.Length);
        information = s->Parameters.Read.Length;
        break;
    case IRP_MJ_WRITE: information = s->Parameters.Write.Length; break;
    // Information is the smaller length, as that many bytes are copied back: 8 in and 4 out give
    // 4.
    case IRP_MJ_DEVICE_CONTROL:
        if (s->Parameters.DeviceIoControl.IoControlCode != IOCTL_KBENCH_ECHO) {
            status = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
        // The system buffer holds the input and takes the output.
        information = s->Parameters.DeviceIoControl.InputBufferLength < s->Parameters.DeviceIoControl.OutputBufferLength
                          ? s->Parameters.DeviceIoControl.InputBufferLength
                          : s->Parameters.DeviceIoControl.OutputBufferLength;
        break;
    // Create, close and cleanup succeed here with no bytes.
    default: break;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returned from the local, since the IRP must not be touched once completed.
    return status;
}

// IoDeleteDevice takes the device off the driver's list, which lets the loop end.
void unload(PDRIVER_OBJECT driver) {
    static const char16_t dos[] = u"\\DosDevices\\kbench";
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, reinterpret_cast<const WCHAR *>(dos));
    IoDeleteSymbolicLink(&name);
    while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

}  // namespace

extern "C" NTSTATUS kbench_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    static const char16_t dev[] = u"\\Device\\kbench", dos[] = u"\\DosDevices\\kbench";
    UNICODE_STRING devName, dosName;
    RtlInitUnicodeString(&devName, reinterpret_cast<const WCHAR *>(dev));
    RtlInitUnicodeString(&dosName, reinterpret_cast<const WCHAR *>(dos));
    PDEVICE_OBJECT device;
    NTSTATUS s = IoCreateDevice(driver, 0, &devName, 0x9C42, 0, FALSE, &device);
    if (!NT_SUCCESS(s)) return s;
    // With neither flag set, reads get the caller's own address in UserBuffer, which dispatch
    // fills directly.
    device->Flags &= ~(DO_BUFFERED_IO | DO_DIRECT_IO);
    s = IoCreateSymbolicLink(&dosName, &devName);
    if (!NT_SUCCESS(s)) {
        // Unload does not run after a failed entry, so the device is deleted here.
        IoDeleteDevice(device);
        return s;
    }
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = dispatch;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
