// The interrupt lock and the calling thread's level.
#pragma once

#include "kstate.h"

namespace nthost {

// Held by every thread above DISPATCH_LEVEL and around every service
// routine.
std::mutex &interrupt_lock();
// Moves the calling thread to level to, taking or giving back the
// interrupt lock as it crosses DISPATCH_LEVEL.
void set_irql(KIRQL to);

}  // namespace nthost
