/* Kernel devices: the client side of the kernel host.
 *
 * CreateFileA("\\.\<name>") opens a device of a kernel driver running in
 * the installation's kernel host (the daemon kdkernelhost, started as the
 * service "kdkernelhost" by the first open that finds none, waiting at
 * most 10 s).  With KDIO_KERNEL_HOST=inproc the process's first open
 * brings the kernel host up inside the process instead (libnthost.so,
 * loaded at run time), and requests run on the caller's thread.
 *
 * NT statuses become Win32 errors as on NT: an unknown name
 * ERROR_FILE_NOT_FOUND, an exclusive device that is open
 * ERROR_ACCESS_DENIED, a cancelled request ERROR_OPERATION_ABORTED.  When
 * the host ends, every call in flight or later on its handles fails with
 * ERROR_DEVICE_NOT_CONNECTED; the next open starts a new host.  Closing a
 * handle, CancelIo or the end of the process cancels the handle's pending
 * requests and alerts its running ones. */
#ifndef WINHOST_DEVICE_H
#define WINHOST_DEVICE_H

#include "wintypes.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_OVERLAPPED 0x40000000u

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;     /* the request's status while and after it runs */
    ULONG_PTR InternalHigh; /* bytes moved */
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent; /* set when the request completes (may be NULL) */
} OVERLAPPED, *LPOVERLAPPED;

WINHOST_BEGIN_DECLS

/* Only device names "\\.\<name>" are taken (else INVALID_HANDLE_VALUE
 * with ERROR_NOT_SUPPORTED); access, share mode, security and template are
 * ignored, creation must be OPEN_EXISTING, flags may hold
 * FILE_FLAG_OVERLAPPED. */
WINHOST_API HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD creation, DWORD flags, HANDLE templ);
/* With an OVERLAPPED on a handle opened with FILE_FLAG_OVERLAPPED the call
 * answers FALSE with ERROR_IO_PENDING and the request ends later
 * (GetOverlappedResult); else it waits for the request. */
WINHOST_API BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED ov);
WINHOST_API BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED ov);
WINHOST_API BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                                 LPDWORD returned, LPOVERLAPPED ov);
/* FALSE with ERROR_IO_INCOMPLETE while the request runs and wait is FALSE;
 * ERROR_INVALID_PARAMETER for an OVERLAPPED the handle has no request of. */
WINHOST_API BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait);
/* Cancels the handle's pending requests and alerts its running ones. */
WINHOST_API BOOL CancelIo(HANDLE h);

/* The address in this process of the view with that id, which a driver
 * mapped into this process during a request of any of its handles
 * (ZwMapViewOfSection): the same memory as the host's.  Views belong to
 * the process, so h may be another handle of this process than the one
 * whose request made the view.  NULL with ERROR_INVALID_PARAMETER for an
 * id that is no view of this process (another process's, or one that was
 * unmapped before h first asked for it).  The address stays valid while h
 * is open. */
WINHOST_API void *kdh_device_view(HANDLE h, ULONG id);

/* The kernel host's abstract socket name for the current root (without
 * the leading NUL): its length, or the size needed when it does not fit. */
WINHOST_API UINT kdh_kernel_host_address(char *buf, UINT size);

WINHOST_END_DECLS

#endif
