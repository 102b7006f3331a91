// rsport_getentry and the driver entries TOVL calls.
#include <cstring>
#include <new>

#include "host.h"
#include "ierrno.h"
#include "io.h"
#include "locks.h"
#include "session.h"

using namespace rsport;

namespace {

// Tells the modem lines apart by the second letter, as DCD and DSR share the first: "DCD" gives
// MSL_DCD by its C, "RI" gives MSL_RI by its I. Null, text under two characters or another letter
// gives 0.
int32_t srq_line_of(const char *text) {
    if (!text || std::strlen(text) < 2) return 0;
    switch (text[1]) {
    case 'C': return MSL_DCD;
    case 'S': return MSL_DSR;
    case 'T': return MSL_CTS;
    case 'I': return MSL_RI;
    default: return 0;
    }
}

// Only a leading capital R selects FLOW_RTSCTS; null, empty and other text all fall back to
// FLOW_DTRDSR.
int32_t handshake_of(const char *text) { return text && text[0] == 'R' ? FLOW_RTSCTS : FLOW_DTRDSR; }

int rs_open(void *, int32_t primary, int32_t secondary, int32_t, const char *, const char *, vorba_info *info,
            void **session) {
    if ((primary != PRIMARY_INTF && primary != PRIMARY_DEVICE) || secondary != -1) return I_ERR_BADADDR;
    if (!info || !session) return I_ERR_PARAM;
    return Driver::get().open_session(primary, info, srq_line_of(info->hwarg[0]), handshake_of(info->hwarg[1]),
                                      session);
}

// Keeps the process-wide need count in step with s.srq: a session adds one when it goes from no
// handler to some and gives it back on removal. Replacing a handler, or removing one that is not
// there, leaves the count alone. Holding s.cs makes the test and the change one step.
int install_srq(Session &s, vorba_srq_handler handler, void *user) {
    std::lock_guard<std::recursive_mutex> g(s.cs);
    if (handler) {
        if (!s.srq) Driver::get().need(+1);
        s.srq = handler;
        s.srq_user = user;
    } else if (s.srq) {
        s.srq = nullptr;
        Driver::get().need(-1);
    }
    return 0;
}

// An interrupt handler counts as a need only while at least one reason is enabled, so the count
// moves here just when s.enabled is above 0; set_intr covers the other half.
int install_intr(Session &s, vorba_intr_handler handler, void *user) {
    std::lock_guard<std::recursive_mutex> g(s.cs);
    if (handler) {
        if (!s.intr && s.enabled > 0) Driver::get().need(+1);
        s.intr = handler;
        s.intr_user = user;
    } else if (s.intr) {
        s.intr = nullptr;
        if (s.enabled > 0) Driver::get().need(-1);
    }
    return 0;
}

// s.enabled holds how many reasons have a nonzero value, and the need count changes only as it
// leaves or returns to 0. With a handler installed, enabling reasons 3 and 5 takes it from 0 to 1
// to 2 and adds one need; swapping one nonzero value for another only stores it. Reason 0 clears
// them all, whatever the value.
int set_intr(Session &s, int32_t reason, int32_t value) {
    if (reason < 0 || reason > 32) return I_ERR_PARAM;
    std::lock_guard<std::recursive_mutex> g(s.cs);
    if (reason == 0) {
        bool had = s.enabled > 0;
        for (auto &v : s.enable) v = 0;
        s.enabled = 0;
        if (had && s.intr) Driver::get().need(-1);
        return 0;
    }
    int32_t before = s.enable[reason];
    s.enable[reason] = value;
    if (before == 0 && value != 0) {
        if (s.enabled++ == 0 && s.intr) Driver::get().need(+1);
    } else if (before != 0 && value == 0) {
        if (--s.enabled == 0 && s.intr) Driver::get().need(-1);
    }
    return 0;
}

int rs_install_srq(void *session, vorba_srq_handler handler, void *user) {
    return with_session(session, [&](Session &s) { return install_srq(s, handler, user); });
}

int rs_install_intr(void *session, vorba_intr_handler handler, void *user) {
    return with_session(session, [&](Session &s) { return install_intr(s, handler, user); });
}

int rs_set_intr(void *session, int32_t reason, int32_t value) {
    return with_session(session, [&](Session &s) { return set_intr(s, reason, value); });
}

int rs_close(void *session) {
    std::shared_ptr<Session> s = Driver::get().find(session);
    if (!s) return Driver::get().close_session(session);  // reports the bad call
    // Handlers go first, so that their share of the need count is given back before the session is
    // closed.
    install_srq(*s, nullptr, nullptr);
    install_intr(*s, nullptr, nullptr);
    // Repeats until lock_release reports an error, so that a lock taken more than once is released
    // each time.
    while (lock_release(*s) == 0) {
    }
    return Driver::get().close_session(session);
}

int rs_write(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    return with_session(session,
                        [&](Session &s) { return session_write(s, flags, timeout, buf, count, actual); });
}

int rs_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
            uint32_t *actual, int32_t *reason) {
    return with_session(session, [&](Session &s) {
        return session_read(s, flags, timeout, termchar, buf, size, actual, reason);
    });
}

int rs_lock(void *session, int32_t flags, uint32_t timeout) {
    return with_session(session,
                        [&](Session &s) { return lock_take(s, flags, vorba_deadline(tick(), timeout)); });
}

int rs_unlock(void *session) { return with_session(session, [](Session &s) { return lock_release(s); }); }

int rs_tovlinfo(const vorba_tovlinfo *record) {
    Driver::get().set_tovlinfo(record);
    return 0;
}

}  // namespace

int rs_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
             void *data);

extern "C" __attribute__((visibility("default"))) void rsport_getentry(vorba_table *table, vorba_info *info) {
    if (table) {
        table->open = rs_open;
        table->close = rs_close;
        table->write = rs_write;
        table->read = rs_read;
        table->docmd = rs_docmd;
        table->map = nullptr;
        table->unmap = nullptr;
        table->lock = rs_lock;
        table->unlock = rs_unlock;
        table->install_srq = rs_install_srq;
        table->install_intr = rs_install_intr;
        table->set_intr = rs_set_intr;
        table->tovlinfo = rs_tovlinfo;
    }
    if (info) {
        std::memset(info->cardname, 0, sizeof info->cardname);
        // The size less one leaves the last zero of the memset in place as the terminator.
        std::strncpy(info->cardname, "rsport32", sizeof info->cardname - 1);
        info->intftype = VORBA_INTF_RS232;
    }
}
