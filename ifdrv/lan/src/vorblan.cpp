// The LAN driver's entries: open, close, write, read, lock, unlock, the
// handlers, set_intr, tovlinfo and abort (docmd is in cmdcore.cpp).
#include <climits>
#include <cstring>
#include <new>

#include "callback.h"
#include "connect.h"
#include "entries.h"
#include "global.h"
#include "ierrno.h"
#include "intf_srq.h"
#include "lan_lines.h"
#include "lan_timeout.h"
#include "sessions.h"
#include "settings.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace lan {
namespace {

const Protocol *current_protocol = nullptr;

// The count of installed SRQ and interrupt handlers over all sessions;
// changed under the global mutex.
int handler_count = 0;

// Runs f on the open session at key, holding it for the call.
template <class F>
int with_session(void *key, F &&f) {
    std::shared_ptr<Session> s = find_session(key);
    if (!s) return I_ERR_BADID;
    return f(*s);
}

void intr_enable_fn(int on) {
    if (on) {
        if (!SetEvent(intr_enable_event())) lan_line(I_ERR_OS, "unable to enable interrupts via SetEvent");
    } else if (!ResetEvent(intr_enable_event())) {
        lan_line(I_ERR_OS, "unable to disable interrupts via ResetEvent");
    }
}

// Counts a handler of one kind in or out of the session (had: whether it
// has one now, wants: whether it will).
int count_handler(bool had, bool wants) {
    GlobalHold hold;
    if (hold.error()) return hold.error();
    vorba_tovlinfo t = tovlinfo();
    if (wants && !had && ++handler_count == 1) {
        if (t.register_intr_enable) t.register_intr_enable(intr_enable_fn, 1);
        int state = 1;
        if (t.get_intr_enable) t.get_intr_enable(&state);
        intr_enable_fn(state);
    } else if (!wants && had && --handler_count == 0) {
        if (t.register_intr_enable) t.register_intr_enable(intr_enable_fn, 0);
        intr_enable_fn(0);
    }
    return hold.release();
}

void store_srq(Session &s, vorba_srq_handler handler, void *user) {
    std::lock_guard g(s.handler_mutex);
    s.srq = handler;
    s.srq_user = handler ? user : nullptr;
}

// After the counting: a remote session's handler is stored and the
// server's SRQ callbacks follow it; the LAN interface session's handler
// is heard through the interface SRQ connections, which are made anew for
// it.
int install_srq(Session &s, vorba_srq_handler handler, void *user) {
    if (int err = count_handler(s.srq != nullptr, handler != nullptr)) return err;
    if (!s.lan_interface()) {
        store_srq(s, handler, user);
        return enable_srq_callback(s, handler != nullptr);
    }
    GlobalHold hold;
    if (hold.error()) return hold.error();
    if (s.srq) {
        if (int err = remove_intf_srq_for_intf(s)) {
            lan_line(err, "lan_remove_intf_srq_conns_for_intf() failed");
            // Mend: the handler stays, so it stays counted; else the next
            // removal counts it out again, and the count reaching 0 too
            // soon stops the callbacks of every other session.
            count_handler(handler != nullptr, true);
            return err;
        }
    }
    store_srq(s, handler, user);
    if (handler) {
        std::shared_ptr<Session> held = find_session(&s);
        if (int err = held ? add_intf_srq_for_intf(held) : I_ERR_BADID) {
            lan_line(err, "lan_add_intf_srq_conns_for_intf() failed");
            return err;
        }
    }
    return hold.release();
}

int install_intr(Session &s, vorba_intr_handler handler, void *user) {
    if (s.lan_interface()) return 0;
    if (int err = count_handler(s.intr != nullptr, handler != nullptr)) return err;
    {
        std::lock_guard g(s.handler_mutex);
        s.intr = handler;
        s.intr_user = handler ? user : nullptr;
    }
    return enable_intr_callback(s, handler != nullptr);
}

int lan_open(void *, int32_t primary, int32_t secondary, int32_t protocol_number, const char *bracket,
             const char *remote, vorba_info *info, void **out) {
    if (!out) return I_ERR_PARAM;
    read_settings_once(info);
    if (protocol_number != 0) {
        lan_line(I_ERR_INVLADDR, "device protocol is none zero, invalid for LAN");
        return I_ERR_INVLADDR;
    }
    if (secondary != -1) {
        lan_line(I_ERR_INVLADDR, "secondary address specified, invalid for LAN");
        return I_ERR_INVLADDR;
    }
    if (primary != -1 && primary != -3) {
        lan_line(I_ERR_INVLADDR, "primary address invalid for LAN");
        return I_ERR_INVLADDR;
    }
    std::shared_ptr<Session> s;
    try {
        s = std::make_shared<Session>();
        s->self = s.get();
        s->info = info;
        if (!bracket && !remote) {
            s->intftype = kIntfLan;
            s->sesstype = kSessInterface;
            s->lu = info ? info->logical_unit : 0;
            add_session(s);
            *out = s.get();
            return 0;
        }
        if (!bracket || !*bracket) return I_ERR_INVLADDR;
        if (remote && !*remote) return I_ERR_INVLADDR;
        s->has_host = true;
        s->host = bracket;
        s->remote = remote ? remote : "";
    } catch (const std::bad_alloc &) {
        lan_line(I_ERR_NORSRC, "malloc failed");
        return I_ERR_NORSRC;
    }
    if (int err = connect_session(*s, 0)) {
        lan_line(err, "unable to setup connections to server");
        return err;
    }
    // Mend: an open whose lock-free event cannot be made fails with
    // I_ERR_OS instead of leaving a session that cannot be locked.
    s->lock_free = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!s->lock_free) {
        lan_line(I_ERR_OS, "cannot make the session's lock-free event");
        disconnect_session(*s);
        return I_ERR_OS;
    }
    add_session(s);
    *out = s.get();
    return 0;
}

