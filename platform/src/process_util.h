// Waiting for the end of any process of the machine, child or not.
#pragma once

#include "winhost/wintypes.h"

namespace winhost {

// Waits at most timeout_ms of the layer's clock for process pid to end.
// WAIT_OBJECT_0 when it has ended (or never existed), WAIT_TIMEOUT.
DWORD wait_process_end(DWORD pid, DWORD timeout_ms);

}  // namespace winhost
