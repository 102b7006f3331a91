// Cross-process semaphores, events and shared memory over the host layer.
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "winhost/filemap.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace {
long lastError() { return (long)GetLastError(); }

// Unnamed events are kept for reuse when destroyed: making one maps a page
// of the host layer and closing it unmaps it, which costs more than the
// rest of opening and closing a session.  A spare comes back reset, in
// the state asked for, and is never shared: it belongs to one caller from
// create to destroy.  A forked child starts with no spares of its own.
class SpareEvents {
  public:
    // Reuses the spare given back last of the wanted kind and makes a new event when there is none
    // or the spare cannot be set.
    void *take(ViBoolean manualReset, ViBoolean initiallySet) {
        std::lock_guard<std::mutex> lock(mu);
        adopt();
        std::vector<void *> &pool = spare[manualReset ? 1 : 0];
        void *event = nullptr;
        if (!pool.empty()) {
            event = pool.back();
            pool.pop_back();
            // Spares are stored reset, so only a caller who wants a signalled event needs a change
            // here.
            if (initiallySet && !SetEvent(event)) {
                CloseHandle(event);
                event = nullptr;
            }
        }
        if (!event) event = CreateEventA(nullptr, manualReset, initiallySet, nullptr);
        // The kind is noted because give receives just the handle and must find the right pool.
        if (event) live[event] = manualReset != VI_FALSE;
        return event;
    }

    // ALREADY_GIVEN marks a second destroy of the same event. Closing it then would leave a dead
    // handle in the pool for a later take to hand out.
    enum Given { KEPT, NOT_OURS, ALREADY_GIVEN };
    // NOT_OURS for a named event, which the caller closes.
    Given give(void *event) {
        std::lock_guard<std::mutex> lock(mu);
        adopt();
        auto it = live.find(event);
        if (it == live.end()) {
            for (auto &pool : spare)
                for (void *e : pool)
                    if (e == event) return ALREADY_GIVEN;
            return NOT_OURS;
        }
        std::vector<void *> &pool = spare[it->second ? 1 : 0];
        live.erase(it);
        // Reset before it is stored, which is the state take relies on. An event that cannot be
        // reset, or that finds 32 spares of its kind waiting, is closed.
        if (pool.size() < kMaxSpare && ResetEvent(event)) pool.push_back(event);
        else CloseHandle(event);
        return KEPT;
    }

  private:
    static constexpr size_t kMaxSpare = 32;

    // After a fork the spares are shared with the parent: drop them.
    void adopt() {
        // Compared at every take and give, so a child notices the fork on its first use. The first
        // call in a process also passes here, with owner 0 and nothing to drop.
        DWORD pid = GetCurrentProcessId();
        if (pid == owner) return;
        owner = pid;
        for (auto &pool : spare) {
            for (void *e : pool) CloseHandle(e);
            pool.clear();
        }
        // Events the child inherited while they were in use are now unknown, so give answers
        // NOT_OURS and osEventDestroy closes them directly.
        live.clear();
    }

    // Guards all the members below; adopt expects it to be held.
    std::mutex mu;
    DWORD owner = 0;
    std::unordered_map<void *, bool> live;  // handed out: manual reset or not
    std::vector<void *> spare[2];           // auto reset, manual reset
};

SpareEvents &spareEvents() {
    // Never deleted, so events destroyed late in process exit still find the pools.
    static SpareEvents *s = new SpareEvents;  // lives as long as the process
    return *s;
}
}  // namespace

