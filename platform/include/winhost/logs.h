/* The debugger output and the system event log.
 *
 * Debugger output (OutputDebugStringA) is silent unless KDIO_DEBUG_OUTPUT
 * (or kdh_set_debug_output) names "stderr" or a file (a Windows path under
 * the root or a host path), to which each text is appended as it is given,
 * in one write.
 *
 * The event log is the text file "C:\WINDOWS\SYSTEM32\LOGFILES\EVENTLOG.TXT"
 * under the root; each report is one line of tab-separated fields:
 *   time (YYYY-MM-DD hh:mm:ss, local)  source  type  category  event id
 *   (0x%08X)  the strings joined by " | "  the data in hexadecimal
 * where type is "error", "warning", "information", "success", "audit
 * success" or "audit failure".  Tabs and line ends within the strings are
 * written as blanks. */
#ifndef WINHOST_LOGS_H
#define WINHOST_LOGS_H

#include "wintypes.h"

#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

WINHOST_BEGIN_DECLS

WINHOST_API void OutputDebugStringA(LPCSTR text);

/* Overrides the setting for this process: NULL goes back to
 * KDIO_DEBUG_OUTPUT, "" silences, "stderr" or a path selects that sink. */
WINHOST_API void kdh_set_debug_output(const char *target);

/* server must be NULL (the local machine; else NULL with
 * ERROR_INVALID_PARAMETER); source names the writer. */
WINHOST_API HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
WINHOST_API BOOL DeregisterEventSource(HANDLE source);
/* Appends one line; user_sid is ignored.  FALSE with ERROR_INVALID_HANDLE
 * for an unknown source, ERROR_INVALID_PARAMETER for strings or data
 * missing where a count asks for them, ERROR_WRITE_FAULT when the file
 * cannot be written. */
WINHOST_API BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id,
                              void *user_sid, WORD num_strings, DWORD data_size,
                              LPCSTR *strings, LPVOID data);

/* The host path of the event-log file; the text length or, when it does
 * not fit, the size needed. */
WINHOST_API UINT kdh_event_log_path(char *buf, UINT size);

WINHOST_END_DECLS

#endif
