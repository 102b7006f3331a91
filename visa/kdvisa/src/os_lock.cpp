// The process-wide VISA lock, delays and process and thread ids.
#include <cstdio>
#include <mutex>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace {
std::recursive_mutex *visaLock = nullptr;  // made once, kept for the process
bool lockCreated = false;
// How many levels of the VISA lock this thread holds.
thread_local ViUInt32 heldLevels = 0;
}  // namespace

extern "C" void osCritCreate(void) {
    char name[32];
    std::snprintf(name, sizeof name, "KDVISA_%lu", (unsigned long)osGetProcessID());
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, name);
    if (!sem) {
        warnLog("osCritCreate: named semaphore creation failed");
        return;
    }
    WaitForSingleObject(sem, INFINITE);
    if (!lockCreated) {
        visaLock = new std::recursive_mutex;
        lockCreated = true;
    }
    ReleaseSemaphore(sem, 1, nullptr);
    if (!CloseHandle(sem)) warnLog("osCritCreate: named semaphore destruction failed");
}

extern "C" void osCritEnter(void) {
    if (!lockCreated) return;
    visaLock->lock();
    ++heldLevels;
}

// A leave without a matching enter (the lock was made in between) does
// nothing.
extern "C" void osCritLeave(void) {
    if (!lockCreated || heldLevels == 0) return;
    --heldLevels;
    visaLock->unlock();
}

extern "C" ViUInt32 osCritLeaveAll(void) {
    ViUInt32 levels = heldLevels;
    for (ViUInt32 i = 0; i < levels; ++i) osCritLeave();
    return levels;
}

extern "C" void osCritReenter(ViUInt32 levels) {
    for (ViUInt32 i = 0; i < levels; ++i) osCritEnter();
}

extern "C" ViStatus osLongDelay(ViUInt32 ms) {
    ViUInt32 levels = osCritLeaveAll();
    Sleep(ms);
    osCritReenter(levels);
    return VI_SUCCESS;
}

extern "C" ViUInt32 osGetProcessID(void) { return GetCurrentProcessId(); }
extern "C" ViUInt32 osGetThreadID(void) { return GetCurrentThreadId(); }
