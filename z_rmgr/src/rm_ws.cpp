/*
 * Sends word-serial commands and collects their responses by one of three ways that send chooses:
 * canned answers in test mode, an interface command for logical address 0, and register polling
 * for other devices. On the polling way, to_device strings together steps, each a wait for one
 * response bit, and an error bit seen in a wait leads to report_ws_error. Failures are passed up
 * as false, so the caller decides whether the run goes on.
 */
#include "rm_ws.h"

#include "rm_bus.h"
#include "rm_output.h"
#include "rm_record.h"
#include "rm_run.h"
#include "winhost/wintime.h"

namespace rmgr {
namespace {

constexpr uint16_t kWriteReady = 0x200, kReadReady = 0x400, kNoError = 0x800;
constexpr int32_t kCmdToOwnCommander = 0x10007;
constexpr int kRegDataLow = kRegA24Window;  // data low of a message-based device

// The word-serial timer: the -W value in seconds, at least 4 below 5.
class Timer {
public:
    Timer() : begun_(GetTickCount()) {
        // Whole seconds only: 4999 ms counts as 4 seconds, and 500 or 0 is also raised to 4.
        long s = run().opt.timeout_ms / 1000;
        if (s < 4) s = 4;
        ms_ = static_cast<DWORD>(s) * 1000u;
    }
    // The unsigned subtraction stays right when the tick count wraps round to zero.
    bool expired() const { return GetTickCount() - begun_ >= ms_; }

private:
    DWORD begun_, ms_ = 0;
};

enum class Wait { kReady, kError, kFailed };

bool timed_out() {
    rm_error("Timeout Occurred!\n");
    return false;
}

// Reads the response register until bit is set; an error bit found on the
// way is reported (Wait::kError), a bus error or the timer ends it.
Wait wait_for(int la, uint16_t bit, const Timer &timer, bool check_errors) {
    for (;;) {
        uint16_t resp = 0;
        if (!bus_read16(reg_of(la, kRegResponse), &resp)) return Wait::kFailed;
        // The error bit is inverted: a clear bit means an error. It is tested before the ready
        // bit, so a device that shows both is treated as failed.
        if (check_errors && !(resp & kNoError)) return Wait::kError;
        if (resp & bit) return Wait::kReady;
        // Tested only after a read, so a device that is already ready succeeds even when the time
        // has run out.
        if (timer.expired()) {
            timed_out();
            return Wait::kFailed;
        }
        Sleep(1);
    }
}

// The error found: read the data register, ask for the error with Read
// Protocol Error and report it.  Always a failure.
bool report_ws_error(int la, const Timer &timer) {
    uint16_t junk = 0, error = 0;
    bus_read16(reg_of(la, kRegDataLow), &junk);
    // These waits ignore the error bit, since the error being asked about may still be showing and
    // would end them at once. They use up what is left of the failed command's timer.
    if (wait_for(la, kWriteReady, timer, false) != Wait::kReady) return false;
    if (!bus_write16(reg_of(la, kRegDataLow), kWsReadProtocolError)) return false;
    if (wait_for(la, kReadReady, timer, false) != Wait::kReady) return false;
    if (!bus_read16(reg_of(la, kRegDataLow), &error)) return false;
    rm_error("Word Serial error 0x%x occured on device #%d\n", error, la);
    return false;
}

bool step(int la, uint16_t bit, const Timer &timer) {
    switch (wait_for(la, bit, timer, true)) {
    case Wait::kReady: return true;
    case Wait::kError: return report_ws_error(la, timer);
    case Wait::kFailed: return false;
    }
    return false;
}

bool to_device(int la, uint16_t cmd, uint16_t *response) {
    // One timer covers all the waits of the command, not one each.
    const Timer timer;
    if (!step(la, kWriteReady, timer)) return false;
    if (!bus_write16(reg_of(la, kRegDataLow), cmd)) return false;
    if (response) {
        if (!step(la, kReadReady, timer)) return false;
        if (!bus_read16(reg_of(la, kRegDataLow), response)) return false;
    }
    // Waiting for write ready once more brings out an error the command itself caused and leaves
    // the device ready for the next one.
    return step(la, kWriteReady, timer);
}

bool to_controller(uint16_t cmd, uint16_t *response) {
    uint16_t word = cmd;
    if (!interface_command(kCmdToOwnCommander, sizeof word, 2, &word)) return false;
    if (response) *response = word;
    return true;
}

// Test mode: queries answer what the stored record holds, others succeed.
uint16_t stored_answer(int la, uint16_t cmd, uint16_t expected) {
    const Run &r = run();
    if (r.stored.size() >= kDeviceBytes) {
        dev d;
        // Record la starts at la * 112, so address 3 is read from byte 336; la must be a valid
        // logical address.
        record_unpack(r.stored.data() + static_cast<size_t>(la) * kRecordSize, la, d);
        if (cmd == kWsReadProtocol) return d.x_protocol;
        if (cmd == kWsReadServantArea) return d.servant_area;
    }
    if (cmd == kWsReadHandlers) return 7;
    if (cmd == kWsReadInterrupters) return 4;
    // Echoing the expected value makes ws_expect succeed in test mode for commands not answered
    // above.
    return expected;
}

bool send(int la, uint16_t cmd, uint16_t *response, const uint16_t *expected) {
    if (run().opt.test_mode) {
        if (expected)
            rm_verbose("        TEST MODE: Sent WS cmd 0x%x to %d (expected 0x%x)\n", cmd, la, *expected);
        else
            rm_verbose("        TEST MODE:  Sent WS command 0x%x to device %d\n", cmd, la);
        // Without an expected value the answer falls back to the success response.
        if (response) *response = stored_answer(la, cmd, expected ? *expected : kWsOk);
        return true;
    }
    return la == 0 ? to_controller(cmd, response) : to_device(la, cmd, response);
}

}  // namespace

bool ws_send(int la, uint16_t cmd, uint16_t *response) { return send(la, cmd, response, nullptr); }

bool ws_expect(int la, uint16_t cmd, uint16_t expected) {
    uint16_t actual = 0;
    if (!send(la, cmd, &actual, &expected)) return false;
    if (actual == expected) return true;
    rm_error("    Word-serial command generated unexpected response.\n");
    rm_error("        Expected Response = 0x%x\n", expected);
    rm_error("        Actual Response   = 0x%x\n", actual);
    return false;
}

}  // namespace rmgr