// Builds a lock from a counter and a semaphore, so that an uncontended take needs no wait. The
// counter starts at -1, which means free, and holds the number of holders and waiters less one.
// For a named semaphore it lies in shared memory, where every process counts in the same place;
// for an unnamed one it is on the heap.
extern "C" ViStatus osSemCreate(long, const char *name, SemStructure **out) {
    *out = nullptr;
    SemStructure *sem = new (std::nothrow) SemStructure{nullptr, nullptr, nullptr};
    if (!sem) return errLog(VI_ERROR_SYSTEM_ERROR, "osSemCreate: couldn't allocate new SemStructre");
    if (name) {
        // A named mutex, not a semaphore: a process that dies between taking
        // and giving it back leaves it abandoned, and the next one goes on.
        HANDLE createLock = CreateMutexA(nullptr, FALSE, kSemCreateLockName);
        if (!createLock) {
            delete sem;
            return errLog(VI_ERROR_SYSTEM_ERROR, "semCreateLockHandle failed, errno = %d", (int)lastError());
        }
        // Held across making the block and writing its first value, so no other process can open
        // the block while the counter is still unset.
        DWORD w = WaitForSingleObject(createLock, INFINITE);
        if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED_0) {
            CloseHandle(createLock);
            delete sem;
            return errLog(VI_ERROR_SYSTEM_ERROR, "semCreateLockHandle failed, errno = %d", (int)lastError());
        }
        void *block = nullptr;
        ViUInt16 created = 0;
        char *address = nullptr;
        ViStatus s = osShmCreate((std::string(name) + "_semShmName").c_str(), 4, &block, &created);
        if (s == VI_SUCCESS) s = osShmAttach(block, &address);
        if (s == VI_SUCCESS) {
            sem->counterBlock = block;
            sem->counter = reinterpret_cast<volatile ViInt32 *>(address);
            // Only the creator sets the counter. An opener that did so would wipe out the holders
            // and waiters already counted.
            if (created) *sem->counter = -1;
        } else if (block) {
            osShmDestroy(block);
        }
        ReleaseMutex(createLock);
        CloseHandle(createLock);
        if (s != VI_SUCCESS) {
            delete sem;
            return s;
        }
    } else {
        sem->counter = new (std::nothrow) ViInt32(-1);
        if (!sem->counter) {
            delete sem;
            return errLog(VI_ERROR_SYSTEM_ERROR, "osSemCreate: couldn't allocate new SemStructre");
        }
    }
    // Starts at 0 because the first taker passes on the counter alone; the semaphore is there just
    // to wake waiters.
    sem->semaphore = CreateSemaphoreA(nullptr, 0, 65535, name);
    if (!sem->semaphore) {
        // Saved first, since the clean-up calls below may change the last error.
        int err = (int)lastError();
        osSemDestroy(sem, 0);
        return errLog(VI_ERROR_SYSTEM_ERROR, "CreateSemaphore failed, errno = %d", err);
    }
    *out = sem;
    return VI_SUCCESS;
}

