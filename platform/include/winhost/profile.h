/* Profile files (WIN.INI and other .ini files) with the Windows rules:
 * sections and keys compare without regard to case, values are trimmed
 * and lose one pair of enclosing quotes, missing values give the default.
 * A file name without a folder lies in the Windows folder. */
#ifndef WINHOST_PROFILE_H
#define WINHOST_PROFILE_H

#include "wintypes.h"

WINHOST_BEGIN_DECLS

WINHOST_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, DWORD size,
                                           LPCSTR file);
WINHOST_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT def, LPCSTR file);
WINHOST_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

WINHOST_API DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, DWORD size);
WINHOST_API UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT def);
WINHOST_API BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value);

WINHOST_END_DECLS

#endif
