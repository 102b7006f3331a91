// Every TOVL call of the resource classes runs with the VISA lock left at
// every level the calling thread holds, so that TOVL's handler thread,
// which takes the VISA lock to deliver an event, never waits for a thread
// that waits in TOVL.
#pragma once

#include "kdvisa/oslayer.h"

namespace vclass {

template <class F>
auto unlocked(F call) {
    const ViUInt32 levels = osCritLeaveAll();
    auto result = call();
    osCritReenter(levels);
    return result;
}

}  // namespace vclass
