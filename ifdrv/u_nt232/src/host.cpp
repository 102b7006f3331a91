/*
 * Wraps the Windows-style calls for mutex waits, time and processes in plain C++ types.
 */
#include "host.h"

namespace rsport {

bool take_mutex(HANDLE m, uint32_t ms) {
    if (!m) return false;
    DWORD r = WaitForSingleObject(m, ms);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

uint32_t tick() { return GetTickCount(); }
void sleep_ms(uint32_t ms) { Sleep(ms); }
int32_t process_id() { return static_cast<int32_t>(GetCurrentProcessId()); }
// Ids of 0 or less count as dead without asking.
bool process_alive(int32_t pid) { return pid > 0 && kdh_process_alive(static_cast<DWORD>(pid)) != 0; }

}  // namespace rsport
