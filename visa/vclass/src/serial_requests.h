// The request codes of TOVL's serial calls as the RS-232 driver serves
// them: iserialctrl/iserialstat requests, the control lines of
// iserialmclctrl/iserialmclstat, the modem status bits and END modes.
#pragma once

#include <stdint.h>

namespace vclass {

enum SerialRequest : int32_t {
    I_SERIAL_BAUD = 1,
    I_SERIAL_PARITY = 2,       // 0 none, 1 even, 2 odd, 3 mark, 4 space
    I_SERIAL_STOP = 3,         // 1 or 2 stop bits
    I_SERIAL_WIDTH = 4,        // 5 to 8 data bits
    I_SERIAL_FLOW_CTRL = 5,    // 0 to 3
    I_SERIAL_MSL = 6,          // the modem status lines below
    I_SERIAL_STAT = 7,         // SERIAL_STAT_TX_EMPTY among others
    I_SERIAL_RESET = 9,
    I_SERIAL_READ_EOI = 10,    // the read END mode
    I_SERIAL_WRITE_EOI = 11,   // the write END mode
    I_SERIAL_READ_BUFSZ = 13,  // the input queue, 1 to 32768 bytes
    I_SERIAL_READ_DAV = 14,    // bytes received and not yet read
};

enum SerialLine : int32_t { I_SERIAL_DTR = 0x2000, I_SERIAL_RTS = 0x1000 };

// Modem status lines of I_SERIAL_MSL.
constexpr int32_t SERIAL_MSL_DCD = 1, SERIAL_MSL_DSR = 2, SERIAL_MSL_CTS = 4, SERIAL_MSL_RI = 8;
// I_SERIAL_STAT: the transmit queue is empty.
constexpr int32_t SERIAL_STAT_TX_EMPTY = 0x20;

// END modes: none; the last byte's bit 7; a character (plus its code).
constexpr int32_t SERIAL_END_NONE = 0x200, SERIAL_END_BIT7 = 0x400, SERIAL_END_CHAR = 0x100;
// The largest input queue the driver accepts.
constexpr uint32_t SERIAL_MAX_IN_QUEUE = 32768;

}  // namespace vclass
