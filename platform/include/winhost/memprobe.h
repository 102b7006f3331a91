/* Probes of the caller's memory: whether an address range can be read or
 * written, or an address executed, at the moment of the call.
 *
 * Any thread may call them at any time; they hold no lock and keep no
 * state, so a mapping that is unmapped or protected differently is seen
 * at the next call.  As with any such probe, memory that another thread
 * unmaps after the call returns is not covered.
 *
 * A NULL address with a length above 0 is bad; a length of 0 is never
 * bad; a range that wraps past the end of the address space is bad.
 * Readable and writable are judged as the processor sees them: a
 * writable page is also readable. */
#ifndef WINHOST_MEMPROBE_H
#define WINHOST_MEMPROBE_H

#include "wintypes.h"

WINHOST_BEGIN_DECLS

/* TRUE when some of the n bytes from address cannot be read.  Reads
 * nothing into the caller's memory and changes nothing. */
WINHOST_API BOOL IsBadReadPtr(LPCVOID address, SIZE_T n);
/* TRUE when some of the n bytes from address cannot be written.  Changes
 * no byte (the probe is an atomic add of 0), also with other threads
 * writing there; as a write would, it may give a copy-on-write page its
 * own copy and mark a page of a shared file mapping dirty. */
WINHOST_API BOOL IsBadWritePtr(LPVOID address, SIZE_T n);
/* TRUE when address is NULL or not in executable memory. */
WINHOST_API BOOL IsBadCodePtr(LPCVOID address);

WINHOST_END_DECLS

#endif
