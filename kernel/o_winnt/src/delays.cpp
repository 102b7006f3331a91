// Delays: short ones spin, long ones give the driver mutex up.
#include "ierrno.h"
#include "os_internal.h"

namespace {
// Relative NT intervals are negative, in 100 ns units.
LARGE_INTEGER relative_100ns(LONGLONG units) {
    LARGE_INTEGER t;
    t.QuadPart = -units;
    return t;
}
}  // namespace

void pil_short_delay(unsigned short us) {
    if (us <= 50) {
        KeStallExecutionProcessor(us);
        return;
    }
    LARGE_INTEGER t = relative_100ns(LONGLONG(us) * 10);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

int pil_long_delay(unsigned short ms) {
    PKMUTEX mutex = pil_os::driver_mutex();
    if (mutex) KeReleaseMutex(mutex, FALSE);
    LARGE_INTEGER t = relative_100ns(LONGLONG(ms) * 10000);
    NTSTATUS waited = KeDelayExecutionThread(UserMode, TRUE, &t);
    int answer = waited == STATUS_ALERTED || waited == STATUS_USER_APC ? I_ERR_INTERRUPT : 0;
    if (!mutex) return answer;
    NTSTATUS taken = KeWaitForSingleObject(mutex, Executive, KernelMode, TRUE, nullptr);
    if (taken == STATUS_ALERTED || taken == STATUS_USER_APC) {
        // Mend: an alert that ends the wait for the mutex still leaves the
        // request holding it, as its caller releases it afterwards; the
        // request ends with the alert's answer.
        taken = KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
        if (taken == STATUS_SUCCESS) return I_ERR_INTERRUPT;
    }
    if (taken != STATUS_SUCCESS) {
        pil_log << char(1) << "error acquiring mutex, errno = " << static_cast<long>(taken) << '\n';
        return I_ERR_INTERNAL;
    }
    return answer;
}
