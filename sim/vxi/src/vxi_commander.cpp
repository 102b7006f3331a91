// The commander side of word serial: what a commander does on a servant's
// registers to send one command or a whole message.  The link unit and
// `kdvxisim query` use it; each register access is one bus access, so the
// mutex is never held across a wait.
#include "ierrno.h"
#include "kdsim/vxi_mainframe.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

namespace kdsim {

namespace {

constexpr uint16_t kWriteReady = 0x200, kReadReady = 0x400, kErrClear = 0x800, kDataOutReady = 0x2000;

uint32_t reg(int la, uint32_t offset) { return 0xC000u + 64u * static_cast<uint32_t>(la) + offset; }

}  // namespace

// Waits until the servant's response register shows bits, reading it
// on the host clock at most timeout_ms; the last value in *response.
static int wait_bits(VxiMainframe &bus, int la, uint16_t bits, uint32_t timeout_ms, uint32_t &response) {
    const uint8_t am = vxi_default_am(VxiSpace::A16);
    const DWORD start = GetTickCount();
    for (;;) {
        int rc = bus.read(am, reg(la, 0x0A), 2, response);
        if (rc) return rc;
        if ((response & bits) == bits) return 0;
        if (GetTickCount() - start >= timeout_ms) return I_ERR_TIMEOUT;
        Sleep(1);
    }
}

int VxiMainframe::ws_command(int la, uint16_t command, bool response_expected, uint16_t *response,
                             uint32_t timeout_ms) {
    const uint8_t am = vxi_default_am(VxiSpace::A16);
    if (la < 0 || la > 255) return I_ERR_PARAM;
    uint32_t id = 0;
    int rc = read(am, reg(la, 0), 2, id);
    if (rc) return rc;
    if ((id >> 14) != 2) return I_ERR_NODEV;
    uint32_t r = 0;
    if ((rc = wait_bits(*this, la, kWriteReady, timeout_ms, r)) != 0) return rc;
    if ((rc = write(am, reg(la, 0x0E), 2, command)) != 0) return rc;
    if ((rc = read(am, reg(la, 0x0A), 2, r)) != 0) return rc;
    if (!(r & kErrClear)) return I_ERR_IO;
    if (!response_expected) return 0;
    return ws_response(la, response, timeout_ms);
}

int VxiMainframe::ws_response(int la, uint16_t *response, uint32_t timeout_ms) {
    uint32_t r = 0, v = 0;
    int rc = wait_bits(*this, la, kReadReady, timeout_ms, r);
    if (rc == 0) rc = read(vxi_default_am(VxiSpace::A16), reg(la, 0x0E), 2, v);
    if (rc == 0 && response) *response = static_cast<uint16_t>(v);
    return rc;
}

int VxiMainframe::ws_wait_data(int la, uint32_t timeout_ms) {
    uint32_t r = 0;
    return wait_bits(*this, la, kDataOutReady, timeout_ms, r);
}

int VxiMainframe::query(int la, const std::string &message, std::string &reply, uint32_t timeout_ms) {
    reply.clear();
    const std::string text = message + "\n";
    for (size_t i = 0; i < text.size(); ++i) {
        const bool last = i + 1 == text.size();
        uint16_t cmd = static_cast<uint16_t>((last ? 0xBD00 : 0xBC00) | static_cast<uint8_t>(text[i]));
        int rc = ws_command(la, cmd, false, nullptr, timeout_ms);
        if (rc) return rc;
    }
    if (message.find('?') == std::string::npos) return 0;
    for (;;) {
        int rc = ws_wait_data(la, timeout_ms);
        if (rc) return rc;
        uint16_t byte = 0;
        if ((rc = ws_command(la, 0xDEFF, true, &byte, timeout_ms)) != 0) return rc;
        if (!(byte & 0x100) || (byte & 0xFF) != '\n') reply.push_back(static_cast<char>(byte & 0xFF));
        if (byte & 0x100) return 0;
    }
}

}  // namespace kdsim
