// The host-layer services the driver uses, in the forms it needs.
#pragma once

#include <cstdint>

#include "vorba.h"
#include "winhost/winhost.h"

namespace rsport {

// Takes a mutex within ms (INFINITE: no limit); an abandoned mutex counts
// as taken.  A null handle is never taken.
bool take_mutex(HANDLE m, uint32_t ms);
uint32_t tick();
void sleep_ms(uint32_t ms);
int32_t process_id();
bool process_alive(int32_t pid);

}  // namespace rsport
