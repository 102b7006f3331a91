// The commander's word-serial engine (requests 4-7) on a servant's
// registers over the backplane: bytes out with Byte Available, bytes in
// with Byte Request, commands and their responses.  A servant that is not
// ready within one round (kRoundMs, or one look for a time-out of 0) gives
// the not-ready status with the bytes moved so far; the library sends
// again.
#include <algorithm>
#include <cstring>

#include "bus_requests.h"
#include "embvxi/busward_records.h"
#include "ierrno.h"
#include "vxibus.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

namespace busward {
namespace {

constexpr uint16_t kWriteReady = 0x200, kReadReady = 0x400, kErrClear = 0x800, kDataOutReady = 0x2000;

uint32_t reg(uint8_t la, uint32_t offset) { return 0xC000u + 64u * la + offset; }

// A backplane result as the status of a sending or receiving request.
int16_t status_of(int rc, bool receiving) {
    switch (rc) {
    case 0: return QBX_SUCCESS;
    case I_ERR_TIMEOUT: return receiving ? QBX_RECV_TIMEOUT : QBX_SEND_TIMEOUT;
    case I_ERR_BERR: return receiving ? QBX_RECV_BERR : QBX_SEND_BERR;
    default: return QBX_NO_DEVICE;
    }
}

class Servant {
public:
    Servant(kdsim::VxiClient &bus, uint8_t la, uint32_t timeout)
        : bus_(bus), la_(la), round_(timeout ? std::min(timeout, kRoundMs) : 0) {}

    // A message-based module answers at the address: else QBX_NO_DEVICE.
    int16_t check() {
        uint32_t id = 0;
        if (bus_.read(kdsim::VxiSpace::A16, reg(la_, 0), 2, id) != 0 || (id >> 14) != 2) return QBX_NO_DEVICE;
        return QBX_SUCCESS;
    }

    // Waits a round for the response register's bits: 0, I_ERR_TIMEOUT,
    // or the access's error.
    int wait(uint16_t bits) {
        const DWORD start = GetTickCount();
        for (;;) {
            uint32_t r = 0;
            if (int rc = bus_.read(kdsim::VxiSpace::A16, reg(la_, 0x0A), 2, r)) return rc;
            if ((r & bits) == bits) return 0;
            if (GetTickCount() - start >= round_) return I_ERR_TIMEOUT;
            Sleep(1);
        }
    }

    // One command of one or two words (width 4 or 8): not ready 45, bus
    // error 44, ERR* after it 47.
    int16_t command(const uint16_t *words, uint16_t width) {
        if (int rc = wait(kWriteReady)) return status_of(rc, false);
        if (width == 8 && bus_.write(kdsim::VxiSpace::A16, reg(la_, 0x0C), 2, words[0]) != 0) return QBX_SEND_BERR;
        if (bus_.write(kdsim::VxiSpace::A16, reg(la_, 0x0E), 2, words[width == 8 ? 1 : 0]) != 0) return QBX_SEND_BERR;
        uint32_t r = 0;
        if (bus_.read(kdsim::VxiSpace::A16, reg(la_, 0x0A), 2, r) != 0) return QBX_SEND_BERR;
        return (r & kErrClear) ? QBX_SUCCESS : QBX_WS_PROTOCOL;
    }

    // The response of a command sent before: not ready 43, bus error 41.
    int16_t response(uint16_t *words, uint16_t width) {
        if (int rc = wait(kReadReady)) return status_of(rc, true);
        uint32_t high = 0, low = 0;
        if (width == 8 && bus_.read(kdsim::VxiSpace::A16, reg(la_, 0x0C), 2, high) != 0) return QBX_RECV_BERR;
        if (bus_.read(kdsim::VxiSpace::A16, reg(la_, 0x0E), 2, low) != 0) return QBX_RECV_BERR;
        if (width == 8) {
            words[0] = static_cast<uint16_t>(high);
            words[1] = static_cast<uint16_t>(low);
        } else {
            words[0] = static_cast<uint16_t>(low);
        }
        return QBX_SUCCESS;
    }

