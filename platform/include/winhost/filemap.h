/* Shared memory blocks (file mappings of the paging file).
 *
 * A named block is shared by the processes of one installation (see
 * synch.h for names and lifetime).  The creator gets a zero-filled block;
 * an opener gets ERROR_ALREADY_EXISTS as the last error and the block as it
 * is, whatever size it asks for.  An unnamed block is private to the
 * process; all its views show the same memory. */
#ifndef WINHOST_FILEMAP_H
#define WINHOST_FILEMAP_H

#include "wintypes.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

WINHOST_BEGIN_DECLS

/* Only file == INVALID_HANDLE_VALUE (a block of memory) is supported; any
 * other file gives ERROR_INVALID_HANDLE.  A size of 0 gives
 * ERROR_INVALID_PARAMETER.  Returns NULL on failure. */
WINHOST_API HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                      DWORD size_high, DWORD size_low, LPCSTR name);
/* NULL with ERROR_FILE_NOT_FOUND when no block of that name exists. */
WINHOST_API HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);

/* Maps bytes (0: to the end) from the offset of the block.  FILE_MAP_READ
 * alone maps read-only.  NULL with ERROR_INVALID_PARAMETER when the range
 * lies outside the block or the offset is not a multiple of 64 KiB, with
 * ERROR_ACCESS_DENIED for FILE_MAP_WRITE through a handle made with
 * PAGE_READONLY. */
WINHOST_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high,
                                 DWORD offset_low, SIZE_T bytes);
WINHOST_API BOOL UnmapViewOfFile(LPCVOID base);

WINHOST_END_DECLS

#endif