// The first taker moves the counter from -1 to 0 and goes on. A second moves it to 1, which is
// above 0, and waits for the semaphore.
extern "C" ViStatus osSemP(SemStructure *sem) {
    if (__atomic_add_fetch(sem->counter, 1, __ATOMIC_SEQ_CST) > 0 &&
        WaitForSingleObject(sem->semaphore, INFINITE) != WAIT_OBJECT_0)
        return errLog(VI_ERROR_SYSTEM_ERROR, "WaitForSingleObject failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

// With one waiter the counter goes from 1 to 0 and the semaphore is released once for it. Without
// one it goes from 0 to -1 and no release is made, which would otherwise let a later waiter
// through too early.
extern "C" ViStatus osSemV(SemStructure *sem) {
    if (__atomic_sub_fetch(sem->counter, 1, __ATOMIC_SEQ_CST) >= 0 && !ReleaseSemaphore(sem->semaphore, 1, nullptr))
        return errLog(VI_ERROR_SYSTEM_ERROR, "ReleaseSemaphore failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

// counterBlock tells where the counter lives: a mapped view is detached and its handle closed, a
// heap counter is deleted. It also accepts a half-built structure without a semaphore, as
// osSemCreate passes on failure.
extern "C" ViStatus osSemDestroy(SemStructure *sem, ViUInt16) {
    if (!sem) return VI_SUCCESS;
    ViStatus s = VI_SUCCESS;
    if (sem->counterBlock) {
        osShmDetach(const_cast<char *>(reinterpret_cast<volatile char *>(sem->counter)));
        osShmDestroy(sem->counterBlock);
    } else {
        delete const_cast<ViInt32 *>(sem->counter);
    }
    if (sem->semaphore && !CloseHandle(sem->semaphore))
        s = errLog(VI_ERROR_SYSTEM_ERROR, "CloseHandle failed, errno = %d", (int)lastError());
    delete sem;
    return s;
}

// Named events may be shared with other processes, so they bypass the spare pools and are really
// created and closed.
extern "C" ViStatus osEventCreate(ViBoolean manualReset, ViBoolean initiallySet, const char *name, void **out) {
    *out = name && *name ? CreateEventA(nullptr, manualReset, initiallySet, name)
                         : spareEvents().take(manualReset, initiallySet);
    if (!*out) return errLog(VI_ERROR_SYSTEM_ERROR, "CreateEvent failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

extern "C" ViStatus osEventDestroy(void *event) {
    switch (spareEvents().give(event)) {
    case SpareEvents::KEPT: return VI_SUCCESS;
    // Nothing is closed here; the error code is set by hand so that the log line below reports an
    // invalid handle.
    case SpareEvents::ALREADY_GIVEN: SetLastError(ERROR_INVALID_HANDLE); break;
    case SpareEvents::NOT_OURS:
        if (CloseHandle(event)) return VI_SUCCESS;
        break;
    }
    return errLog(VI_ERROR_SYSTEM_ERROR, "CloseHandle failed, errno = %d", (int)lastError());
}

extern "C" ViStatus osEventReset(void *event) {
    if (!ResetEvent(event)) return errLog(VI_ERROR_SYSTEM_ERROR, "ResetEvent failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

extern "C" ViStatus osEventSet(void *event) {
    if (!SetEvent(event)) return errLog(VI_ERROR_SYSTEM_ERROR, "SetEvent failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

extern "C" ViStatus osEventPulse(void *event) {
    if (!PulseEvent(event)) return errLog(VI_ERROR_SYSTEM_ERROR, "PulseEvent failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

// Returns a timeout without logging it; osEventWaitForSingle is the same wait with a log entry for
// the timeout.
extern "C" ViStatus osEventWaitQuiet(void *event, ViUInt32 ms) {
    switch (WaitForSingleObject(event, ms)) {
    case WAIT_OBJECT_0: return VI_SUCCESS;
    case WAIT_TIMEOUT: return VI_ERROR_TMO;
    default: return errLog(VI_ERROR_SYSTEM_ERROR, "WaitForSingleEvent failed, errno = %d", (int)lastError());
    }
}

extern "C" ViStatus osEventWaitForSingle(void *event, ViUInt32 ms) {
    ViStatus s = osEventWaitQuiet(event, ms);
    if (s == VI_ERROR_TMO) return errLog(VI_ERROR_TMO, "WaitForSingleEvent timed out");
    return s;
}

// Opens the named block or makes it, and sets created to 1 just for the caller that made it. That
// caller has to initialise the contents, and the others must leave them alone.
extern "C" ViStatus osShmCreate(const char *name, ViUInt32 size, void **handle, ViUInt16 *created) {
    *handle = nullptr;
    *created = 0;
    // A successful call is judged by the last error afterwards, so a value left from earlier must
    // not be mistaken for its result.
    SetLastError(0);
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    if (!h) return errLog(VI_ERROR_SYSTEM_ERROR, "osShmCreate: CreateFileMapping failed, errno = %d", (int)lastError());
    DWORD err = GetLastError();
    if (err != 0 && err != (DWORD)ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return errLog(VI_ERROR_SYSTEM_ERROR, "osShmCreate: error, errno = %d", (int)err);
    }
    *created = err == (DWORD)ERROR_ALREADY_EXISTS ? 0 : 1;
    *handle = h;
    return VI_SUCCESS;
}

// The length 0 maps the block from its start to its end, so the size need not be known here.
extern "C" ViStatus osShmAttach(void *handle, char **address) {
    *address = static_cast<char *>(MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!*address)
        return errLog(VI_ERROR_SYSTEM_ERROR, "osShmAttach: MapViewOfFile failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

// Ends the view only; the handle from osShmCreate remains open until osShmDestroy.
extern "C" ViStatus osShmDetach(char *address) {
    if (!UnmapViewOfFile(address))
        return errLog(VI_ERROR_SYSTEM_ERROR, "osShmDetach: UnmapViewOfFile failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}

// Closes this process's handle. The block itself lives on while another handle or view of it
// exists.
extern "C" ViStatus osShmDestroy(void *handle) {
    if (!CloseHandle(handle))
        return errLog(VI_ERROR_SYSTEM_ERROR, "osShmDestroy: CloseHandle failed, errno = %d", (int)lastError());
    return VI_SUCCESS;
}
