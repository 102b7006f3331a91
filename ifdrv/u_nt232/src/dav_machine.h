// The data-available state machine: decides when the port announces
// received data (event 16) and when the comm-event thread watches for
// received characters.
#pragma once

#include <cstdint>

namespace rsport {

enum DavInput : int { DAV_RXCHAR = 0, DAV_READ_BEGIN = 1, DAV_READ_END = 2, DAV_NONE_WAITING = 3,
                      DAV_BYTES_WAITING = 4 };
enum DavAction : int { DAV_NOTHING = 0, DAV_WATCH = 1, DAV_UNWATCH = 2, DAV_ANNOUNCE = 3 };

struct DavStep {
    int32_t next;
    DavAction action;
};

// The step for a state (0 to 7; others read as 0) and an input.
DavStep dav_step(int32_t state, DavInput input);

}  // namespace rsport
