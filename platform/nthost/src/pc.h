// The simulated PC as the HAL sees it: ports, physical memory.
#pragma once

#include "kstate.h"

namespace nthost {

bool port_exists(uint32_t port);
// The memory region holding [address, address + length): its descriptor
// and the offset of address in it.
bool find_memory(uint64_t address, uint64_t length, int *fd, uint64_t *offset);

}  // namespace nthost
