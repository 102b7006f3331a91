// The process-wide VISA lock, delays and process and thread ids.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "winhost/synch.h"
#include "winhost/threads.h"
#include "winhost/wintime.h"

namespace {
std::recursive_mutex *visaLock = nullptr;  // made once, kept for the process
// Set once the lock exists; read without a lock by every VISA call.
std::atomic<bool> lockCreated{false};
// How many levels of the VISA lock this thread holds.
thread_local ViUInt32 heldLevels = 0;
}  // namespace

// The named semaphore serialises the making of the lock; it is made only
// until the lock exists, so later opens of the manager cost nothing here.
extern "C" void osCritCreate(void) {
    if (lockCreated.load(std::memory_order_acquire)) return;
    char name[32];
    std::snprintf(name, sizeof name, "KDVISA_%lu", (unsigned long)osGetProcessID());
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, name);
    if (!sem) {
        warnLog("osCritCreate: named semaphore creation failed");
        return;
    }
    WaitForSingleObject(sem, INFINITE);
    if (!lockCreated.load(std::memory_order_relaxed)) {
        visaLock = new std::recursive_mutex;
        lockCreated.store(true, std::memory_order_release);
    }
    ReleaseSemaphore(sem, 1, nullptr);
    if (!CloseHandle(sem)) warnLog("osCritCreate: named semaphore destruction failed");
}

extern "C" void osCritEnter(void) {
    if (!lockCreated.load(std::memory_order_acquire)) return;
    visaLock->lock();
    ++heldLevels;
}

// A leave without a matching enter (the lock was made in between) does
// nothing.
extern "C" void osCritLeave(void) {
    if (!lockCreated.load(std::memory_order_acquire) || heldLevels == 0) return;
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
