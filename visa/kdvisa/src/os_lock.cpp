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
    if (lockCreated.load(std::memory_order_acquire)) visaLock->lock();
}

extern "C" void osCritLeave(void) {
    if (lockCreated.load(std::memory_order_acquire)) visaLock->unlock();
}

extern "C" ViStatus osLongDelay(ViUInt32 ms) {
    osCritLeave();
    Sleep(ms);
    osCritEnter();
    return VI_SUCCESS;
}

extern "C" ViUInt32 osGetProcessID(void) { return GetCurrentProcessId(); }
extern "C" ViUInt32 osGetThreadID(void) { return GetCurrentThreadId(); }
