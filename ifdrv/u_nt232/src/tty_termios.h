// The termios state of a tty for the port's serial settings.
#pragma once

#include <termios.h>

#include "serial_settings.h"

namespace rsport {

// Builds the state from the settings alone: every mode flag of t is set
// afresh (raw, no flow control, no parity checking unless the settings
// ask), so nothing an earlier user of the tty left stays in force; only
// the control characters other than XON, XOFF, VMIN and VTIME are kept.
// speed is the line rate (a B* constant).
void termios_of_settings(const serial_settings &s, speed_t speed, termios &t);

}  // namespace rsport
