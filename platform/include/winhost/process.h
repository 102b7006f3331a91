/* Starting programs and asking after processes.
 *
 * Programs are started with an argument vector; no shell is involved, so
 * blanks, quotes and other characters in the arguments arrive unchanged. */
#ifndef WINHOST_PROCESS_H
#define WINHOST_PROCESS_H

#include "wintypes.h"

/* kdh_start_process flags */
#define KDH_PROCESS_WAIT 0x1u     /* wait for the program to end */
#define KDH_PROCESS_DETACHED 0x2u /* a daemon: own session, not a child */

WINHOST_BEGIN_DECLS

/* Starts the program (a Windows path under the root or a host path) with
 * argv (argv[0] is the name it sees; NULL-terminated), hidden: its standard
 * input is /dev/null, its output goes where ours does.  The process id
 * goes to *pid when that is not NULL.  With KDH_PROCESS_WAIT the call
 * returns when the program has ended and its exit code (128 + signal when
 * a signal ended it) goes to *exit_code.  Returns 0, ERROR_FILE_NOT_FOUND
 * when the program does not exist or cannot be run, ERROR_INVALID_PARAMETER
 * for a missing argument vector or unknown flags. */
WINHOST_API LONG kdh_start_process(const char *program, const char *const argv[], DWORD flags,
                                   DWORD *pid, DWORD *exit_code);

/* Waits for a child started without KDH_PROCESS_WAIT (not for a detached
 * one) to end.  WAIT_OBJECT_0 with the exit code, WAIT_TIMEOUT, or
 * WAIT_FAILED with ERROR_INVALID_PARAMETER when pid is not such a child. */
WINHOST_API DWORD kdh_wait_process(DWORD pid, DWORD timeout_ms, DWORD *exit_code);

/* Ends a child started without KDH_PROCESS_WAIT (not a detached one) at
 * once, as a kill does; the caller still waits for it with
 * kdh_wait_process (its exit code is then 128 + 9).  0, or
 * ERROR_INVALID_PARAMETER when pid is not such a child.  A child that has
 * ended already but was not waited for: 0, nothing done. */
WINHOST_API LONG kdh_terminate_process(DWORD pid);
/* 1 while the process with that id runs (an ended child that was not yet
 * waited for counts as ended), else 0. */
WINHOST_API int kdh_process_alive(DWORD pid);
/* Argument index of the running process's argument vector (index 0 the
 * name it was started with) into out.  0, ERROR_INVALID_PARAMETER (null
 * out or size 0), ERROR_NOT_FOUND (no such process, or fewer arguments),
 * ERROR_INSUFFICIENT_BUFFER. */
WINHOST_API LONG kdh_process_argument(DWORD pid, unsigned index, char *out, size_t size);
/* The file this program was started as: the path its starter gave (a link
 * in the root's folders stays the link, as kdh_start_process gives it),
 * made absolute; below the root as a Windows path ("C:\KDIO\bin\x"),
 * elsewhere as the host path.  0, ERROR_INVALID_PARAMETER
 * (null out or size 0), ERROR_INSUFFICIENT_BUFFER, or ERROR_FILE_NOT_FOUND
 * when the host does not tell it. */
WINHOST_API LONG kdh_program_file(char *out, size_t size);

WINHOST_END_DECLS

#endif