    // A reply byte waits (DOR) within a round: else 45 (no Byte Request
    // could go out yet).
    int16_t data_ready() {
        const int rc = wait(kDataOutReady);
        return rc ? status_of(rc, false) : static_cast<int16_t>(QBX_SUCCESS);
    }

private:
    kdsim::VxiClient &bus_;
    uint8_t la_;
    uint32_t round_;
};

int16_t send_bytes(Controller &c, busward_ws_send_record &r, RequestData &d) {
    Servant s(c.bus(), r.ula, r.timeout);
    if (int16_t st = s.check()) return st;
    const uint32_t count = std::min(uint32_t{r.count}, static_cast<uint32_t>(d.in.size()));
    const uint32_t n = std::min(count, d.cap);
    for (r.done = 0; r.done < n; ++r.done) {
        const bool last = r.done + 1 == count && r.end;
        const uint16_t word = static_cast<uint16_t>((last ? 0xBD00 : 0xBC00) | d.in[r.done]);
        if (int16_t st = s.command(&word, 4)) return st;
    }
    return QBX_SUCCESS;
}

int16_t receive_bytes(Controller &c, busward_ws_receive_record &r, RequestData &d) {
    Servant s(c.bus(), r.ula, r.timeout);
    if (int16_t st = s.check()) return st;
    const uint32_t count = std::min(uint32_t{r.count}, static_cast<uint32_t>(d.out.size()));
    const uint32_t n = std::min(count, d.cap);
    r.reason = 0;
    for (r.done = 0; r.done < n && !r.reason;) {
        if (int16_t st = s.data_ready()) return st;
        const uint16_t request = 0xDEFF;
        if (int16_t st = s.command(&request, 4)) return st;
        uint16_t word = 0;
        // 43: the Byte Request is out, its response waits for request 5.
        if (int16_t st = s.response(&word, 4)) return st;
        const auto byte = static_cast<uint8_t>(word);
        d.out[r.done++] = byte;
        d.out_written = r.done;
        if (word & 0x100) r.reason |= 2;
        if (r.termination >= 0 && byte == r.termination) r.reason |= 1;
        if (r.done == r.count) r.reason |= 4;
    }
    if (d.leave_response && !r.reason) {
        if (int16_t st = s.data_ready()) return st;
        const uint16_t request = 0xDEFF;
        return s.command(&request, 4);
    }
    return QBX_SUCCESS;
}

}  // namespace

int16_t ws_request(Controller &c, uint32_t code, uint8_t *record, RequestData &d) {
    switch (code) {
    case BUSWARD_WS_SEND: {
        auto &r = *reinterpret_cast<busward_ws_send_record *>(record);
        r.done = 0;
        return send_bytes(c, r, d);
    }
    case BUSWARD_WS_RECEIVE: {
        auto &r = *reinterpret_cast<busward_ws_receive_record *>(record);
        r.done = 0;
        const int16_t st = receive_bytes(c, r, d);
        d.out_written = r.done;
        return st;
    }
    case BUSWARD_WS_COMMAND:
    case BUSWARD_WS_RESPONSE: {
        auto &r = *reinterpret_cast<busward_ws_word_record *>(record);
        // The backplane's servants take 16 and 32-bit commands only.
        if (r.width != 4 && r.width != 8) return QBX_INV_SIZE;
        Servant s(c.bus(), r.ula, r.timeout);
        if (int16_t st = s.check()) return st;
        uint16_t words[3];
        std::memcpy(words, r.words, sizeof words);
        if (code == BUSWARD_WS_COMMAND) return s.command(words, r.width);
        const int16_t st = s.response(words, r.width);
        if (st == QBX_SUCCESS) std::memcpy(r.words, words, sizeof words);
        return st;
    }
    default: return QBX_INV_SW;
    }
}

}  // namespace busward
