// Word-serial commands of a run.  To a device: through its response
// (write ready 0x200, read ready 0x400, no error 0x800) and data low
// registers, each wait bounded by the timer (the -W value in seconds, at
// least 4 when below 5).  To the controller itself (logical address 0):
// the interface command 0x10007 with one 16-bit word, the response coming
// back in the same word.  Test mode: each command is only reported and
// counts as answered.  Run's thread only.
#pragma once

#include <cstdint>

namespace rmgr {

// Word-serial commands.
enum : uint16_t {
    kWsReadProtocol = 0xDFFF,
    kWsReadServantArea = 0xCEFF,
    kWsReadHandlers = 0xC7FF,
    kWsReadInterrupters = 0xCAFF,
    kWsGrantDevice = 0xBF00,
    kWsAssignHandler = 0xA900,
    kWsAssignInterrupter = 0xAA00,
    kWsBeginNormalOperation = 0xFDFF,
    kWsReadProtocolError = 0xCDFF,
    kWsSetModidLow = 0xAE80,
    kWsSetModidHigh = 0xAD80,
};
constexpr uint16_t kWsOk = 0xFFFE;  // the response of a command that succeeded

// Sends cmd to la.  With response non-null the device's response is read
// into it.  False on a bus error, a word-serial error or the timer running
// out (each with its line).
bool ws_send(int la, uint16_t cmd, uint16_t *response);
// Sends cmd to la and reads the response, which must be expected
// ("unexpected response" lines otherwise).
bool ws_expect(int la, uint16_t cmd, uint16_t expected);

}  // namespace rmgr
