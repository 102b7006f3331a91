/*
 * Keeps one last-error value per thread, starting at 0.
 */
#include "winhost/wintypes.h"

namespace {
thread_local DWORD last_error = 0;
}

extern "C" DWORD GetLastError(void) { return last_error; }
extern "C" void SetLastError(DWORD err) { last_error = err; }
