// The request pattern's frame the session calls share.
#pragma once

#include <mutex>

#include "bus_library.h"

namespace vxibus {

using Guard = std::lock_guard<std::recursive_mutex>;

// fn(session) under the process lock, or QBX_INV_SESSION for a session
// that is not one of the process's open ones.
template <class F>
QBX_STATUS on_session(QBX_SESSION session, F fn) {
    Guard g(library().lock);
    BusSession *s = find_session(session);
    return s ? fn(*s) : static_cast<QBX_STATUS>(QBX_INV_SESSION);
}

}  // namespace vxibus
