/* Services: daemons with start, stop and status.
 *
 * A service is described by its key
 * HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name> in the
 * registry store, with the values "ImagePath" (the program, a Windows or
 * host path; started with the argument vector {ImagePath, name}, never
 * through a shell), "DisplayName", "Type" (SERVICE_WIN32_OWN_PROCESS),
 * "Start" and "ErrorControl".  Service names are plain file names compared
 * without case.
 *
 * The daemon calls kdh_service_begin when it is ready, waits on the stop
 * event it gets there, and calls kdh_service_end before it exits.
 *
 * A kernel driver's service (Type SERVICE_KERNEL_DRIVER, written by its
 * installer or kdh_service_create) runs in the kernel host: kdh_service_start loads its driver
 * (ImagePath, else DRIVERS\<name>.sys, by the boot drivers' rule) in the
 * kernel host daemon, starting the host when none runs, and
 * kdh_service_stop unloads it (ERROR_SERVICE_NOT_ACTIVE when it is not
 * loaded or no host runs, ERROR_INVALID_SERVICE_CONTROL for a
 * driver without an unload routine or with open handles); a driver that
 * fails its DriverEntry answers its status as a Win32 error.  While its
 * driver is loaded there kdh_service_status answers SERVICE_RUNNING with
 * the host's process id (the host holds the service's run lock).  A
 * daemon that dies is seen as stopped at once (its run lock is a file lock
 * the host drops with the process). */
#ifndef WINHOST_SERVICE_H
#define WINHOST_SERVICE_H

#include "wintypes.h"

#define SERVICE_KERNEL_DRIVER 0x1u
#define SERVICE_WIN32_OWN_PROCESS 0x10u
#define SERVICE_BOOT_START 0u
#define SERVICE_SYSTEM_START 1u
#define SERVICE_AUTO_START 2u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u
#define SERVICE_ERROR_NORMAL 1u

/* states */
#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u

WINHOST_BEGIN_DECLS

/* Writes the service's key.  ERROR_SERVICE_EXISTS when it is there,
 * ERROR_INVALID_NAME for a name that is not a plain file name,
 * ERROR_INVALID_PARAMETER for a missing image path or a start type above
 * SERVICE_DISABLED. */
WINHOST_API LONG kdh_service_install(const char *name, const char *display_name,
                                     const char *image_path, DWORD start_type);
/* The same for a service of either type: SERVICE_WIN32_OWN_PROCESS (a
 * daemon, as kdh_service_install) or SERVICE_KERNEL_DRIVER (a kernel
 * driver's, its image path the driver file: a plain name in the drivers
 * folder or a path in the installation's folders, see
 * kh_load_service).  ERROR_INVALID_PARAMETER for another type, else as
 * kdh_service_install. */
WINHOST_API LONG kdh_service_create(const char *name, const char *display_name, DWORD service_type,
                                    DWORD start_type, const char *image_path);
/* Deletes the key with its subkeys.  ERROR_SERVICE_DOES_NOT_EXIST, or
 * ERROR_SERVICE_ALREADY_RUNNING while the daemon runs. */
WINHOST_API LONG kdh_service_remove(const char *name);

/* Starts the daemon and waits (at most timeout_ms) until it is running.
 * 0, ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_ALREADY_RUNNING,
 * ERROR_FILE_NOT_FOUND (program missing), ERROR_SERVICE_REQUEST_TIMEOUT
 * (not running in time; the daemon is left to come up or fail). */
WINHOST_API LONG kdh_service_start(const char *name, DWORD timeout_ms);
/* Sets the daemon's stop event and waits (at most timeout_ms) until it has
 * ended.  0, ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_NOT_ACTIVE,
 * ERROR_SERVICE_REQUEST_TIMEOUT. */
WINHOST_API LONG kdh_service_stop(const char *name, DWORD timeout_ms);
/* The state and, while it runs, the daemon's process id (else 0):
 * SERVICE_STOPPED, SERVICE_START_PENDING (the daemon is in
 * kdh_service_begin, or between kdh_service_begin_pending and
 * kdh_service_running), SERVICE_RUNNING, SERVICE_STOP_PENDING (asked to
 * stop, not yet ended).  0 or ERROR_SERVICE_DOES_NOT_EXIST. */
WINHOST_API LONG kdh_service_status(const char *name, DWORD *state, DWORD *pid);
/* Whether the service's last daemon ended without kdh_service_end (it was
 * killed or crashed): *pid is that daemon's process id, or 0 while a daemon
 * runs or starts, after one that ended through kdh_service_end, and for a
 * service that never ran (or a kernel driver's).  The mark goes when the
 * next daemon takes the service.  0, ERROR_INVALID_NAME or
 * ERROR_SERVICE_DOES_NOT_EXIST. */
WINHOST_API LONG kdh_service_lost(const char *name, DWORD *pid);

/* Daemon side: marks the service running in this process and gives the
 * manual-reset stop event (owned by the caller, closed with CloseHandle).
 * ERROR_SERVICE_ALREADY_RUNNING when another process runs it (or starts
 * it), ERROR_INVALID_NAME, ERROR_INVALID_PARAMETER for a null stop_event,
 * ERROR_ACCESS_DENIED when the run folder cannot be written.  The same as
 * kdh_service_begin_pending followed by kdh_service_running. */
WINHOST_API LONG kdh_service_begin(const char *name, HANDLE *stop_event);
/* Daemon side, for a daemon that has work to do before it serves: takes
 * the service for this process as kdh_service_begin does (same results),
 * but the service stays SERVICE_START_PENDING (kdh_service_start keeps
 * waiting) until kdh_service_running.  A stop asked for meanwhile sets the
 * stop event; the daemon may then end with kdh_service_end without ever
 * reporting running.  Any thread; once per service and process. */
WINHOST_API LONG kdh_service_begin_pending(const char *name, HANDLE *stop_event);
/* Daemon side: reports the service taken with kdh_service_begin_pending
 * as SERVICE_RUNNING and wakes a waiting kdh_service_start.  0,
 * ERROR_SERVICE_NOT_ACTIVE when this process has not taken it,
 * ERROR_WRITE_FAULT. */
WINHOST_API LONG kdh_service_running(const char *name);
/* Daemon side: marks the service stopped. */
WINHOST_API void kdh_service_end(const char *name);

WINHOST_END_DECLS

#endif
