/* libhwprb32.so ("hwprb32.dll"): the hardware-check driver for user mode.
 * It installs the driver hwprb32.sys as the kernel-driver service
 * "TovlHwcheck" (demand start), starts it in the kernel host, opens its
 * device "\\.\HwcDev" and stops and removes it again.  The device opens
 * only for the kernel host's own user (the installation's administrator);
 * for anyone else HwcheckInstall fails.
 *
 * Threads: any; the calls keep no state of their own (the store, the
 * kernel host and the handle are the state), so two callers of one
 * process or two processes may use the driver at once: a service that is
 * there already is used as it is, and the driver is stopped only once no
 * handle of any caller is open. */
#ifndef NT_HWPRB_HWCHECK_H
#define NT_HWPRB_HWCHECK_H

#include "winhost/wintypes.h"

#define HWCHECK_SERVICE "TovlHwcheck"

WINHOST_BEGIN_DECLS

/* Installs the service from sys_path (the driver file: a Windows path in
 * the installation's folders, "C:\KDIO\bin\hwprb32.sys"; the kernel host
 * loads nothing from elsewhere) unless it is there, starts it unless it
 * runs (waiting at most 30 s of real time for the kernel host) and opens
 * the device into *handle.  Non-zero on success.  0 for a null argument or
 * any failure (GetLastError tells it), after which nothing this call
 * installed or started is left and *handle is INVALID_HANDLE_VALUE. */
__attribute__((visibility("default"))) int HwcheckInstall(const char *sys_path, HANDLE *handle);
/* Asks the driver for the embedded controller's hardware type (the
 * request 0x9C412454) into *type (0: not an embedded controller).
 * Non-zero when it could ask; 0 for a null type or a handle the request
 * fails on, and *type is then left alone. */
__attribute__((visibility("default"))) int HwcheckIsQbx(HANDLE handle, unsigned short *type);
/* Closes the handle (INVALID_HANDLE_VALUE or null: none), then stops the
 * driver and removes the service.  While another handle of the device is
 * open (another user of the driver) the driver is not stopped and the
 * service stays.  Non-zero when the service is gone. */
__attribute__((visibility("default"))) int HwcheckRemove(HANDLE handle);

WINHOST_END_DECLS

#endif
