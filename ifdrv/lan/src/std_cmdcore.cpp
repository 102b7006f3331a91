// The TCP/IP instrument driver's own docmd answers, asked before the
// core's table (cmdcore.cpp), which answers every code not named here:
//
//   0 clear       LAN interface session 8; GPIB interface session
//                 device_docmd 0x20010 (IFC) with datasize 1 and no data;
//                 any other session device_clear
//   6, 7          interface / session type; 0 with I_ERR_NOTSUPP when 0
//   8 devaddr     primary -2 (a name the driver cannot read): -1, -1 with
//                 I_ERR_NOTSUPP; else primary and secondary
//   9 getlu       0 with I_ERR_NOTSUPP
//   15 version    13 and 3 for every session
//   codes the server would pass on: on the LAN interface session 8;
//                 0x20005, 0x20006, 0x2000B-0x2000D, 0x10000-0x1FFFF and
//                 0x30000-0x5FFFF 8; 0x20008 (local lockout) device_docmd
//                 0x20000 (send command) with the byte 0x11; the others
//                 the core forwards unchanged
#include <cstring>

#include "ierrno.h"
#include "lan_driver.h"

namespace lan {
namespace {

// The server's IFC control, which the GPIB block of TOVL does not name.
constexpr int32_t kIfc = VORBA_CMD_GPIB_BASE + 0x10;
constexpr uint8_t kLlo = 0x11;
constexpr uint16_t kVersion[2] = {13, 3};

int put32(void *data, int32_t v) {
    std::memcpy(data, &v, 4);
    return 0;
}

// Codes the core would forward (its table's last row).
bool forwarded(int32_t code) {
    return (code > VORBA_CMD_VERSION && code < VORBA_CMD_LAN_BASE) || code == VORBA_CMD_XTRIG ||
           code == VORBA_CMD_DEVSTATUS || code == VORBA_CMD_SIHINT || code == VORBA_CMD_SETSTB ||
           code > VORBA_CMD_LAN_BASE + 2;
}

bool refused(int32_t code) {
    return code == VORBA_CMD_GPIB_PPOLL || code == VORBA_CMD_GPIB_PPOLLCONFIG ||
           (code >= VORBA_CMD_GPIB_PPOLLRESP && code <= VORBA_CMD_GPIB_SETT1DELAY) ||
           (code >= VORBA_CMD_VXI_BASE && code < VORBA_CMD_GPIB_BASE) ||
           (code >= VORBA_CMD_GPIO_BASE && code < VORBA_CMD_LAN_BASE);
}

// Returns I_ERR_NOTSUPP with the value written when it is 0.
int type_value(void *data, int32_t v) {
    put32(data, v);
    return v == 0 ? I_ERR_NOTSUPP : 0;
}

}  // namespace

int vxi11_docmd(Session &s, int32_t flags, uint32_t timeout, int32_t code, int32_t, int32_t, void *data) {
    const Protocol &p = protocol();
    switch (code) {
    case VORBA_CMD_CLEAR:
        if (s.lan_interface()) return I_ERR_NOTSUPP;
        if (s.intftype == VORBA_INTF_GPIB && s.sesstype == kSessInterface)
            return p.docmd(s, flags, timeout, kIfc, 1, 0, nullptr);
        return p.generic(s, Generic::kClear, flags, timeout);
    case VORBA_CMD_INTFTYPE: return type_value(data, s.intftype);
    case VORBA_CMD_SESSTYPE: return type_value(data, s.sesstype);
    case VORBA_CMD_DEVADDR:
        if (s.primary == -2) {
            put32(data, -1);
            put32(static_cast<char *>(data) + 4, -1);
            return I_ERR_NOTSUPP;
        }
        put32(data, s.primary);
        return put32(static_cast<char *>(data) + 4, s.secondary);
    case VORBA_CMD_GETLU: put32(data, 0); return I_ERR_NOTSUPP;
    case VORBA_CMD_VERSION: std::memcpy(data, kVersion, sizeof kVersion); return 0;
    default: break;
    }
    if (!forwarded(code)) return kCoreDocmd;
    if (s.lan_interface() || refused(code)) return I_ERR_NOTSUPP;
    if (code == VORBA_CMD_GPIB_LLO) {
        uint8_t llo = kLlo;
        return p.docmd(s, flags, timeout, VORBA_CMD_GPIB_SENDCMD, 1, 1, &llo);
    }
    return kCoreDocmd;
}

}  // namespace lan
