// The simulated PC as the HAL sees it: ports, physical memory, the
// injected failures of the HAL calls.
#pragma once

#include <memory>

#include "kstate.h"

namespace nthost {

bool port_exists(uint32_t port);
// The memory region holding [address, address + length): its descriptor
// and the offset of address in it.
bool find_memory(uint64_t address, uint64_t length, int *fd, uint64_t *offset);
// The same with the region's register model (null for plain memory).
struct RegisterModel;
bool find_region(uint64_t address, uint64_t length, int *fd, uint64_t *offset,
                 std::shared_ptr<RegisterModel> *registers);

// The calls whose next failures the test hooks inject (kh_fail_*).
enum class Fault { Pool, Translation, MapIoSpace, ConnectInterrupt };
// Whether this call of the kind is to fail (and counts it).  Any thread.
bool fault_due(Fault kind);

}  // namespace nthost
