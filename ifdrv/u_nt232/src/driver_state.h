// What the port object needs of the driver's process-wide state: the
// message line of TOVL and the delivery of a port's events to the
// sessions on the port.
#pragma once

#include <cstdint>

#include "event_queue.h"

namespace rsport {

void put_msg(const char *text);
void deliver_event(int port, const PortEvent &e);
// Whether any handler of the process can take an event (the handler-need
// count is above 0): with none, the port posts nothing, so that the
// dispatcher is never woken for nobody.
bool events_wanted();

}  // namespace rsport
