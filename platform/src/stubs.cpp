// Placeholders until the implementations land.
#include "winhost/winhost.h"

extern "C" {
LONG kdh_start_process(const char *, const char *const[], DWORD, DWORD *, DWORD *) { return ERROR_NOT_SUPPORTED; }
DWORD kdh_wait_process(DWORD, DWORD, DWORD *) { return WAIT_FAILED; }
int kdh_process_alive(DWORD) { return 0; }
LONG kdh_service_install(const char *, const char *, const char *, DWORD) { return ERROR_NOT_SUPPORTED; }
LONG kdh_service_remove(const char *) { return ERROR_NOT_SUPPORTED; }
LONG kdh_service_start(const char *, DWORD) { return ERROR_NOT_SUPPORTED; }
LONG kdh_service_stop(const char *, DWORD) { return ERROR_NOT_SUPPORTED; }
LONG kdh_service_status(const char *, DWORD *, DWORD *) { return ERROR_NOT_SUPPORTED; }
LONG kdh_service_begin(const char *, HANDLE *) { return ERROR_NOT_SUPPORTED; }
void kdh_service_end(const char *) {}
void OutputDebugStringA(LPCSTR) {}
void kdh_set_debug_output(const char *) {}
HANDLE RegisterEventSourceA(LPCSTR, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
BOOL DeregisterEventSource(HANDLE) { return FALSE; }
BOOL ReportEventA(HANDLE, WORD, WORD, DWORD, void *, WORD, DWORD, LPCSTR *, LPVOID) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
UINT kdh_event_log_path(char *, UINT) { return 0; }
}
