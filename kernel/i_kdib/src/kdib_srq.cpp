// Service requests: the SRQ line check with its retry count, the fan-out
// to the devices that want SRQ and to the interface's own sessions, the
// re-check after a VISA session serviced its SRQ, and the event fan-out
// the chip layer produces.
#include "d_kdib/c_kdib.h"
#include "i_kdib/kdibintf.h"
#include "ierrno.h"

namespace {

// SRQ notifications in a row before the check gives up on the line.
constexpr int32_t kSrqRetryMax = 50;

}  // namespace

int kdibintf::xchecksrq(int16_t *srq) {
    int16_t line = 0;
    if (int r = hw_busstatus(2, line)) {
        pil_log << char(1) << name << ": internal error, kdibintf::xchecksrq: hw_busstatus failed" << '\n';
        return r;
    }
    if (srq) *srq = line;
    kdib_raised raised(intr_level);
    if (!line) {
        srq_retry = 0;
    } else if (srq_retry <= kSrqRetryMax) {
        ++srq_retry;
        xkdib_notify_srq();
    } else {
        pil_log << char(1) << name << ": SRQ retry count exceeds max" << '\n';
    }
    return 0;
}

void kdibintf::xkdib_notify_srq() {
    ihash_scan scan;
    for (driver *d = srq_devices.scan_first(scan); d; d = srq_devices.scan_next(scan)) d->notify(0, 0);
    send_dosrq();
}

void kdibintf::kdib_notify_cmdr(int code, int32_t value) {
    if (commander && commander_events) commander->notify(code, value);
}

void kdibintf::kdib_notify_intf(int reason, int32_t value) { send_dointr(reason, value, 0); }

void kdibintf::session_update(int32_t *, int16_t srq) {
    if (srq) xchecksrq(nullptr);
}

int kdibintf::del_session(session *s) {
    if (s) docmd_gpib_checksrq(*s, 0, nullptr);
    return intf::del_session(s);
}

int kdibintf::docmd_gpib_checksrq(session &, int, void *) {
    int visa_sessions = 0;
    ihash_scan scan;
    for (driver *d = srq_devices.scan_first(scan); d; d = srq_devices.scan_next(scan)) {
        for (session *t = static_cast<selectable_driver *>(d)->sessions; t; t = t->next) {
            if (!t->visa_session) continue;
            // That session has not serviced its SRQ yet.
            if (t->srq_pending) return 0;
            ++visa_sessions;
        }
    }
    return visa_sessions ? xchecksrq(nullptr) : 0;
}
