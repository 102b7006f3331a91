// The hardware-check driver's entry, its one device and the dispatch of
// its requests.
#include <cstring>

#include "hwc_driver.h"
#include "nt_hwprb/hwprb_records.h"

namespace {

// Loading creates one device under this name and points a symbolic link at it, through which user
// programs open it. Each request then passes through HwcDispatch, which hands control codes to
// HwcDeviceControl; there record_size vets the code and the buffer lengths before handle runs the
// request on the shared system buffer. Unloading takes down the link and the device.
constexpr char16_t kDeviceName[] = u"\\Device\\Hwc0";
constexpr char16_t kLinkName[] = u"\\DosDevices\\HwcDev";
// The device opens only for the administrators (the kernel host's own
// user): it reads and writes any port and memory location.
constexpr char16_t kAdministratorsOnly[] = SDDL_DEVOBJ_SYS_ALL_ADM_ALL;

struct HwcExtension {
    ULONG device_type;
    PDEVICE_OBJECT device;
};

// RtlInitUnicodeString copies nothing: the string points into the text, which must outlive it, as
// the constants here do.
void init_text(UNICODE_STRING &u, const char16_t *text) {
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(text));
}

// A request's record size, 0 for a code the driver does not know.
ULONG record_size(ULONG code) {
    switch (code) {
    case HWC_IOCTL_READ_PORT_8:
    case HWC_IOCTL_READ_PORT_16:
    case HWC_IOCTL_READ_PORT_32:
    case HWC_IOCTL_WRITE_PORT_8:
    case HWC_IOCTL_WRITE_PORT_16:
    case HWC_IOCTL_WRITE_PORT_32: return sizeof(hwc_port_record);
    case HWC_IOCTL_IRQ_CHECK: return sizeof(hwc_irq_record);
    case HWC_IOCTL_FIND_PNP: return sizeof(hwc_pnp_record);
    case HWC_IOCTL_IS_QBX: return sizeof(hwc_qbx_record);
    case HWC_IOCTL_OVU_ZELPH_FOUND: return sizeof(hwc_module_record);
    case HWC_IOCTL_FIND_PCI: return sizeof(hwc_pci_record);
    default: return 0;
    }
}

// The handler of a known code on the record; the bytes handed back.
ULONG handle(PDRIVER_OBJECT driver, ULONG code, void *record) {
    using namespace hwprb;
    // The number passed to the port handlers is the access width in bytes, so the 32-bit codes
    // pass 4.
    switch (code) {
    case HWC_IOCTL_READ_PORT_8: return read_port(record, 1);
    case HWC_IOCTL_READ_PORT_16: return read_port(record, 2);
    case HWC_IOCTL_READ_PORT_32: return read_port(record, 4);
    case HWC_IOCTL_WRITE_PORT_8: return write_port(record, 1);
    case HWC_IOCTL_WRITE_PORT_16: return write_port(record, 2);
    case HWC_IOCTL_WRITE_PORT_32: return write_port(record, 4);
    case HWC_IOCTL_IRQ_CHECK: return irq_check(driver, record);
    case HWC_IOCTL_FIND_PNP: return find_pnp(record);
    case HWC_IOCTL_IS_QBX: return is_qbx_request(record);
    case HWC_IOCTL_OVU_ZELPH_FOUND: return module_found(record);
    // Only codes that record_size knows get this far, which leaves HWC_IOCTL_FIND_PCI. A code
    // added there but not here would run the PCI search on its record.
    default: return find_pci(record);
    }
}

NTSTATUS HwcDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    const auto &p = irp->Stack.Parameters.DeviceIoControl;
    const ULONG size = record_size(p.IoControlCode);
    if (size == 0) return STATUS_NOT_IMPLEMENTED;
    // The handlers copy a whole record in and out without a length of their own, so this check
    // must come first. The input must match exactly, while the output may be longer: a 12-byte
    // port record with 16 bytes of input or 8 of output is refused.
    if (p.InputBufferLength != size || p.OutputBufferLength < size || !irp->AssociatedIrp.SystemBuffer)
        return STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = handle(device->DriverObject, p.IoControlCode, irp->AssociatedIrp.SystemBuffer);
    return STATUS_SUCCESS;
}

NTSTATUS HwcDispatch(PDEVICE_OBJECT device, PIRP irp) {
    // Requests that fail or carry no data report 0 bytes; only a handled control code replaces
    // this.
    irp->IoStatus.Information = 0;
    NTSTATUS status;
    switch (irp->Stack.MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE: status = STATUS_SUCCESS; break;
    case IRP_MJ_DEVICE_CONTROL: status = HwcDeviceControl(device, irp); break;
    default: status = STATUS_NOT_IMPLEMENTED; break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The status comes from the local variable because the request must not be touched once it is
    // completed.
    return status;
}

void HwcUnload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    init_text(link, kLinkName);
    IoDeleteSymbolicLink(&link);
    if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

// Creates the device and its link; a link that fails deletes the device
// again and answers the failure.
NTSTATUS HwcCreateDevice(const char16_t *name, ULONG type, PDRIVER_OBJECT driver, PDEVICE_OBJECT *device) {
    UNICODE_STRING dev, link, security;
    init_text(dev, name);
    init_text(link, kLinkName);
    init_text(security, kAdministratorsOnly);
    NTSTATUS s = IoCreateDeviceSecure(driver, sizeof(HwcExtension), &dev, type, 0, FALSE, &security, nullptr, device);
    if (!NT_SUCCESS(s)) return s;
    s = IoCreateSymbolicLink(&link, &dev);
    if (!NT_SUCCESS(s)) {
        // A failed driver entry gets no unload call, so the device has to be deleted here.
        IoDeleteDevice(*device);
        *device = nullptr;
        return s;
    }
    auto *ext = static_cast<HwcExtension *>((*device)->DeviceExtension);
    ext->device_type = type;
    ext->device = *device;
    return STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS hwprb_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // Reads and writes get no handler, so the host answers them itself.
    driver->MajorFunction[IRP_MJ_CREATE] = HwcDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = HwcDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = HwcDispatch;
    driver->DriverUnload = HwcUnload;
    PDEVICE_OBJECT device = nullptr;
    return HwcCreateDevice(kDeviceName, HWC_DEVICE_TYPE, driver, &device);
}
