// Codes of the RS-232 driver: serial control and status requests, control
// lines, END modes and the events the port posts.
#pragma once

#include <cstdint>

namespace rsport {

constexpr int MAX_PORT = 300;

// Request codes of iserialctrl / iserialstat.
enum : int32_t {
    I_SERIAL_BAUD = 1,
    I_SERIAL_PARITY = 2,
    I_SERIAL_STOP = 3,
    I_SERIAL_WIDTH = 4,
    I_SERIAL_FLOW_CTRL = 5,
    I_SERIAL_MSL = 6,
    I_SERIAL_STAT = 7,
    I_SERIAL_RESET = 9,
    I_SERIAL_READ_EOI = 10,
    I_SERIAL_WRITE_EOI = 11,
    I_SERIAL_CTRL12 = 12,
    I_SERIAL_READ_BUFSZ = 13,
    I_SERIAL_READ_DAV = 14,
};

// Control-line masks.
enum : int32_t { I_SERIAL_DTR = 0x2000, I_SERIAL_RTS = 0x1000 };

// Modem status lines.
constexpr uint32_t MSL_DCD = 1;
constexpr uint32_t MSL_DSR = 2;
constexpr uint32_t MSL_CTS = 4;
constexpr uint32_t MSL_RI = 8;

// Accumulated receive errors.
constexpr uint32_t RXERR_PARITY = 2;
constexpr uint32_t RXERR_FRAMING = 8;
constexpr uint32_t RXERR_BREAK = 0x10;

// Accumulated modem changes.
constexpr uint32_t CHG_ANY = 0x40;
constexpr uint32_t CHG_DCD = 0x10;
constexpr uint32_t CHG_DSR = 0x20;
constexpr uint32_t CHG_RI = 0x80;

// END modes.
constexpr int32_t READ_END_CHAR = 0x100;  // plus the character
constexpr int32_t END_BIT7 = 0x400;
constexpr int32_t DEFAULT_READ_END = 0x10A;
constexpr int32_t DEFAULT_WRITE_END = 0x200;

// Event reasons (value -1 unless said otherwise).
enum : int32_t {
    EV_SRQ = 0,
    EV_DCD_ON = 1,
    EV_DCD_OFF = 2,
    EV_DATA = 16,
    EV_MODEM = 17,   // value: the changed lines
    EV_BREAK = 18,
    EV_RXERR = 19,   // value: error bits 2 and 8
    EV_WRITTEN = 20,
};

// RS-232 docmd block.
enum : int32_t {
    CMD_SERIALCTRL = 0x40000,
    CMD_SERIALSTAT = 0x40001,
    CMD_SERIALMCLCTRL = 0x40002,
    CMD_SERIALMCLSTAT = 0x40004,
    CMD_SERIALBREAK = 0x40008,
};

// Comm-event mask bits the port watches.
constexpr uint32_t CE_RXCHAR = 0x001;
constexpr uint32_t CE_CTS = 0x008;
constexpr uint32_t CE_DSR = 0x010;
constexpr uint32_t CE_RLSD = 0x020;
constexpr uint32_t CE_BREAK = 0x040;
constexpr uint32_t CE_RING = 0x100;
constexpr uint32_t WATCH_ALL = 0x179;
constexpr uint32_t WATCH_LINES = 0x178;

}  // namespace rsport
