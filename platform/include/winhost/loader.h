/* Loading libraries by their Windows names.
 *
 * "<dir>\vclass32.dll" loads <dir>/libvclass32.so; a name without a folder
 * is sought in the folders of KDIO_LIBPATH (':'-separated), then in the
 * root's system folder, then in the folder of the host layer's own library
 * (where the suite's libraries are installed), then by the dynamic
 * linker's own search.  A file reached through a link is opened at the
 * file it points to, so its RUNPATH ($ORIGIN) is that of the installed
 * file.  Names are matched without case.  A library bound by ordinal exports the table
 * kdh_ordinal_table; a library that may refuse to load exports
 * kdh_init_check, which must answer non-zero. */
#ifndef WINHOST_LOADER_H
#define WINHOST_LOADER_H

#include "wintypes.h"

typedef struct kdh_ordinal {
    unsigned ordinal; /* 0 ends the table */
    void (*address)(void);
} kdh_ordinal;

#define KDH_ORDINAL_TABLE_SYMBOL "kdh_ordinal_table"
#define KDH_INIT_CHECK_SYMBOL "kdh_init_check"

#ifdef __cplusplus
/* Any function as a table entry's address. */
template <class F>
inline void (*kdh_ordinal_entry(F f))(void) {
    return reinterpret_cast<void (*)(void)>(f);
}
#endif

/* An ordinal passed where a name goes, as MAKEINTRESOURCE does. */
#define KDH_ORDINAL(n) ((LPCSTR)(uintptr_t)(n))

WINHOST_BEGIN_DECLS

/* A library found in a folder (or named by its path) is loaded only when
 * the file it resolves to and that file's folder are writable by the
 * installation's owner (the root folder's owner) or the system alone;
 * otherwise NULL with ERROR_ACCESS_DENIED. */
WINHOST_API HMODULE LoadLibraryA(LPCSTR name);
WINHOST_API BOOL FreeLibrary(HMODULE module);
/* By name, or by ordinal through KDH_ORDINAL(n). */
WINHOST_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);

/* The host file name for a Windows library name: "lib<name>.so" with the
 * folder translated.  0 or an error number. */
WINHOST_API LONG kdh_library_file(LPCSTR name, char *out, size_t outsz);

/* The host file name of the library that holds address (a function or
 * object of it), as the library was asked for: for one LoadLibraryA
 * loaded, the path it found (the link in the root's folders, not the
 * installed file the link points to), which is what a library means by
 * its own folder; for one the dynamic linker loaded, the name it keeps.
 * Any thread, also during the library's init check.  0,
 * ERROR_INVALID_PARAMETER (null address or out, outsz 0),
 * ERROR_MOD_NOT_FOUND (no library holds it) or ERROR_INSUFFICIENT_BUFFER. */
WINHOST_API LONG kdh_module_file_name(const void *address, char *out, size_t outsz);

/* TRUE once the process has begun to end (exit or a return from main):
 * a library's destructor that runs then (rather than at FreeLibrary) runs
 * after the exit handlers, when other libraries' objects and the
 * in-process kernel may be gone, so it leaves what it holds to the
 * process's end instead of giving it back.  Any thread. */
WINHOST_API BOOL kdh_process_ending(void);

WINHOST_END_DECLS

#endif
