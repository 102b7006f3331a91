// The records of the kernel card devices as TOVL fills them, and what a
// device call's outcome means to TOVL's caller.
#include <cstdio>
#include <cstring>

#include "ierrno.h"
#include "kdev.h"

namespace tovl::core {
namespace {

// Mode bits of the card drivers' sessions.
constexpr uint32_t MODE_CALLER_BUFFER = 0x02;  // transfers use the caller's buffer directly
constexpr uint32_t MODE_MAY_WAIT = 0x04;       // a transfer may wait for the bus
constexpr uint32_t MODE_END = 0x08;            // END with the last byte of a write
constexpr uint32_t MODE_TERMCHR = 0x80;        // reads end at the termination character

}  // namespace

pil_open_record kdev_open_record(const vorba_info &info, int32_t primary, int32_t secondary, uint32_t process_tag) {
    pil_open_record r{};
    if (info.logical_unit != 0)
        std::snprintf(r.name, sizeof r.name, "%d", static_cast<int>(info.logical_unit));
    else
        std::snprintf(r.name, sizeof r.name, "%.*s", static_cast<int>(strnlen(info.synname, sizeof info.synname)),
                      info.synname);
    r.primary = primary;
    r.secondary = primary < 0 ? -1 : secondary;
    r.third = 0;
    r.process_tag = process_tag;
    r.index = -1;
    return r;
}

pil_setmode_record kdev_initial_mode() {
    pil_setmode_record r{};
    r.mode = MODE_CALLER_BUFFER | MODE_MAY_WAIT;
    r.lockwait = 1;
    return r;
}

pil_setmode_record kdev_setmode_record(const pil_setmode_record &last, KdevTransfer transfer, int32_t flags,
                                       uint32_t timeout, int32_t termchar) {
    pil_setmode_record r{};
    r.mode = MODE_CALLER_BUFFER | MODE_MAY_WAIT;
    if (transfer == KdevTransfer::Write) {
        if (flags & VORBA_FLAG_END) r.mode |= MODE_END;
        r.mode |= last.mode & MODE_TERMCHR;
        r.termchar = last.termchar;
    } else {
        r.mode |= last.mode & MODE_END;
        if (flags & VORBA_FLAG_TERMCHR) {
            r.mode |= MODE_TERMCHR;
            r.termchar = static_cast<uint8_t>(termchar & 0xFF);
        }
    }
    r.more = 0;
    r.timeout = timeout;
    r.lockwait = (flags & VORBA_FLAG_LOCKWAIT) ? 1 : 0;
    return r;
}

bool kdev_same_mode(const pil_setmode_record &a, const pil_setmode_record &b) {
    return (a.mode | a.more) == (b.mode | b.more) && a.timeout == b.timeout && a.termchar == b.termchar &&
           a.lockwait == b.lockwait;
}

int kdev_result(const KdevOutcome &o) {
    if ((!o.ok && o.error == ERROR_DEVICE_NOT_CONNECTED) || (!o.last && o.fetch_error == ERROR_DEVICE_NOT_CONNECTED))
        return I_ERR_NOCONN;
    if (o.last && o.last->result != 0) return o.last->result;
    if (o.ok) return 0;
    if (o.error == ERROR_OPERATION_ABORTED) return I_ERR_INTERRUPT;
    return I_ERR_OS;
}

}  // namespace tovl::core
