// The docmd table of the LAN drivers.
#include <climits>
#include <cstring>

#include "entries.h"
#include "ierrno.h"
#include "lan_timeout.h"

namespace lan {
namespace {

constexpr int32_t kSetLanTimeout = VORBA_CMD_LAN_BASE;       // in: 32-bit ms, 0 infinite
constexpr int32_t kGetLanTimeout = VORBA_CMD_LAN_BASE + 1;   // out: 32-bit ms, 0 infinite
constexpr int32_t kHostName = VORBA_CMD_LAN_BASE + 2;        // out: the host name with its zero

// The driver version the core answers for LAN interfaces.
constexpr uint16_t kVersion[2] = {13, 3};

// The least length of the block each code the driver answers itself
// needs; 0 for codes without data.
int32_t needed(int32_t code) {
    // The host name code is absent because its length depends on the session's host; its own case
    // checks it. Codes that give 0 get only the general check in session_docmd.
    switch (code) {
    case VORBA_CMD_READSTB: return 1;
    case VORBA_CMD_INTFTYPE:
    case VORBA_CMD_SESSTYPE:
    case VORBA_CMD_GETLU:
    case VORBA_CMD_GATEWAYTYPE:
    case VORBA_CMD_VERSION:
    case kSetLanTimeout:
    case kGetLanTimeout: return 4;
    case VORBA_CMD_DEVADDR: return 8;
    default: return 0;
    }
}

int put32(void *data, int32_t v) {
    // Copied bytewise, because the caller's buffer need not be aligned for a 32-bit value. The 0
    // lets a case return this call directly as its success.
    std::memcpy(data, &v, 4);
    return 0;
}

int set_lan_timeout(const void *data) {
    int32_t ms;
    std::memcpy(&ms, data, 4);
    if (ms < 0) return I_ERR_PARAM;
    // Whole seconds, rounded up so that a short wait does not become 0: 1500 ms gives 2 s, 2 ms
    // gives 1 s. Only 1 ms gives 0 s, as 0 ms already means infinite. The sum is 64-bit because ms
    // + 999 would overflow near INT32_MAX.
    int32_t s = ms == 0 ? kInfiniteSeconds : ms == 1 ? 0 : static_cast<int32_t>((static_cast<int64_t>(ms) + 999) / 1000);
    return set_explicit_lan_timeout(s) ? I_ERR_OS : 0;
}

int get_lan_timeout(void *data) {
    int32_t s = lan_timeout_seconds();
    // Mirrors the two special cases of set_lan_timeout: 0 s reads back as 1 ms, infinite as 0.
    // INT32_MAX ms is set as 2147484 s, and those 2147484000 ms no longer fit in 32 bits, hence
    // the cap.
    int64_t ms = s == 0 ? 1 : s == kInfiniteSeconds ? 0 : static_cast<int64_t>(s) * 1000;
    return put32(data, static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms));
}

}  // namespace

int session_docmd(Session &s, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                  void *data) {
    // Checked before anything else runs, so the cases below can write their fixed-size answers
    // without looking at length again.
    if (int32_t need = needed(code)) {
        if (length < need || !data) return I_ERR_PARAM;
    } else if (length < 0 || (length > 0 && !data)) {
        return I_ERR_PARAM;
    }
    if (code != kGetLanTimeout && auto_lan_timeout(timeout)) return I_ERR_OS;
    const bool intf = s.lan_interface();
    const Protocol &p = protocol();
    // The protocol's own handler, when it has one, goes first; any result but kCoreDocmd is final
    // and skips the table below.
    if (p.own_docmd)
        if (int r = p.own_docmd(s, flags, timeout, code, length, width, data); r != kCoreDocmd) return r;
    switch (code) {
    case VORBA_CMD_CLEAR: return intf ? I_ERR_NOTSUPP : p.generic(s, Generic::kClear, flags, timeout);
    case VORBA_CMD_TRIGGER: return intf ? I_ERR_NOTSUPP : p.generic(s, Generic::kTrigger, flags, timeout);
    case VORBA_CMD_READSTB: {
        if (intf) return I_ERR_NOTSUPP;
        // Read into a local, so a failed call leaves the caller's byte untouched.
        uint8_t stb = 0;
        int err = p.readstb(s, flags, timeout, &stb);
        if (!err) static_cast<uint8_t *>(data)[0] = stb;
        return err;
    }
    case VORBA_CMD_PAGES: return I_ERR_NOTSUPP;
    case VORBA_CMD_INTFTYPE: return put32(data, s.intftype);
    case VORBA_CMD_SESSTYPE: return put32(data, s.sesstype);
    case VORBA_CMD_DEVADDR:
        put32(data, s.primary);
        return put32(static_cast<char *>(data) + 4, s.secondary);
    case VORBA_CMD_GETLU: return put32(data, s.lu);
    case VORBA_CMD_LOCAL: return intf ? I_ERR_NOTSUPP : p.generic(s, Generic::kLocal, flags, timeout);
    case VORBA_CMD_REMOTE: return intf ? I_ERR_NOTSUPP : p.generic(s, Generic::kRemote, flags, timeout);
    case VORBA_CMD_GATEWAYTYPE: return put32(data, s.intftype == kIntfLan ? 0 : VORBA_INTF_LAN);
    case VORBA_CMD_VERSION:
        if (s.intftype != kIntfLan) return p.docmd(s, flags, timeout, code, width, length, data);
        std::memcpy(data, kVersion, sizeof kVersion);
        return 0;
    case kSetLanTimeout: return intf ? set_lan_timeout(data) : I_ERR_NOTSUPP;
    case kGetLanTimeout: return intf ? get_lan_timeout(data) : I_ERR_NOTSUPP;
    case kHostName:
        if (intf) return I_ERR_NOTSUPP;
        // The closing zero counts: a host name of 9 characters needs a length of at least 10.
        if (length < static_cast<int64_t>(s.host.size()) + 1 || !data) return I_ERR_PARAM;
        std::memcpy(data, s.host.c_str(), s.host.size() + 1);
        return 0;
    default: return intf ? I_ERR_NOTSUPP : p.docmd(s, flags, timeout, code, width, length, data);
    }
}

}  // namespace lan
