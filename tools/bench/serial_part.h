// The serial-488 part: the simulated IEEE 488.2 instrument of sim/serial on
// a COM port.  Sections [COM<n>] with Instrument=serial-488 and
// Transport=pty get an instrument on a pseudo-terminal pair in the daemon,
// and the store value SerialDevices\COM<n> names the pair's port side while
// the bench runs.  Transport=line is a simulated line, which lives in the
// process that opens the port: the daemon starts nothing for it.
#pragma once

#include "bench_parts.h"

namespace kdbench {

extern const PartKind kSerial488Part;

}  // namespace kdbench
