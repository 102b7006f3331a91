/* Files a program writes itself, never through a symbolic link.  Paths are
 * Windows or host paths (paths.h).  Any thread; no call waits. */
#ifndef WINHOST_FILES_H
#define WINHOST_FILES_H

#include <stdio.h>

#include "wintypes.h"

#define MOVEFILE_REPLACE_EXISTING 0x1u

WINHOST_BEGIN_DECLS

/* Creates path as a new file and opens it for writing (binary), owner and
 * group read and write (0660, whatever the umask).  NULL when anything is
 * there already (a symbolic link too: errno EEXIST) or the file cannot be
 * made; errno tells why. */
WINHOST_API FILE *kdh_create_new_file(const char *path);

/* Renames from to to.  With MOVEFILE_REPLACE_EXISTING a file at to is
 * replaced in one step (a symbolic link there is replaced itself, its
 * target stays); without it an existing to fails with
 * ERROR_ALREADY_EXISTS.  FALSE with GetLastError (ERROR_FILE_NOT_FOUND,
 * ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER for
 * other flags or a null path, ERROR_GEN_FAILURE); errno is set too. */
WINHOST_API BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
/* Removes a file (a symbolic link itself).  FALSE with GetLastError as
 * MoveFileExA gives it. */
WINHOST_API BOOL DeleteFileA(LPCSTR path);

WINHOST_END_DECLS

#endif
