/* System error texts.
 *
 * FormatMessageA gives the text of a system error number as Windows words
 * it, each ending in "\r\n".  The layer knows the texts of the error
 * numbers it gives itself (wintypes.h). */
#ifndef WINHOST_ERRTEXT_H
#define WINHOST_ERRTEXT_H

#include <stdarg.h>

#include "wintypes.h"

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define ERROR_MR_MID_NOT_FOUND 317L

WINHOST_BEGIN_DECLS

/* flags FORMAT_MESSAGE_FROM_SYSTEM, with or without
 * FORMAT_MESSAGE_IGNORE_INSERTS (the texts have no inserts); source,
 * language and args are not used.  Writes the text of message_id with its
 * "\r\n" and a NUL into buf (size bytes) and returns its length without
 * the NUL.  0 with ERROR_MR_MID_NOT_FOUND for a number without a text,
 * ERROR_INSUFFICIENT_BUFFER when the text and its NUL do not fit (buf
 * untouched), ERROR_INVALID_PARAMETER for other flags or a null buf. */
WINHOST_API DWORD FormatMessageA(DWORD flags, const void *source, DWORD message_id, DWORD language_id, LPSTR buf,
                                 DWORD size, va_list *args);

WINHOST_END_DECLS

#endif
