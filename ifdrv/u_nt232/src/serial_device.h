// One process's access to a COM port's device: a tty through termios, or
// a simulated line.  The port object does everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial_settings.h"

namespace rsport {

// Running counts of line happenings; the port compares two readings.
struct DeviceCounters {
    uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
    uint32_t brk = 0, frame = 0, parity = 0, overrun = 0;
    bool operator==(const DeviceCounters &) const = default;
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // The value kept in the port's holder entry for this process.
    virtual int32_t handle() const = 0;
    // false when the device refuses the settings.
    virtual bool apply(const serial_settings &s) = 0;
    // Up to max bytes that have arrived, at once; false on a failed read
    // (also when the far end hung up).
    virtual bool read(uint8_t *buf, size_t max, size_t &got) = 0;
    // The port's shared settings changed (maybe in another process): the
    // device reads back what its reads depend on.  Called under the Port
    // mutex before a read, only after a change.
    virtual void settings_changed() {}
    // Sends bytes within timeout_ms (UINT32_MAX: no limit), holding them
    // while DSR is off when dsr_hold (DTR/DSR flow control, which the
    // caller takes from the port's shared settings).  Returns 0, 15 when
    // the time ran out, 17 on failure; sent counts what went out.
    virtual int write(const uint8_t *buf, size_t n, uint32_t timeout_ms, bool dsr_hold, size_t &sent) = 0;
    virtual size_t in_queue() = 0;
    virtual void purge() = 0;
    // Raises or drops DTR (0x2000) and/or RTS (0x1000).
    virtual bool set_lines(int32_t mask, bool on) = 0;
    virtual void set_break(bool on) = 0;
    // The port lets the device go; it stays usable (and open) for what
    // still runs on it until it is freed, but holds nothing against others.
    virtual void release() {}
    // Modem status lines: 1 DCD, 2 DSR, 4 CTS, 8 RI.
    virtual uint32_t modem() = 0;
    virtual DeviceCounters counters() = 0;
    // Waits up to ms for arriving bytes (when want_data) or a change of
    // the counters from seen.  false when the device has failed (hung up),
    // so that a caller does not wait again at once.
    virtual bool wait(uint32_t ms, const DeviceCounters &seen, bool want_data) = 0;
};

// What a port number names: "/dev/..." (a tty) or "sim:<line name>".
// The default is /dev/ttyS<n-1>; the store value SerialDevices\COM<n>
// under config_root maps a port to another device.
std::string device_path_of_port(int port);

// Opens the device of a port; first for the first opener of the port,
// who holds a tty against other programs.  Returns 0, 28 when another
// program holds the device, 7 when access is denied, or 10 when there is
// no such device.
int open_device(int port, bool first, std::unique_ptr<SerialDevice> &out);

// Implementations.
int open_tty_device(const std::string &path, bool first, std::unique_ptr<SerialDevice> &out);
int open_line_device(const std::string &name, std::unique_ptr<SerialDevice> &out);

}  // namespace rsport
