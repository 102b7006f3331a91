// The parts of discovery that the bus procedure and dynamic configuration
// share.
#pragma once

#include <cstdint>

#include "rm_run.h"

namespace rmgr {

// Probes the device at la of bus busno whose ID register reads id and
// adds it to the bus; false when there is no device after all.
bool probe(Run &r, int busno, int la, uint16_t id);
// The bus's dynamically configurable devices: dynamic.cf's requests of
// the bus, then slots 1-12, each at logical address 255 under its MODID
// line, moved to its addresses and probed.  The bus's logical-address
// window (base, size) is where they go; it may grow.
void dynamic_configuration(Run &r, int busno);

}  // namespace rmgr
