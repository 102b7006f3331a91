// Discovery: every device below the controller, bus by bus through the
// extenders, its configuration registers, slots and the extenders'
// logical-address windows; Set MODID for the later steps.
#pragma once

#include "rm_run.h"

namespace rmgr {

// Configures bus 0 and, recursively, every bus behind an extender.
void discover(Run &r);
// Asserts the MODID line of slot s of bus busno through its slot 0 device
// (s = 13 clears every line); nothing without a slot 0 device.
void set_modid(Run &r, int busno, int s);
// The verbose dump of a device's fields.
void dump_device(const dev &d);

}  // namespace rmgr
