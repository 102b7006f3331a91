/* Operating-system version as the system's code asks for it.
 *
 * The layer reports Windows NT 4.0.  KDIO_OS_VERSION selects another answer
 * ("NT", "95" or "WIN32S"), read at every call, so tests can reach the
 * branches the code takes on other versions. */
#ifndef WINHOST_OSVERSION_H
#define WINHOST_OSVERSION_H

#include "wintypes.h"

#define KDH_VERSION_NT4 0x05650004u    /* build 1381, version 4.0 */
#define KDH_VERSION_WIN95 0xC3B60004u  /* build 950, version 4.0, top bits set */
#define KDH_VERSION_WIN32S 0x80000A03u /* version 3.10, top bit only */

/* GetVersionExA's record: 148 bytes. */
typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize; /* the caller sets it to sizeof (148) */
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

WINHOST_BEGIN_DECLS
WINHOST_API DWORD GetVersion(void);
/* The same answers as GetVersion: NT 4.0 build 1381 (platform 2), Windows
 * 95 4.0 build 950 (platform 1, the build's high word 0x0400 as that
 * system gives it), Win32s 3.10 (platform 0).  A null record or a size
 * other than 148: FALSE, ERROR_INVALID_PARAMETER, nothing written. */
WINHOST_API BOOL GetVersionExA(LPOSVERSIONINFOA info);
WINHOST_END_DECLS

#endif
