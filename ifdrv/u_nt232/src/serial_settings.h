// The port's serial settings block (28 bytes, kept in the shared port
// record) and the port settings text of WIN.INI [ports].
#pragma once

#include <cstdint>

namespace rsport {

// Flag bits of the settings block.
enum : uint32_t {
    SS_BINARY = 0x0001,        // raw mode, no end-of-file processing
    SS_PARITY_CHECK = 0x0002,
    SS_CTS_OUTFLOW = 0x0004,   // send only while CTS is on
    SS_DSR_OUTFLOW = 0x0008,   // send only while DSR is on
    SS_DTR_MASK = 0x0030,
    SS_DTR_DISABLE = 0x0000,
    SS_DTR_ENABLE = 0x0010,
    SS_DTR_HANDSHAKE = 0x0020,
    SS_DSR_SENSITIVE = 0x0040,
    SS_TX_CONTINUE_XOFF = 0x0080,
    SS_OUT_XONXOFF = 0x0100,
    SS_IN_XONXOFF = 0x0200,
    SS_ERROR_CHAR = 0x0400,    // replace errored bytes by error_char
    SS_NULL_STRIP = 0x0800,
    SS_RTS_MASK = 0x3000,
    SS_RTS_DISABLE = 0x0000,
    SS_RTS_ENABLE = 0x1000,
    SS_RTS_HANDSHAKE = 0x2000,
    SS_ABORT_ON_ERROR = 0x4000,
};

// Parity codes of the block.
enum : uint8_t { SP_NONE = 0, SP_ODD = 1, SP_EVEN = 2, SP_MARK = 3, SP_SPACE = 4 };
// Stop-bit codes of the block.
enum : uint8_t { SB_ONE = 0, SB_ONE_HALF = 1, SB_TWO = 2 };

#pragma pack(push, 1)
struct serial_settings {
    uint32_t length;  // 28
    uint32_t baud;
    uint32_t flags;
    uint16_t reserved;
    uint16_t xon_limit;
    uint16_t xoff_limit;
    uint8_t data_bits;
    uint8_t parity;
    uint8_t stop_bits;
    char xon_char;
    char xoff_char;
    char error_char;
    char eof_char;
    char event_char;
    uint16_t reserved1;
};
#pragma pack(pop)
static_assert(sizeof(serial_settings) == 28);

// Flow-control modes.
enum : int32_t { FLOW_NONE = 0, FLOW_XONXOFF = 1, FLOW_RTSCTS = 2, FLOW_DTRDSR = 3 };

constexpr const char *DEFAULT_PORT_SETTINGS = "9600,N,8,1";

// Parses "baud,parity,data,stop[,x|p]" (parity n, o, e, m or s in any
// case; stop 1, 1.5 or 2).  Returns false, leaving out untouched, when the
// text does not parse.
bool parse_port_settings(const char *text, serial_settings &out);

// The settings the first opener builds from the WIN.INI text: the parsed
// framing with the fixed choices of the driver (raw, no stripping, abort
// on error, 0xFF error replacement, no XON/XOFF and no output flow
// control, DTR and RTS on, limits 256, XON 17, XOFF 19).
serial_settings first_open_settings(const char *text);

// The flow mode the settings text asks for: its last character "p" gives
// the open's handshake mode, "x" XON/XOFF, anything else none.
int32_t flow_mode_of_text(const char *text, int32_t handshake_mode);

// Applies a flow-control mode to the block; ctrl_lines is the port's
// control-line state (0x2000 DTR on, 0x1000 RTS on).
void apply_flow_mode(serial_settings &s, int32_t mode, int32_t ctrl_lines);
// Sets the DTR and RTS bits of the lines not used for handshake from the
// control-line state (0x2000 DTR, 0x1000 RTS).
void set_line_bits(serial_settings &s, int32_t ctrl_lines);

}  // namespace rsport
