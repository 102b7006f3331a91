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

WINHOST_BEGIN_DECLS
WINHOST_API DWORD GetVersion(void);
WINHOST_END_DECLS

#endif
