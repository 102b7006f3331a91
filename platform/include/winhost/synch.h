/* Mutexes, events, semaphores and waits, named or unnamed.
 *
 * A named object is shared by every process of the same installation (root
 * folder) that uses the same name; names are compared with case, and a
 * leading "Global\" or "Local\" is ignored.  Mutexes, events, semaphores and
 * file mappings share one name space: creating or opening a name that is
 * held by an object of another kind fails with ERROR_INVALID_HANDLE.
 * Create* of a name that already exists opens it and leaves
 * ERROR_ALREADY_EXISTS as the last error (0 otherwise).  An object lives
 * while any process holds a handle to it and starts afresh after that, also
 * when every holder died.  Objects are made for the owner and the group;
 * the security attributes and descriptors are accepted and not used.
 *
 * Every timeout is in milliseconds of the host layer's clock (see
 * wintime.h); INFINITE waits without bound. */
#ifndef WINHOST_SYNCH_H
#define WINHOST_SYNCH_H

#include "wintypes.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_ABANDONED WAIT_ABANDONED_0
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

/* Access masks for Open*: any non-zero value grants full access. */
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

/* A descriptor record for code that builds one before creating objects;
 * the host layer's objects always carry owner-and-group access. */
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    void *Owner, *Group, *Sacl, *Dacl;
} SECURITY_DESCRIPTOR, *PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_REVISION 1

WINHOST_BEGIN_DECLS

WINHOST_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision);
WINHOST_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR sd, BOOL present, void *dacl,
                                           BOOL defaulted);

/* Mutex: recursive for the owning thread.  When the owner thread or its
 * process ends while holding it, the next wait returns WAIT_ABANDONED_0
 * (+ index) and the waiter owns it.  ReleaseMutex by a thread that does not
 * own it fails with ERROR_NOT_OWNER.  Closing a handle does not release
 * the mutex: a thread that closed its last handle still owns it, and it is
 * abandoned when that thread or its process ends.  With initial_owner the
 * creator owns a new mutex before any other process can open it. */
WINHOST_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name);
WINHOST_API HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
WINHOST_API BOOL ReleaseMutex(HANDLE mutex);

/* Event: manual reset (stays set until ResetEvent) or auto reset (a wait
 * that ends on it resets it, so one waiter is released per set).
 * PulseEvent releases the threads waiting at that moment (all of them for a
 * manual event, one for an auto event) and leaves the event reset. */
WINHOST_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state,
                                LPCSTR name);
WINHOST_API HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
WINHOST_API BOOL SetEvent(HANDLE event);
WINHOST_API BOOL ResetEvent(HANDLE event);
WINHOST_API BOOL PulseEvent(HANDLE event);

/* Semaphore: a count between 0 and its maximum; a wait takes one.
 * ReleaseSemaphore beyond the maximum fails with ERROR_TOO_MANY_POSTS and
 * changes nothing. */
WINHOST_API HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial_count,
                                    LONG maximum_count, LPCSTR name);
WINHOST_API HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
WINHOST_API BOOL ReleaseSemaphore(HANDLE sem, LONG release_count, LONG *previous_count);

/* Waits on a mutex, event, semaphore or thread handle.  Returns
 * WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT, or WAIT_FAILED with the
 * last error set (ERROR_INVALID_HANDLE for a handle that cannot be waited
 * on). */
WINHOST_API DWORD WaitForSingleObject(HANDLE h, DWORD timeout_ms);

/* Waits on count (1..MAXIMUM_WAIT_OBJECTS) objects; named and unnamed
 * objects may be mixed.  wait_all = FALSE: until any one is signalled, and
 * takes the first signalled one in array order: returns WAIT_OBJECT_0 + i
 * or WAIT_ABANDONED_0 + i.  wait_all = TRUE: until all of them are
 * signalled at once, and then takes all of them together (WAIT_OBJECT_0);
 * nothing is taken while any one is not signalled.  Such a wait on all
 * takes events, semaphores and threads: a mutex among them gives
 * WAIT_FAILED with ERROR_NOT_SUPPORTED, one object given twice
 * ERROR_INVALID_PARAMETER. */
WINHOST_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all,
                                         DWORD timeout_ms);

/* Closes any handle of the host layer (objects, mappings, threads, event
 * sources).  FALSE with ERROR_INVALID_HANDLE for an unknown handle. */
WINHOST_API BOOL CloseHandle(HANDLE h);

/* The prefix of the host names ("kdio.<root id>.") under which the named
 * objects of the installation at root (NULL: the current one) live in
 * /dev/shm, for tools that list or clear what killed processes left.
 * Returns the text length, or the size needed when it does not fit. */
WINHOST_API UINT kdh_object_prefix(const char *root, char *buf, UINT size);

WINHOST_END_DECLS

#endif
