// What the port object needs of the driver's process-wide state: the
// message line of TOVL and the delivery of a port's events to the
// sessions on the port.
#pragma once

#include <cstdint>

#include "event_queue.h"

namespace rsport {

void put_msg(const char *text);
void deliver_event(int port, const PortEvent &e);

}  // namespace rsport
