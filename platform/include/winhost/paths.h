/* Root folder of an installation and Windows path texts.
 *
 * KDIO_ROOT names the root folder; unset, it is ~/.kdio.  A Windows path is
 * mapped below the root: "C:\VXIPNP\winnt" becomes <root>/c/VXIPNP/winnt,
 * separators may be '\' or '/', and each name is matched without regard to
 * case against what exists.  A path without a drive that starts with a
 * separator lies on drive C; a relative path is relative to the working
 * folder.  A path that starts with '/' is already a host path and is kept. */
#ifndef WINHOST_PATHS_H
#define WINHOST_PATHS_H

#include "wintypes.h"

WINHOST_BEGIN_DECLS

/* The root folder (no trailing '/').  The text stays valid until a call
 * from the same thread finds another root (KDIO_ROOT changed); other calls
 * of the layer leave it alone. */
WINHOST_API const char *kdh_root(void);

/* Translates a Windows path into a host path.  Returns 0 and the path in
 * out, or ERROR_BAD_PATHNAME / ERROR_FILENAME_EXCED_RANGE /
 * ERROR_INVALID_PARAMETER.  ".." never climbs above a drive's folder. */
WINHOST_API LONG kdh_host_path(const char *winpath, char *out, size_t outsz);

/* mkdir -p of a Windows or host path; 0 or an error number. */
WINHOST_API LONG kdh_make_dirs(const char *winpath);

/* 1 when the Windows or host path names an existing file or folder. */
WINHOST_API int kdh_path_exists(const char *winpath);

/* 1 when name is a plain file name: not empty, no '\', '/' or ':' and not
 * "." or "..".  Names of drivers and libraries that come from a store, a
 * file or an application are checked with it before they are loaded. */
WINHOST_API int kdh_is_plain_file_name(const char *name);

/* 1 when name matches pattern by the Windows wildcard rules: '?' one
 * character, '*' any run; a pattern's rest of only '.' and '*' also
 * matches the end of the name (so "?.*.*" takes "C.2" and "A").  Case
 * counts.  Neither may be null. */
WINHOST_API int kdh_wild_match(const char *pattern, const char *name);

/* The Windows folders: "C:\WINDOWS" and "C:\WINDOWS\SYSTEM32". Return the
 * text length, or the size needed when it does not fit. */
WINHOST_API UINT GetWindowsDirectoryA(LPSTR buf, UINT size);
WINHOST_API UINT GetSystemDirectoryA(LPSTR buf, UINT size);

WINHOST_END_DECLS

#endif
