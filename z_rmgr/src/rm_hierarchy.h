// The steps after discovery: the safe state of failed devices, the
// default commander/servant hierarchy, memory, interrupt and trigger
// lines, the configuration of the devices and Begin Normal Operation.
// Each reports through the run's messages; test mode writes no register
// and sends no command.
#pragma once

#include "rm_run.h"

namespace rmgr {

// A commander: a message-based device whose protocol register bit 15 is clear.
bool is_commander(const dev &d);

// Writes 0x7FFF to the control register of each failed device.
void put_failed_in_safe_state(Run &r);
// Each commander with a servant area commands the next addresses.
void default_hierarchy(Run &r);
// A24 then A32: extender windows and a block for each passed device with
// memory (its base and offset value); a device without one loses its memory.
void allocate_memory(Run &r);
// irq.cf (unless -i), each device's capacity, the remaining lines and the
// extenders' interrupt configuration.  Nothing when irq.cf is missing.
void assign_interrupt_lines(Run &r);
// ttltrig.cf (unless -i), the link module's enable mask and the extenders'
// trigger configuration.  Nothing when ttltrig.cf is missing.
void route_trigger_lines(Run &r);
// Grant Device, handler and interrupter lines, memory offsets.
void configure_devices(Run &r);
// Begin Normal Operation to each passed commander without a commander.
void begin_normal_operation(Run &r);

}  // namespace rmgr
