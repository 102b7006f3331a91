/* Message boxes without a screen.
 *
 * MessageBoxA never blocks and shows nothing: it writes the caption, the
 * text and the style to the debugger output ("<caption>: <text> (style
 * 0x%X)") and as one line to the event log (source the caption, type error
 * for MB_ICONHAND, warning for MB_ICONEXCLAMATION, else information), keeps
 * the last one of the process for tests (kdh_last_message_box) and answers
 * IDOK.  GetFocus answers NULL: no window has the keyboard focus. */
#ifndef WINHOST_DIALOGS_H
#define WINHOST_DIALOGS_H

#include "wintypes.h"

typedef void *HWND;

#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_SYSTEMMODAL 0x00001000u
#define IDOK 1

WINHOST_BEGIN_DECLS

WINHOST_API HWND GetFocus(void);
/* text and caption may be NULL (written as empty); any thread. */
WINHOST_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

/* The number of message boxes this process has shown; with a caption or
 * text buffer (either may be NULL) the last one's, cut to the buffer's
 * size with its zero, and its style. */
WINHOST_API UINT kdh_last_message_box(char *caption, UINT caption_size, char *text, UINT text_size, UINT *style);

WINHOST_END_DECLS

#endif
