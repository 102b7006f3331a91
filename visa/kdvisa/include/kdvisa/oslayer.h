// The engine's thin layer over the operating system: pointer probes, the
// process-wide VISA lock, library loading, cross-process semaphores, events
// and shared memory, and the operating-system and hardware types.
#pragma once

#include <stddef.h>

#include "visa.h"

// One cross-process semaphore used as a mutex.  The counter reads -1 when
// free, 0 when taken without waiters, and the number of waiters above that.
struct SemStructure {
    void *semaphore;
    volatile ViInt32 *counter;
    void *counterBlock;  // the shared block holding the counter; none for an unnamed one
};

extern "C" {

ViBoolean osIsBadCodePtr(const void *address);
ViBoolean osIsBadReadPtr(const void *address, size_t n);
ViBoolean osIsBadWritePtr(void *address, size_t n);
// Leaves every level of the VISA lock this thread holds, sleeps, enters it
// again to the same depth.
ViStatus osLongDelay(ViUInt32 ms);
ViUInt32 osGetProcessID(void);
ViUInt32 osGetThreadID(void);

// Binds an entry by name.  Flag 0: the driver text is the library name;
// flag 1: the library "<VISA library directory>/<driver>32.dll".  A library
// that is absent, or lacks the entry, yields to visa32's own module.
ViStatus osLoadEntryPoint(const char *driver, const char *entry, void **out, ViUInt16 flag);
// Unloads one library that osLoadEntryPoint loaded with flag 0.
void osUnloadLibrary(const char *path);
// Unloads every library osLoadEntryPoint loaded.
void osUnloadLibraries(void);

void osCritCreate(void);
void osCritEnter(void);
void osCritLeave(void);
// For a wait inside nested VISA calls: leaves every level of the VISA lock
// the calling thread holds and tells how many; osCritReenter takes that
// many again.  Another thread may run any VISA call in between, so what
// was read under the lock must be read again afterwards.
ViUInt32 osCritLeaveAll(void);
void osCritReenter(ViUInt32 levels);

// The first argument is kept for the callers' sake and not used.
// Named semaphores are made one at a time across processes under this
// named mutex.
#define kSemCreateLockName "KDVISA_osSemCreateLock"
ViStatus osSemCreate(long unused, const char *name, SemStructure **out);
ViStatus osSemP(SemStructure *sem);
ViStatus osSemV(SemStructure *sem);
// The flag is kept for the callers' sake and not used.
ViStatus osSemDestroy(SemStructure *sem, ViUInt16 unused);

ViStatus osEventCreate(ViBoolean manualReset, ViBoolean initiallySet, const char *name, void **out);
ViStatus osEventDestroy(void *event);
ViStatus osEventReset(void *event);
ViStatus osEventSet(void *event);
ViStatus osEventPulse(void *event);
ViStatus osEventWaitForSingle(void *event, ViUInt32 ms);
// As osEventWaitForSingle, but a timeout (VI_ERROR_TMO) is not logged.
ViStatus osEventWaitQuiet(void *event, ViUInt32 ms);

// A named mutex of the host layer: recursive for the owning thread; when
// its owner ends holding it, the next take gets it with *abandoned set.
// osMutexTake waits at most ms milliseconds: VI_SUCCESS, VI_ERROR_TMO, or
// VI_ERROR_SYSTEM_ERROR (neither logged).  The others log their failures
// as VI_ERROR_SYSTEM_ERROR.
ViStatus osMutexCreate(const char *name, void **out);
ViStatus osMutexTake(void *mutex, ViUInt32 ms, ViBoolean *abandoned);
ViStatus osMutexRelease(void *mutex);
ViStatus osMutexDestroy(void *mutex);
// Whether the process with that id still runs.
ViBoolean osProcessAlive(ViUInt32 pid);

ViStatus osShmCreate(const char *name, ViUInt32 size, void **handle, ViUInt16 *created);
ViStatus osShmAttach(void *handle, char **address);
ViStatus osShmDetach(char *address);
ViStatus osShmDestroy(void *handle);

}  // extern "C"

enum OsType : ViUInt16 { OS_UNKNOWN = 0, OS_WIN32S = 2, OS_WIN95 = 4, OS_WINNT = 6 };

enum HardwareType : ViUInt16 {
    HW_UNINITIALIZED = 0,
    HW_UNKNOWN = 1,
    HW_QBX7 = 2,
    HW_QBX8 = 3,
    HW_VXI_PC_LINK = 4,
    HW_T963X = 5,
    HW_1394_LINK = 6,
};

class GetHardwareType {
  public:
    static ViStatus getOsType(OsType *out);
    static ViStatus getHardwareType(HardwareType *out);
    static const char *hwTypeToString(HardwareType type);
    // Closes the kept handle of the shared block.
    static void release();
};
