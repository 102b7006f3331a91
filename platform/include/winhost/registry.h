/* Registry store.
 *
 * One text file, <root>/registry.reg, in REGEDIT4 syntax holds every key.
 * Key and value names compare without regard to case and keep the case
 * they were first written in.  Writers take a lock, re-read the file,
 * change it and replace it atomically; readers always see a whole file.
 * A file that cannot be parsed makes every call fail with ERROR_BADDB and
 * is never overwritten, and so is a file holding a key name longer than
 * KDH_REG_MAX_KEY_NAME or a key deeper than KDH_REG_MAX_DEPTH.  Names with
 * control characters, longer key names and deeper keys are refused
 * (ERROR_INVALID_PARAMETER).  Writers take the lock in the order they ask
 * for it; one waits at most 10 s, then fails with ERROR_CANTWRITE.  A read
 * sees every write that another call finished before it.  After a crash the
 * file holds the store as it was before or after any one write; a write is
 * on the disk when it returns, or, on a file system that orders a rename
 * after the new file's data (ext4), by its next commit or RegFlushKey. */
#ifndef WINHOST_REGISTRY_H
#define WINHOST_REGISTRY_H

#include "wintypes.h"

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000005u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

/* Longest key name (one path element) and value name; the most levels a
 * key lies below its root. */
#define KDH_REG_MAX_KEY_NAME 255
#define KDH_REG_MAX_VALUE_NAME 16383
#define KDH_REG_MAX_DEPTH 512

/* One value of a RegQueryMultipleValuesA call. */
typedef struct value_entA {
    LPSTR ve_valuename; /* in: the value's name */
    DWORD ve_valuelen;  /* out: its byte count */
    uintptr_t ve_valueptr; /* out: where its bytes lie in the caller's buffer */
    DWORD ve_type;      /* out: its type */
} VALENTA, *PVALENTA;

WINHOST_BEGIN_DECLS

WINHOST_API LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, PHKEY result);
WINHOST_API LONG RegOpenKeyA(HKEY key, LPCSTR subkey, PHKEY result);
WINHOST_API LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR cls, DWORD options,
                                 REGSAM sam, void *security, PHKEY result, LPDWORD disposition);
WINHOST_API LONG RegCreateKeyA(HKEY key, LPCSTR subkey, PHKEY result);
WINHOST_API LONG RegCloseKey(HKEY key);
WINHOST_API LONG RegFlushKey(HKEY key);

WINHOST_API LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                  LPDWORD size);
WINHOST_API LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                                DWORD size);
WINHOST_API LONG RegDeleteValueA(HKEY key, LPCSTR name);
/* Fails with ERROR_ACCESS_DENIED while the key still has subkeys. */
WINHOST_API LONG RegDeleteKeyA(HKEY key, LPCSTR subkey);

/* Subkeys by index in case-insensitive alphabetical order. */
WINHOST_API LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD reserved,
                               LPSTR cls, LPDWORD cls_len, void *last_write);
WINHOST_API LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size);
/* Values by index in the order they were first written. */
WINHOST_API LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_len, LPDWORD reserved,
                               LPDWORD type, LPBYTE data, LPDWORD size);
/* Reads several values of one key in one call, their bytes one after the
 * other in buf: ERROR_CANTREAD when one is missing, ERROR_MORE_DATA (and
 * *total set to the size needed) when buf is null or smaller than *total
 * bytes. */
WINHOST_API LONG RegQueryMultipleValuesA(HKEY key, PVALENTA list, DWORD count, LPSTR buf, LPDWORD total);
WINHOST_API LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cls_len, LPDWORD reserved, LPDWORD subkeys,
                                  LPDWORD max_subkey_len, LPDWORD max_class_len, LPDWORD values,
                                  LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD security,
                                  void *last_write);

/* What is wrong with the store file when calls answer ERROR_BADDB (the
 * reason and line), "" when nothing is. */
WINHOST_API const char *kdh_registry_problem(void);

/* Host path of the store file.  The text stays valid until a call from the
 * same thread finds another root folder (as kdh_root's does). */
WINHOST_API const char *kdh_registry_file(void);

WINHOST_END_DECLS

#endif
