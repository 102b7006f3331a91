// libhwprb32.so: installing, asking and removing the hardware-check
// driver.
#include "nt_hwprb/hwcheck.h"

#include <cstring>

#include "nt_hwprb/hwprb_records.h"
#include "winhost/device.h"
#include "winhost/service.h"
#include "winhost/winhost.h"

namespace {

// The kernel host's start takes a process start: real time, not scaled.
constexpr DWORD kStartMs = 30000;
// Limits the stop both in HwcheckRemove and when a failed install is undone.
constexpr DWORD kStopMs = 10000;

HANDLE open_device() {
    return CreateFileA("\\\\.\\" HWC_DEVICE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

extern "C" int HwcheckInstall(const char *sys_path, HANDLE *handle) {
    // Set before any check, so that each failing return leaves the caller an invalid handle.
    if (handle) *handle = INVALID_HANDLE_VALUE;
    if (!sys_path || !*sys_path || !handle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LONG r = kdh_service_create(HWCHECK_SERVICE, HWCHECK_SERVICE, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                sys_path);
    // created and started note what this call did itself, and a failure undoes only that. If the
    // service existed but was stopped, a failed open stops it again and leaves it installed.
    const bool created = r == ERROR_SUCCESS;
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_EXISTS) {
        SetLastError(static_cast<DWORD>(r));
        return 0;
    }
    r = kdh_service_start(HWCHECK_SERVICE, kStartMs);
    const bool started = r == ERROR_SUCCESS;
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_ALREADY_RUNNING) {
        if (created) kdh_service_remove(HWCHECK_SERVICE);
        SetLastError(static_cast<DWORD>(r));
        return 0;
    }
    HANDLE h = open_device();
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first, because the stop and the removal may change the last error.
        const DWORD err = GetLastError();
        if (started) kdh_service_stop(HWCHECK_SERVICE, kStopMs);
        if (created) kdh_service_remove(HWCHECK_SERVICE);
        SetLastError(err);
        return 0;
    }
    *handle = h;
    return 1;
}

extern "C" int HwcheckIsQbx(HANDLE handle, unsigned short *type) {
    if (!type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    hwc_qbx_record r{};
    DWORD n = 0;
    // An answer of any other length counts as a failure too, and *type is not touched.
    if (!DeviceIoControl(handle, HWC_IOCTL_IS_QBX, &r, sizeof r, &r, sizeof r, &n, nullptr) || n != sizeof r)
        return 0;
    *type = r.hardware_type;
    return 1;
}

extern "C" int HwcheckRemove(HANDLE handle) {
    // Closed before the stop, since the caller's own open handle would keep the driver from
    // stopping.
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    // Refused while another user of the driver holds the device open: the
    // driver and its service stay for it.
    LONG r = kdh_service_stop(HWCHECK_SERVICE, kStopMs);
    // A driver that is not running is no failure here; its service is still removed.
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_NOT_ACTIVE) {
        SetLastError(static_cast<DWORD>(r));
        return 0;
    }
    r = kdh_service_remove(HWCHECK_SERVICE);
    if (r != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(r));
        return 0;
    }
    return 1;
}