int lan_close(void *key) {
    std::shared_ptr<Session> s = find_session(key);
    if (!s) return I_ERR_BADID;
    install_srq(*s, nullptr, nullptr);
    install_intr(*s, nullptr, nullptr);
    s->closed = true;
    remove_session(s.get());
    wait_handlers(*s);
    if (s->has_host) {
        disconnect_session(*s);
        // Mend: a session closed while it holds its lock lets the sessions
        // that wait for that lock go on (the server's link is gone, and
        // with it the server's lock).
        if (s->lock_count > 0) {
            s->lock_count = 0;
            SetEvent(s->lock_free);
        }
    }
    s->self = nullptr;
    return 0;
}

int session_write(Session &s, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    *actual = 0;
    if (s.lan_interface()) return I_ERR_NOTSUPP;
    if (count == 0) return 0;
    if (!buf) return I_ERR_PARAM;
    if (auto_lan_timeout(timeout)) return I_ERR_OS;
    const Protocol &p = protocol();
    const uint32_t max = s.max_transfer ? s.max_transfer : UINT32_MAX;
    if (count <= max) return p.write(s, timeout, flags, buf, count, actual);
    const bool end = (flags & VORBA_FLAG_END) != 0;
    const int32_t plain = flags & ~VORBA_FLAG_END;
    while (*actual < count) {
        uint32_t chunk = count - *actual < max ? count - *actual : max;
        int32_t f = end && *actual + chunk == count ? plain | VORBA_FLAG_END : plain;
        uint32_t taken = 0;
        int err = p.write(s, timeout, f, buf + *actual, chunk, &taken);
        *actual += taken;
        if (err) return err;
        // Mend: a chunk the server takes with a count of 0 and no error
        // would repeat for ever; the write ends with the bytes sent.
        if (taken == 0) return I_ERR_IO;
    }
    return 0;
}

int session_read(Session &s, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
                 uint32_t *actual, int32_t *reason) {
    *actual = 0;
    *reason = 0;
    if (s.lan_interface()) return I_ERR_NOTSUPP;
    if (size == 0) {
        *reason = I_TERM_MAXCNT;
        return 0;
    }
    if (!buf) return I_ERR_PARAM;
    if (auto_lan_timeout(timeout)) return I_ERR_OS;
    const Protocol &p = protocol();
    int empty = 0;
    while (*reason == 0 && *actual < size) {
        uint32_t got = 0;
        int32_t why = 0;
        int err = p.read(s, flags, timeout, termchar, buf + *actual, size - *actual, &got, &why);
        if (err) return err;
        *actual += got;
        *reason = why;
        // Mend: replies with no bytes, no reason and no error make no
        // progress; after kEmptyReadReplies of them in a row the read ends
        // instead of asking again for ever.
        empty = got == 0 && why == 0 ? empty + 1 : 0;
        if (empty == kEmptyReadReplies) return I_ERR_IO;
    }
    return 0;
}

