// Named mutexes that survive a dead owner, and whether a process still
// runs.
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "winhost/process.h"
#include "winhost/synch.h"

// An existing mutex of that name is opened instead of made. FALSE means the caller does not own it
// yet and must still take it.
extern "C" ViStatus osMutexCreate(const char *name, void **out) {
    *out = CreateMutexA(nullptr, FALSE, name);
    if (!*out) return errLog(VI_ERROR_SYSTEM_ERROR, "CreateMutex failed, errno = %d", (int)GetLastError());
    return VI_SUCCESS;
}

// An abandoned mutex counts as taken: the caller owns it and must release it, but what it protects
// may be half changed, which the flag tells. A timeout is returned without a log entry.
extern "C" ViStatus osMutexTake(void *mutex, ViUInt32 ms, ViBoolean *abandoned) {
    *abandoned = VI_FALSE;
    switch (WaitForSingleObject(mutex, ms)) {
    case WAIT_OBJECT_0: return VI_SUCCESS;
    case WAIT_ABANDONED_0: *abandoned = VI_TRUE; return VI_SUCCESS;
    case WAIT_TIMEOUT: return VI_ERROR_TMO;
    default: return VI_ERROR_SYSTEM_ERROR;
    }
}

// Has to run on the thread that took the mutex, because ownership belongs to a thread.
extern "C" ViStatus osMutexRelease(void *mutex) {
    if (!ReleaseMutex(mutex)) return errLog(VI_ERROR_SYSTEM_ERROR, "ReleaseMutex failed, errno = %d", (int)GetLastError());
    return VI_SUCCESS;
}

extern "C" ViStatus osMutexDestroy(void *mutex) {
    if (!CloseHandle(mutex)) return errLog(VI_ERROR_SYSTEM_ERROR, "CloseHandle failed, errno = %d", (int)GetLastError());
    return VI_SUCCESS;
}

extern "C" ViBoolean osProcessAlive(ViUInt32 pid) { return kdh_process_alive(pid) ? VI_TRUE : VI_FALSE; }
