// Devices and links: exclusive opens, names, unknown and unset requests.
#include "ktest_fixture.h"

TEST_F(KTest, ExclusiveDeviceRefusesASecondOpenAndReopensAfterClose) {
    kh_file *a = open("ktest000");
    kh_file *b = nullptr;
    EXPECT_EQ(kh_create("KTEST000", &b), STATUS_ACCESS_DENIED);  // names match without case
    EXPECT_EQ(b, nullptr);
    kh_file *other = open("ktest001");  // another number is free
    EXPECT_EQ(kh_close(a), STATUS_SUCCESS);
    kh_file *again = open("ktest000");
    // The totals span devices and leave out the refused open: ktest000, ktest001 and ktest000
    // again make 3. Only a has been closed so far, so there is one cleanup.
    EXPECT_EQ(stats(again).opens, 3u);
    EXPECT_EQ(stats(again).cleanups, 1u);
    kh_close(again);
    kh_close(other);
}

TEST_F(KTest, NamesThatLeadNowhereAreNotFound) {
    kh_file *f = nullptr;
    // A link name has to match whole: the name without a number, the empty name and a name with
    // the device directory in front all miss.
    for (const char *name : {"ktest004", "ktest", "", "Device\\ktest000", "nosuch"})
        EXPECT_EQ(kh_create(name, &f), STATUS_OBJECT_NAME_NOT_FOUND) << name;
    EXPECT_EQ(kh_create(nullptr, &f), STATUS_INVALID_PARAMETER);
}