int session_lock(Session &s, int32_t flags, uint32_t timeout) {
    if (s.lan_interface()) return I_ERR_NOTSUPP;
    if (auto_lan_timeout(timeout)) return I_ERR_OS;
    if (s.lock_count > 0) {
        ++s.lock_count;
        return 0;
    }
    if (int err = take_global()) return err;
    const DWORD me = GetCurrentThreadId();
    for (;;) {
        std::shared_ptr<Session> conflict;
        const size_t comma = s.remote.find(',');
        for (const auto &o : open_sessions()) {
            if (o.get() == &s || o->lock_count <= 0 || !o->has_host || o->host != s.host) continue;
            if (o->remote == s.remote ||
                (s.sesstype == kSessDevice && o->sesstype == kSessInterface && o->lock_owner != me &&
                 comma != std::string::npos && o->remote.size() >= comma &&
                 o->remote.compare(0, comma, s.remote, 0, comma) == 0)) {
                conflict = o;
                break;
            }
        }
        if (!conflict) break;
        if (give_global()) return I_ERR_OS;
        DWORD w = WaitForSingleObject(conflict->lock_free, lan_wait_ms(false));
        if (w == WAIT_TIMEOUT) return I_ERR_TIMEOUT;
        if (w != WAIT_OBJECT_0) {
            lan_line(I_ERR_OS, "lock wait failed");
            return I_ERR_OS;
        }
        if (int err = take_global()) return err;
    }
    int r = protocol().lock(s, flags, timeout);
    if (r == 0) {
        ResetEvent(s.lock_free);
        s.lock_owner = me;
        s.lock_count = 1;
    }
    int g = give_global();
    return r ? r : g;
}

int session_unlock(Session &s) {
    if (s.lan_interface()) return I_ERR_NOTSUPP;
    if (s.lock_count > 1) {
        --s.lock_count;
        return 0;
    }
    if (s.lock_count <= 0) return I_ERR_NOLOCK;
    int r = protocol().unlock(s);
    if (r == 0) {
        s.lock_count = 0;
        SetEvent(s.lock_free);
    } else if (r == I_ERR_TIMEOUT) {
        lan_line(I_ERR_TIMEOUT, "unlock timeout, possible client/server lock discrepancy");
    } else {
        lan_line(I_ERR_IO, "client/server lock discrepancy");
    }
    return r;
}

int lan_write(void *key, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    uint32_t local = 0;
    if (!actual) actual = &local;
    *actual = 0;
    return with_session(key, [&](Session &s) { return session_write(s, flags, timeout, buf, count, actual); });
}

int lan_read(void *key, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
             uint32_t *actual, int32_t *reason) {
    uint32_t local_actual = 0;
    int32_t local_reason = 0;
    if (!actual) actual = &local_actual;
    if (!reason) reason = &local_reason;
    *actual = 0;
    *reason = 0;
    return with_session(key, [&](Session &s) {
        return session_read(s, flags, timeout, termchar, buf, size, actual, reason);
    });
}

int lan_docmd(void *key, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width, void *data) {
    return with_session(key, [&](Session &s) { return session_docmd(s, flags, timeout, code, length, width, data); });
}

int lan_lock(void *key, int32_t flags, uint32_t timeout) {
    return with_session(key, [&](Session &s) { return session_lock(s, flags, timeout); });
}

int lan_unlock(void *key) {
    return with_session(key, [](Session &s) { return session_unlock(s); });
}

int lan_install_srq(void *key, vorba_srq_handler handler, void *user) {
    return with_session(key, [&](Session &s) { return install_srq(s, handler, user); });
}

int lan_install_intr(void *key, vorba_intr_handler handler, void *user) {
    return with_session(key, [&](Session &s) { return install_intr(s, handler, user); });
}

int lan_set_intr(void *key, int32_t reason, int32_t value) {
    return with_session(key, [&](Session &s) {
        if (s.lan_interface()) return I_ERR_NOTSUPP;
        return protocol().set_intr(s, reason, value);
    });
}

int lan_tovlinfo(const vorba_tovlinfo *record) {
    set_tovlinfo(record);
    return 0;
}

int lan_abort(void *key) {
    return with_session(key, [](Session &s) {
        if (s.lan_interface()) return 0;
        return protocol().abort(s);
    });
}

}  // namespace

void set_protocol(const Protocol *p) { current_protocol = p; }

void getentry(vorba_table *table, vorba_info *info, const Protocol *p, const char *cardname, size_t size) {
    set_protocol(p);
    if (table) fill_entries(table);
    if (info) {
        std::memcpy(info->cardname, cardname, size);
        info->intftype = VORBA_INTF_LAN;
    }
}
const Protocol &protocol() { return *current_protocol; }

void fill_entries(vorba_table *table) {
    table->open = lan_open;
    table->close = lan_close;
    table->write = lan_write;
    table->read = lan_read;
    table->docmd = lan_docmd;
    table->map = nullptr;
    table->unmap = nullptr;
    table->lock = lan_lock;
    table->unlock = lan_unlock;
    table->install_srq = lan_install_srq;
    table->install_intr = lan_install_intr;
    table->set_intr = lan_set_intr;
    table->tovlinfo = lan_tovlinfo;
    table->abort = lan_abort;
}

}  // namespace lan
