/* Threads, thread-local slots and ids.
 *
 * A thread handle can be waited on (signalled when the thread has ended)
 * and is closed with CloseHandle; closing does not stop the thread. */
#ifndef WINHOST_THREADS_H
#define WINHOST_THREADS_H

#include "wintypes.h"

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64
#define STILL_ACTIVE 259u

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID param);

WINHOST_BEGIN_DECLS

/* CreateThread flags */
#define CREATE_SUSPENDED 0x00000004u

/* SetThreadPriority levels */
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15

/* Starts fn(param) on a new thread.  stack_size 0 takes the default;
 * flags 0 or CREATE_SUSPENDED (anything else: ERROR_INVALID_PARAMETER): a
 * suspended thread runs nothing of its own, not even the attach hooks,
 * until ResumeThread (one whose handle is closed first never runs).  The
 * thread id is stored in *thread_id when that is
 * not NULL.  NULL on failure. */
WINHOST_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack_size,
                                LPTHREAD_START_ROUTINE fn, LPVOID param, DWORD flags,
                                LPDWORD thread_id);
/* Lets a thread made with CREATE_SUSPENDED run.  Returns the suspend
 * count before the call (1 for a suspended thread, 0 for one that runs),
 * or 0xFFFFFFFF with ERROR_INVALID_HANDLE. */
WINHOST_API DWORD ResumeThread(HANDLE thread);

/* Accepts one of the THREAD_PRIORITY_* levels for a thread; the host
 * schedules every thread alike, so the level is advisory.  FALSE with
 * ERROR_INVALID_PARAMETER for another value, ERROR_INVALID_HANDLE for a
 * handle that is not a thread. */
WINHOST_API BOOL SetThreadPriority(HANDLE thread, int priority);

/* STILL_ACTIVE while the thread runs, then the value fn returned. */
WINHOST_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);

/* Host process id and host thread id (unique on the machine). */
WINHOST_API DWORD GetCurrentProcessId(void);
WINHOST_API DWORD GetCurrentThreadId(void);

/* Thread-local slots: a new index reads NULL in every thread. */
WINHOST_API DWORD TlsAlloc(void);
WINHOST_API BOOL TlsFree(DWORD index);
WINHOST_API LPVOID TlsGetValue(DWORD index);
WINHOST_API BOOL TlsSetValue(DWORD index, LPVOID value);

/* Attach and detach hooks of a library (its thread-attach and
 * thread-detach work): attach runs at the start of each thread made by
 * CreateThread, detach when such a thread ends and when any other thread
 * that used a thread-local slot ends.  Either may be NULL.  Returns 0, or
 * ERROR_NOT_ENOUGH_MEMORY when 16 pairs are registered already. */
typedef void (*kdh_thread_hook)(void);
WINHOST_API LONG kdh_add_thread_hooks(kdh_thread_hook attach, kdh_thread_hook detach);
WINHOST_API void kdh_remove_thread_hooks(kdh_thread_hook attach, kdh_thread_hook detach);

/* Names the calling thread (as the host's tools and /proc show it; the
 * first 15 characters count).  0, or ERROR_INVALID_PARAMETER for a null
 * name. */
WINHOST_API LONG kdh_set_thread_name(LPCSTR name);

WINHOST_END_DECLS

#endif
