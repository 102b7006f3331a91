// The TCP/IP instrument driver's reading of a device name: the interface
// type, session type and addresses a link on that name gets, which the
// protocol's create_link reply does not carry.
//
//   inst<digits>                 LAN device (9, 2, -1, -1)
//   gpib<digits>                 GPIB interface (1, 1, -1, -1)
//   gpib<digits>,<p>[,<s>]       GPIB device (1, 2, p, s or -1)
//   vxi<digits>                  (2, 2, -1, -1)
//   vxi<digits>,<p>              (2, 2, p, -1)
//   anything else                the defaults (0, 0, -2, -1)
//
// Prefixes are case-sensitive, numbers decimal; the digit run after the
// prefix may be empty ("vxi").  A comma not followed by digits, or a
// number beyond 32 bits, keeps the defaults.
#pragma once

#include <cstdint>

namespace lan {

struct DeviceName {
    int32_t intftype = 0, sesstype = 0, primary = -2, secondary = -1;
};

// name may be null (the defaults).
DeviceName parse_device_name(const char *name);

}  // namespace lan