TEST_F(KTest, UnknownDeviceControlIsAnInvalidRequest) {
    kh_file *f = open();
    // Starts at 7 so that the 0 below shows the host wrote the count on the failing path too.
    ULONG_PTR n = 7;
    EXPECT_EQ(kh_ioctl(f, 0x12345678, nullptr, 0, nullptr, 0, &n, nullptr), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(n, 0u);
    kh_close(f);
}

namespace {
// A driver that only opens and closes: the host answers everything else.
NTSTATUS open_close(PDEVICE_OBJECT, PIRP irp) {
    // Serves both create and close. The status goes into the IRP before IoCompleteRequest, and the
    // return value is a constant because the IRP no longer belongs to the driver once it is
    // completed.
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}
// Checks IoCreateDevice and IoCreateSymbolicLink from inside a driver entry, then sets only the
// create and close routines and no DriverUnload; the test below relies on both gaps.
NTSTATUS minimal_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // char16_t literals, because WCHAR is 16 bits here, unlike wchar_t on Linux. The
    // UNICODE_STRINGs only point at these arrays and do not copy them.
    static const char16_t dev[] = u"\\Device\\Minimal", dos[] = u"\\DosDevices\\minimal";
    UNICODE_STRING d, l;
    RtlInitUnicodeString(&d, reinterpret_cast<const WCHAR *>(dev));
    RtlInitUnicodeString(&l, reinterpret_cast<const WCHAR *>(dos));
    PDEVICE_OBJECT device;
    NTSTATUS s = IoCreateDevice(driver, 16, &d, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(s)) return s;
    const unsigned char *ext = static_cast<unsigned char *>(device->DeviceExtension);
    for (int i = 0; i < 16; ++i)
        if (ext[i]) return STATUS_UNSUCCESSFUL;  // the extension starts zero-filled
    // The device made above keeps its name, so a second one of that name collides, and so does a
    // second link.
    EXPECT_EQ(IoCreateDevice(driver, 0, &d, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(IoCreateSymbolicLink(&l, &d), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&l, &d), STATUS_OBJECT_NAME_COLLISION);
    driver->MajorFunction[IRP_MJ_CREATE] = open_close;
    driver->MajorFunction[IRP_MJ_CLOSE] = open_close;
    return STATUS_SUCCESS;
}
}  // namespace

TEST(Devices, RequestsADriverDoesNotHandleAreInvalidAndSharedDevicesOpenTwice) {
    ASSERT_EQ(kh_load_driver_entry("minimal", minimal_entry), STATUS_SUCCESS);
    EXPECT_EQ(kh_load_driver_entry("MINIMAL", minimal_entry), STATUS_OBJECT_NAME_COLLISION);
    kh_file *a = nullptr, *b = nullptr;
    ASSERT_EQ(kh_create("minimal", &a), STATUS_SUCCESS);
    // Allowed while a is open because minimal_entry passed FALSE for exclusive.
    ASSERT_EQ(kh_create("minimal", &b), STATUS_SUCCESS);
    char buf[4];
    ULONG_PTR n;
    EXPECT_EQ(kh_read(a, buf, sizeof buf, &n, nullptr), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(kh_write(a, buf, sizeof buf, &n, nullptr), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(kh_ioctl(a, 0, nullptr, 0, nullptr, 0, &n, nullptr), STATUS_INVALID_DEVICE_REQUEST);
    kh_close(a);
    kh_close(b);
    EXPECT_EQ(kh_unload_driver("minimal"), STATUS_INVALID_DEVICE_REQUEST);  // no unload routine
    EXPECT_EQ(kh_unload_driver("nosuch"), STATUS_OBJECT_NAME_NOT_FOUND);
    // There is no fixture here to end the host, so the test does it.
    kh_shutdown();
}

namespace {

NTSTATUS secure_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    static const char16_t dev[] = u"\\Device\\Secure0", dos[] = u"\\DosDevices\\secure",
                          admins[] = SDDL_DEVOBJ_SYS_ALL_ADM_ALL, everyone[] = u"D:P(A;;GA;;;WD)";
    UNICODE_STRING d, l, sd;
    RtlInitUnicodeString(&d, reinterpret_cast<const WCHAR *>(dev));
    RtlInitUnicodeString(&l, reinterpret_cast<const WCHAR *>(dos));
    PDEVICE_OBJECT device = nullptr;
    // Only the administrators' descriptor is known.
    RtlInitUnicodeString(&sd, reinterpret_cast<const WCHAR *>(everyone));
    EXPECT_EQ(IoCreateDeviceSecure(driver, 0, &d, FILE_DEVICE_UNKNOWN, 0, FALSE, &sd, nullptr, &device),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IoCreateDeviceSecure(driver, 0, &d, FILE_DEVICE_UNKNOWN, 0, FALSE, nullptr, nullptr, &device),
              STATUS_INVALID_PARAMETER);
    // Still no device on the driver's list: the two refusals above created nothing.
    EXPECT_EQ(driver->DeviceObject, nullptr);
    RtlInitUnicodeString(&sd, reinterpret_cast<const WCHAR *>(admins));
    // Not exclusive, so the test can hold two opens at once.
    NTSTATUS s = IoCreateDeviceSecure(driver, 0, &d, FILE_DEVICE_UNKNOWN, 0, FALSE, &sd, nullptr, &device);
    if (!NT_SUCCESS(s)) return s;
    driver->MajorFunction[IRP_MJ_CREATE] = open_close;
    driver->MajorFunction[IRP_MJ_CLOSE] = open_close;
    return IoCreateSymbolicLink(&l, &d);
}

}  // namespace

TEST(Devices, AnAdministratorsDeviceOpensForTheHostsOwnUserAlone) {
    ASSERT_EQ(kh_load_driver_entry("secure", secure_entry), STATUS_SUCCESS);
    kh_file *f = nullptr;
    EXPECT_EQ(kh_create_as("secure", 4242, FALSE, &f), STATUS_ACCESS_DENIED);
    EXPECT_EQ(f, nullptr);
    // Same name and id as the refused call; only the flag differs, so the flag decides.
    ASSERT_EQ(kh_create_as("secure", 4242, TRUE, &f), STATUS_SUCCESS);
    kh_file *own = nullptr;
    ASSERT_EQ(kh_create("secure", &own), STATUS_SUCCESS);  // the host's own process and user
    kh_close(own);
    kh_close(f);
    kh_shutdown();
}
