// The LAN driver's settings, read once per process at the first open from
// the driver info record's hwarg texts (numbers in C notation).
#pragma once

#include <cstdint>

#include "vorba.h"

namespace lan {

struct Settings {
    int32_t tovl_infinity = 120;  // hwarg[0]: seconds in place of an unlimited I/O timeout; 0 infinite mode
    int32_t lan_delta = 25;       // hwarg[1]: seconds added to an I/O timeout
};

// A hwarg text as a number, strtol base 0: false for an empty text or one
// that does not begin with a number (a missing setting).
bool setting_number(const char *text, long &out);

// At the first call of the process: reads the settings from info
// (tovl_infinity missing or negative: 120; lan_delta missing, negative or
// 0: 25; hwarg[3] log_errors, when given, sets the error-line switch) and
// starts the LAN timeout at lan_delta.  Later calls do nothing.  Under the
// global mutex or before any session exists.
void read_settings_once(const vorba_info *info);
const Settings &settings();

// The core port that hwarg[4] of info gives, network byte order; 0 when
// it is missing.  false for a text that is not a TCP port (1-65535).
bool core_port_of(const vorba_info *info, uint16_t &port);

}  // namespace lan
