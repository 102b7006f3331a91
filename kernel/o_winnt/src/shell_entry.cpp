// The card driver's entry: its devices, the driver mutex, the one-time
// set-up and the card table.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "o_winnt/pil_os.h"
#include "o_winnt/pil_shell.h"
#include "o_winnt/pk_k.h"
#include "x_backbo/backbone.h"

// An entry is null while its handle has no session. pil_open fills it; pil_close clears it under
// the cancel lock and the mask.
pk_k *pil_handles[PIL_DEVICES];
PDEVICE_OBJECT pil_devices[PIL_DEVICES];
PDEVICE_OBJECT pil_log_device;
// One DPC per handle. Inserting a DPC that is already queued has no effect, so several
// notifications may share one run; that run takes one entry, and the rest stay in the ring for
// later signal requests.
KDPC pil_device_dpcs[PIL_DEVICES];

namespace {

KMUTEX driver_mutex;

// "\Device\" or "\DosDevices\" + prefix + suffix, in a pool buffer of
// WCHARs; the buffer is the caller's to free.
constexpr size_t kNameChars = 80;

void make_name(WCHAR *buffer, const char *head, const char *suffix) {
    char text[kNameChars];
    std::snprintf(text, sizeof text, "%s%s%s", head, pil_build.prefix, suffix);
    size_t i = 0;
    // The cast through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    // The bound leaves room for the terminator.
    for (; text[i] && i + 1 < kNameChars; ++i) buffer[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    buffer[i] = 0;
}

// One device and its link: the device in *out, or the failing status.
NTSTATUS make_device(PDRIVER_OBJECT driver, WCHAR *name, WCHAR *link, const char *suffix, bool exclusive,
                     int32_t index, PDEVICE_OBJECT *out) {
    make_name(name, "\\Device\\", suffix);
    make_name(link, "\\DosDevices\\", suffix);
    UNICODE_STRING n, l;
    RtlInitUnicodeString(&n, name);
    RtlInitUnicodeString(&l, link);
    PDEVICE_OBJECT d = nullptr;
    // The device extension is a single int32, the index that PilDispatch and pil_cancel read back
    // to find the session.
    NTSTATUS s = IoCreateDevice(driver, sizeof(int32_t), &n, PIL_DEVICE_TYPE, 0, exclusive, &d);
    if (!NT_SUCCESS(s)) return s;
    *static_cast<int32_t *>(d->DeviceExtension) = index;
    // Neither buffered nor direct: reads and writes get the caller's buffer.
    d->Flags &= ~(DO_BUFFERED_IO | DO_DIRECT_IO);
    *out = d;
    return IoCreateSymbolicLink(&l, &n);
}

void init_device_dpcs() {
    // PilSignalDpc ignores this context; it gets the handle number from the second system argument
    // that pk_k::queue passes.
    for (int i = 0; i < PIL_DEVICES; ++i) KeInitializeDpc(&pil_device_dpcs[i], PilSignalDpc, pil_devices[i]);
}

}  // namespace

PKMUTEX pil_driver_mutex() { return &driver_mutex; }

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registry_path) {
    auto *name = static_cast<WCHAR *>(ExAllocatePool(PagedPool, kNameChars * sizeof(WCHAR)));
    auto *link = static_cast<WCHAR *>(ExAllocatePool(PagedPool, kNameChars * sizeof(WCHAR)));
    if (!name || !link) {
        if (name) ExFreePool(name);
        if (link) ExFreePool(link);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS s = STATUS_SUCCESS;
    for (int i = 0; i < PIL_DEVICES && NT_SUCCESS(s); ++i) {
        char digits[12];
        // Padded to three digits, so device 7 gets the suffix 007.
        std::snprintf(digits, sizeof digits, "%03d", i);
        s = make_device(driver, name, link, digits, true, i, &pil_devices[i]);
    }
    if (NT_SUCCESS(s)) s = make_device(driver, name, link, "LOG", false, PIL_LOG_INDEX, &pil_log_device);
    ExFreePool(name);
    ExFreePool(link);
    if (!NT_SUCCESS(s)) return s;
    if (!driver->DeviceObject) return STATUS_NO_SUCH_DEVICE;
    for (UCHAR mj : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[mj] = PilDispatch;
    // No unload routine: the driver stays until the system stops.
    KeInitializeMutex(&driver_mutex, 1);
    pil_set_driver_mutex(&driver_mutex);
    pil_set_log_device(pil_log_device);
    // Must come before PilGetConfigInfo, which ends in pil_cards_init: without pil_arch that
    // returns at once and no card is set up.
    pil_one_time_init();
    return PilGetConfigInfo(driver, registry_path);
}

void pil_one_time_init() {
    // A set pil_arch marks the set-up as done, so a repeated call changes nothing.
    if (pil_arch) return;
    pil_os_set_steps(pil_cards_clear, init_device_dpcs);
    pil_os_init();
    pil_arch = pil_new_arch();
    if (!pil_arch) ohno(0, 0, "Out of memory building PIL architecture driver");
}

void pil_cards_init() {
    if (!pil_arch) return;
    for (int type : {2, 6}) {
        bus *b = pil_arch->getbus(type, 0);
        if (!b) continue;
        // All 16 slots are offered before the one setup call, because a bus may, as StubBus does,
        // set up only the slots it claimed here.
        for (int slot = 0; slot < 16; ++slot) b->wantit(slot, 0, 0);
        b->setup(0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
}
