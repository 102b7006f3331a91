// Placeholders until the implementations land.
#include "winhost/winhost.h"

extern "C" {
// Both descriptor calls succeed without reading or writing their arguments, so a null pointer or
// an unknown revision also gets TRUE and the caller's structure keeps the bytes it had.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR, DWORD) { return TRUE; }
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR, BOOL, void *, BOOL) { return TRUE; }
// The name is not looked at, so a named and an unnamed request fail alike; callers must test for
// nullptr before they use the handle.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
HANDLE OpenMutexA(DWORD, BOOL, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
BOOL ReleaseMutex(HANDLE) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
HANDLE OpenEventA(DWORD, BOOL, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
BOOL SetEvent(HANDLE) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
BOOL ResetEvent(HANDLE) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
BOOL PulseEvent(HANDLE) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
BOOL ReleaseSemaphore(HANDLE, LONG, LONG *) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
// Both waits return at once whatever the timeout, INFINITE included. WAIT_FAILED differs from
// WAIT_TIMEOUT, so a caller that retries only on a timeout stops here.
DWORD WaitForSingleObject(HANDLE, DWORD) { SetLastError(ERROR_NOT_SUPPORTED); return WAIT_FAILED; }
DWORD WaitForMultipleObjects(DWORD, const HANDLE *, BOOL, DWORD) { SetLastError(ERROR_NOT_SUPPORTED); return WAIT_FAILED; }
// The error differs from its neighbours' because no call here gives out a handle, so no value
// passed in can be one of theirs.
BOOL CloseHandle(HANDLE) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
HANDLE CreateFileMappingA(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
LPVOID MapViewOfFile(HANDLE, DWORD, DWORD, DWORD, SIZE_T) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
BOOL UnmapViewOfFile(LPCVOID) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
// Both clocks stand still: two readings differ by 0, so a loop that polls until, say, 10 ms have
// passed does not end, and Sleep gives it no delay either.
DWORD GetTickCount(void) { return 0; }
DWORD timeGetTime(void) { return 0; }
void Sleep(DWORD) {}
// The error is the return value itself; the thread's last error is left as it was.
LONG kdh_clock_set(DWORD, DWORD) { return ERROR_NOT_SUPPORTED; }
DWORD kdh_clock_scale(void) { return 1; }
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
BOOL GetExitCodeThread(HANDLE, LPDWORD) { SetLastError(ERROR_NOT_SUPPORTED); return FALSE; }
// Every process and thread gets the id 0, so comparing ids cannot tell two threads apart.
DWORD GetCurrentProcessId(void) { return 0; }
DWORD GetCurrentThreadId(void) { return 0; }
// This is TlsAlloc's failure value, not a usable index; the last error is not set.
DWORD TlsAlloc(void) { return TLS_OUT_OF_INDEXES; }
BOOL TlsFree(DWORD) { return FALSE; }
LPVOID TlsGetValue(DWORD) { return nullptr; }
BOOL TlsSetValue(DWORD, LPVOID) { return FALSE; }
LONG kdh_add_thread_hooks(kdh_thread_hook, kdh_thread_hook) { return ERROR_NOT_SUPPORTED; }
void kdh_remove_thread_hooks(kdh_thread_hook, kdh_thread_hook) {}
// On this failure the two DWORD outputs are not written, so callers must check the result before
// reading them.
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
// A length of 0 comes back with the buffer untouched, not even terminated.
UINT kdh_event_log_path(char *, UINT) { return 0; }
}
