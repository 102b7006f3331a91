/*
 * Provides the test driver, the fixture that loads it and the readers of what it logged. Requests
 * go from dispatch to control, which runs while the driver mutex is held; the OS layer is given
 * the same mutex. Two events tell a test that a delaying or sleeping request has been reached, and
 * the address of key is what the sleep and wake-up requests have in common.
 */
#include "os_driver.h"

#include <cstring>
#include <initializer_list>
#include <fstream>
#include <sstream>

#include "kernel_log.h"
#include "winhost/logs.h"
#include "winhost/paths.h"

namespace owtest {

KEVENT delaying, sleeping;
int key;

namespace {

KMUTEX driver_mutex;
// Changed only under driver_mutex. Loading the driver again does not clear it, so within one
// process the count runs on.
int marks;

const WCHAR *wide(const char16_t *s) { return reinterpret_cast<const WCHAR *>(s); }

NTSTATUS make_device(PDRIVER_OBJECT driver, const char16_t *name, const char16_t *link, PDEVICE_OBJECT *out) {
    UNICODE_STRING n, l;
    RtlInitUnicodeString(&n, wide(name));
    RtlInitUnicodeString(&l, wide(link));
    NTSTATUS s = IoCreateDevice(driver, 0, &n, FILE_DEVICE_UNKNOWN, 0, FALSE, out);
    return NT_SUCCESS(s) ? IoCreateSymbolicLink(&l, &n) : s;
}

void put(PIRP irp, int32_t first, int32_t second) {
    auto *out = static_cast<int32_t *>(irp->AssociatedIrp.SystemBuffer);
    out[0] = first;
    out[1] = second;
    // For a buffered request this is the number of bytes copied back to the caller: two words of 4
    // bytes.
    irp->IoStatus.Information = 8;
}

void control(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG c = stack->Parameters.DeviceIoControl.IoControlCode;
    if (c == kDelayLoop) {
        // Read before put overwrites the same system buffer. The cast keeps the low 16 bits, so
        // 65541 would delay for 5.
        auto ms = static_cast<unsigned short>(*static_cast<int32_t *>(irp->AssociatedIrp.SystemBuffer));
        KeSetEvent(&delaying, 0, FALSE);
        int answer = 0;
        for (int turn = 0; turn < 10000 && answer == 0; ++turn) answer = pil_long_delay(ms);
        put(irp, answer, marks);
    } else if (c == kMark) {
        ++marks;
    } else if (c == kSleep) {
        int saved;
        KeSetEvent(&sleeping, 0, FALSE);
        pil_disable_intr(saved, 0);
        int answer = pil_sleep(&key);
        // Taken before the restore below, so it shows the level at which pil_sleep came back.
        int level = KeGetCurrentIrql();
        pil_restore_intr(saved);
        put(irp, answer, level);
    } else if (c == kWake) {
        pil_wakeup(&key);
    } else {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS dispatch(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        // The wait is alertable and can end with STATUS_ALERTED, which NT_SUCCESS would accept
        // although the mutex is not held. Hence the comparison with STATUS_SUCCESS, and the
        // release only in the other branch.
        if (KeWaitForSingleObject(&driver_mutex, Executive, KernelMode, TRUE, nullptr) != STATUS_SUCCESS) {
            irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        } else {
            control(irp);
            KeReleaseMutex(&driver_mutex, FALSE);
        }
    }
    // Copied first, because the request may no longer exist once IoCompleteRequest has been
    // called.
    NTSTATUS s = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

std::vector<std::string> read_lines(const char *host_path) {
    std::vector<std::string> lines;
    std::ifstream in(host_path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// An empty field between two tabs is kept, but not one after a final tab: "a\t\tb" gives three
// fields, "a\tb\t" gives two.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string s; std::getline(in, s, '\t');) f.push_back(s);
    return f;
}


}  // namespace

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    PDEVICE_OBJECT d0, d1, log;
    NTSTATUS s = make_device(driver, u"\\Device\\owtest0", u"\\DosDevices\\owtest0", &d0);
    if (NT_SUCCESS(s)) s = make_device(driver, u"\\Device\\owtest1", u"\\DosDevices\\owtest1", &d1);
    if (NT_SUCCESS(s)) s = make_device(driver, u"\\Device\\owtestLOG", u"\\DosDevices\\owtestLOG", &log);
    if (!NT_SUCCESS(s)) return s;
    for (int mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[mj] = dispatch;
    KeInitializeMutex(&driver_mutex, 1);
    // Notification events stay set, so a test that starts waiting late still sees them; each load
    // makes them clear again.
    KeInitializeEvent(&delaying, NotificationEvent, FALSE);
    KeInitializeEvent(&sleeping, NotificationEvent, FALSE);
    pil_set_driver_mutex(&driver_mutex);
    pil_set_log_device(log);
    pil_os_init();
    return STATUS_SUCCESS;
}

bool wait_for(KEVENT &event) {
    LARGE_INTEGER t;
    // A negative time is relative, in units of 100 ns: 10 times 10000000 units make 10 s.
    t.QuadPart = -10LL * 10000000;
    return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
}

// A failed assertion leaves only this function; the calling test goes on with the failure
// recorded.
void run_dpcs() { ASSERT_TRUE(kerneltest::run_queued_dpcs()); }

// time, source, type, category, id, strings, data
std::vector<std::string> events() {
    char path[4096];
    kdh_event_log_path(path, sizeof path);
    std::vector<std::string> out;
    for (const std::string &l : read_lines(path)) {
        auto f = fields(l);
        if (f.size() >= 6 && f[1] == "owtest") {
            EXPECT_EQ(f[4], "0x40000001") << l;
            out.push_back(f[5]);
        }
    }
    return out;
}

std::vector<std::string> kernel_lines(const std::string &source) { return kerneltest::kernel_lines(source); }

void Driver::SetUp() {
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kh_load_driver_entry("owtest", entry), STATUS_SUCCESS);
    ASSERT_EQ(kh_create("owtest0", &a), STATUS_SUCCESS);
    ASSERT_EQ(kh_create("owtest1", &b), STATUS_SUCCESS);
}

void Driver::TearDown() {
    if (a) kh_close(a);
    if (b) kh_close(b);
    kh_shutdown();
}

}  // namespace owtest
