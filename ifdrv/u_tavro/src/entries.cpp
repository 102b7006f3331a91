// The driver's entries: orbel_getentry (also tavro_getentry) and the
// fourteen slots TOVL calls.
#include <cstring>

#include "client_io.h"
#include "driver.h"
#include "ierrno.h"
#include "locks.h"
#include "open_session.h"
#include "ring.h"
#include "srq_client.h"

namespace orbel {
namespace {

// Turns TOVL's calls into work on the shared instrument and global blocks. orbel_getentry fills
// the table, the open slot hands out a Session, and later calls bring that pointer back. Data
// transfers and stream commands first make sure a device session has its block mapped, then pass
// the lock check, and only then touch the character stream. Changes to the stream are made under
// the block mutex, after which events wake the server or its watcher. An interface session has no
// stream, so it can lock and query but not move data.
constexpr int32_t CMD_END_SERVER = 0x40000000;
constexpr int32_t CMD_SET_OWN_SRQ = 0x40000001;
constexpr int32_t CMD_GET_OWN_SRQ = 0x40000002;
constexpr int32_t CMD_SESSION_VALUE = 0x40000003;
constexpr uint32_t DRAIN_MS = 1000;

// Holds only for the pointer t_open stored, as nothing here checks what TOVL passes in.
Session *as_session(void *s) { return static_cast<Session *>(s); }
uint32_t deadline_of(uint32_t timeout) { return vorba_deadline(GetTickCount(), timeout); }
// A deadline of 0 means no limit and never passes, so a loop without a timeout ends only through
// its other conditions.
bool passed(uint32_t deadline) { return deadline != 0 && vorba_time_left(GetTickCount(), deadline) == 0; }

int t_open(void *, int32_t primary, int32_t, int32_t, const char *bracket, const char *remote, vorba_info *info,
           void **session) {
    Session *s = nullptr;
    int error = session_open(primary, bracket, remote, info, &s);
    // The caller's pointer is written only on success; after an error it keeps its old value.
    if (!error) *session = s;
    return error;
}

int t_close(void *session) { return session_close(as_session(session)); }

int t_write(void *session, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual) {
    Session *s = as_session(session);
    uint32_t moved = 0;
    if (actual) *actual = 0;
    if (s->kind == KIND_DEVICE && !s->mapped()) return I_ERR_NOCONN;
    // The deadline is fixed before the lock check, so waiting for the lock uses up the caller's
    // time: of 5000 ms with 2000 spent there, 3000 are left for the write.
    const uint32_t deadline = deadline_of(timeout);
    if (int error = lock_check(*s, flags, deadline)) return error;
    if (count == 0) return 0;
    if (!buf) return I_ERR_PARAM;
    // Reached only with data to send: an interface session gets 0 for an empty write and this
    // error for any other.
    if (s->kind != KIND_DEVICE) return I_ERR_NOTSUPP;
    int error = client_write(s->block, buf, count, (flags & VORBA_FLAG_END) != 0,
                             deadline ? vorba_time_left(GetTickCount(), deadline) : 0, &moved);
    if (actual) *actual = moved;
    return error;
}

int t_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
           uint32_t *actual, int32_t *reason) {
    Session *s = as_session(session);
    uint32_t got = 0;
    int why = 0;
    if (actual) *actual = 0;
    if (reason) *reason = 0;
    if (s->kind == KIND_DEVICE && !s->mapped()) return I_ERR_NOCONN;
    const uint32_t deadline = deadline_of(timeout);
    if (int error = lock_check(*s, flags, deadline)) return error;
    if (size == 0) {
        if (reason) *reason = I_TERM_MAXCNT;
        return 0;
    }
    if (!buf) return I_ERR_PARAM;
    if (s->kind != KIND_DEVICE) return I_ERR_NOTSUPP;
    // Without the flag, -1 switches the end character off; with it the value is cut to one byte,
    // so it can't be negative and be taken for none.
    int error = client_read(s->block, buf, size, (flags & VORBA_FLAG_TERMCHR) ? (termchar & 0xFF) : -1,
                            deadline ? vorba_time_left(GetTickCount(), deadline) : 0, &got, &why);
    if (actual) *actual = got;
    // client_read can set reason bits before it fails; they are withheld on an error, while the
    // byte count is still reported.
    if (reason) *reason = error ? 0 : why;
    return error;
}

// Device clear: the input emptied with code 259, the watcher told, the
// output dropped and the input drained (at most 1000 ms with a shorter
// timeout or none).
int device_clear(Session &s, uint32_t timeout, uint32_t deadline) {
    BlockAttach &blk = s.block;
    if (!server_running(*blk.b)) return I_ERR_NOCONN;
    const StreamHooks hooks = client_hooks(blk);
    block_lock(blk);
    StreamRecord &r = blk.b->stream;
    input_clear(r);
    // The result needs no test, since the ring was emptied just before under the same mutex and
    // has room for one code.
    input_put(r, CODE_DCL);
    exchange(r, IN_DCL, hooks);
    r.output_state = OUTPUT_CLEAR;
    block_unlock(blk);
    // Set before the events: if the server were woken first, it could reset the flag before this
    // store, and the loop below would wait for a reset that had already happened.
    blk.b->dcl_pending = 1;
    SetEvent(blk.event(EVENT_DCL));
    SetEvent(blk.event(EVENT_WATCHER));
    while (blk.b->dcl_pending && !passed(deadline) && server_serving(*blk.b)) Sleep(1);
    // Dropping the output after the wait also removes what the server wrote before it passed the
    // clear on.
    block_lock(blk);
    output_clear(r);
    block_unlock(blk);
    if (!server_serving(*blk.b)) return I_ERR_NOCONN;
    SetEvent(blk.event(EVENT_TO_SERVER));
    // This limit starts afresh here: a timeout of 200 or 0 gives 1000 ms, 5000 gives 5000. It is
    // never 0, so the drain loop is bounded even for a caller without a timeout.
    const uint32_t drain = vorba_deadline(GetTickCount(), timeout >= DRAIN_MS ? timeout : DRAIN_MS);
    bool left = true;
    for (;;) {
        // The mutex is held only for the look and given up before the sleep, so the server can go
        // on taking codes.
        block_lock(blk);
        left = !input_idle(r);
        block_unlock(blk);
        if (!left || passed(drain)) break;
        Sleep(1);
    }
    // Input still left counts as a timeout only if the caller set one; with timeout 0 the clear
    // reports success even then.
    return left && timeout != 0 && passed(deadline) ? I_ERR_TIMEOUT : 0;
}

int trigger(Session &s, uint32_t deadline) {
    BlockAttach &blk = s.block;
    if (!server_serving(*blk.b)) return I_ERR_NOCONN;
    block_lock(blk);
    StreamRecord &r = blk.b->stream;
    if (r.output_state == OUTPUT_DEADLOCK) output_clear(r);
    int error = 0;
    // A full ring refuses the code, so the loop wakes the server to make room and tries again.
    // Every way out of the loop holds the mutex, which the unlock below relies on.
    while (!error && !input_put(r, CODE_TRIGGER)) {
        SetEvent(blk.event(EVENT_TO_SERVER));
        if (!server_serving(*blk.b)) error = I_ERR_NOCONN;
        else if (passed(deadline)) error = I_ERR_TIMEOUT;
        else {
            block_unlock(blk);
            // Waits in slices of 100 ms, so a server that ended or a passed deadline is noticed
            // even if the event never comes.
            WaitForSingleObject(blk.event(EVENT_TO_CLIENT), 100);
            block_lock(blk);
        }
    }
    r.parser_waiting = 0;
    block_unlock(blk);
    if (!error) SetEvent(blk.event(EVENT_TO_SERVER));
    return error;
}

template <class T>
int put_out(void *data, int32_t length, T value) {
    // The cast keeps the comparison signed: a length of -1 is refused, where against an unsigned
    // size it would count as huge and pass.
    if (!data || length < static_cast<int32_t>(sizeof value)) return I_ERR_PARAM;
    std::memcpy(data, &value, sizeof value);
    return 0;
}

int t_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t, void *data) {
    Session *s = as_session(session);
    const bool device = s->kind == KIND_DEVICE;
    const uint32_t deadline = deadline_of(timeout);
    // These codes are sorted out first because their handling may reach into the block, which an
    // unmapped device session lacks. Other codes still work on such a session or test for the
    // block themselves.
    switch (code) {
    case VORBA_CMD_CLEAR:
    case VORBA_CMD_TRIGGER:
    case VORBA_CMD_READSTB:
    case VORBA_CMD_DEVADDR:
    case VORBA_CMD_LOCAL:
    case VORBA_CMD_REMOTE:
        if (device && !s->mapped()) return I_ERR_NOCONN;
        break;
    default:
        break;
    }
    switch (code) {
    case VORBA_CMD_CLEAR:
        if (int error = lock_check(*s, flags, deadline)) return error;
        // On an interface session a clear does nothing beyond the lock check and reports success.
        return device ? device_clear(*s, timeout, deadline) : 0;
    case VORBA_CMD_TRIGGER:
        if (int error = lock_check(*s, flags, deadline)) return error;
        return device ? trigger(*s, deadline) : 0;
    case VORBA_CMD_XTRIG:
    case VORBA_CMD_SIHINT:
    case VORBA_CMD_SETSTB:
        return I_ERR_NOTIMPL;
    case VORBA_CMD_READSTB: {
        if (!device) return I_ERR_NOTSUPP;
        if (!data || length < 1) return I_ERR_PARAM;
        if (int error = lock_check(*s, flags, deadline)) return error;
        if (!server_running(*s->block.b)) return I_ERR_NOCONN;
        block_lock(s->block);
        uint8_t stb = serial_poll(s->block.b->stream);
        block_unlock(s->block);
        *static_cast<uint8_t *>(data) = stb;
        return 0;
    }
    case VORBA_CMD_INTFTYPE: return put_out(data, length, int32_t{VORBA_INTF_SCPI});
    case VORBA_CMD_SESSTYPE: return put_out(data, length, int32_t{s->kind});
    case VORBA_CMD_DEVADDR: {
        if (!device) return I_ERR_NOTSUPP;
        // The answer is always two 32-bit words, hence the 8 bytes asked for; with first_la 24 it
        // is 24 and -1.
        const int32_t words[2] = {s->first_la, -1};
        if (!data || length < 8) return I_ERR_PARAM;
        std::memcpy(data, words, sizeof words);
        return 0;
    }
    case VORBA_CMD_GETLU: return put_out(data, length, int32_t{s->info->logical_unit});
    case VORBA_CMD_LOCAL:
    case VORBA_CMD_REMOTE: return lock_check(*s, flags, deadline);
    case VORBA_CMD_VERSION: {
        const int16_t words[2] = {12, 1200};
        if (!data || length < 4) return I_ERR_PARAM;
        std::memcpy(data, words, sizeof words);
        return 0;
    }
    case CMD_END_SERVER:
        if (!device || !s->mapped()) return I_ERR_NOCONN;
        SetEvent(s->block.event(EVENT_END));
        // The watcher's event comes last, so that once woken it finds the end request already set.
        SetEvent(s->block.event(EVENT_WATCHER));
        return 0;
    case CMD_SET_OWN_SRQ: {
        if (!data || length < 4) return I_ERR_PARAM;
        int32_t v;
        std::memcpy(&v, data, sizeof v);
        // Any non-zero value is stored as 1. The word lies in the global block, so the setting
        // holds for every process attached to it, not just this session.
        process().global.g->own_instrument_srq = v != 0 ? 1 : 0;
        return 0;
    }
    case CMD_GET_OWN_SRQ: return put_out(data, length, int32_t{process().global.g->own_instrument_srq ? 1 : 0});
    case CMD_SESSION_VALUE: return put_out(data, length, static_cast<int32_t>(s->id));
    default: return I_ERR_NOTSUPP;
    }
}

// A device session's lock words belong to its instrument block, so callers must rule out an
// unmapped session first.
LockWords target_lock(const Session &s) { return s.kind == KIND_DEVICE ? device_lock(s) : interface_lock(s); }

int t_lock(void *session, int32_t flags, uint32_t timeout) {
    Session *s = as_session(session);
    if (s->kind == KIND_DEVICE && !s->mapped()) return I_ERR_NOCONN;
    return lock_take(target_lock(*s), s->id, flags, deadline_of(timeout));
}

int t_unlock(void *session) {
    Session *s = as_session(session);
    if (s->kind == KIND_DEVICE && !s->mapped()) return I_ERR_NOCONN;
    // The session id names the owner, so it must be the same id that t_lock passed.
    return lock_release(target_lock(*s), s->id);
}

int t_install_srq(void *session, vorba_srq_handler handler, void *user) {
    return install_srq(*as_session(session), handler, user);
}

int t_not_supported_map(void *, int32_t, uint32_t, char **, int32_t, uint32_t, uint32_t) { return I_ERR_NOTSUPP; }
int t_not_supported_unmap(void *, char *, int32_t, uint32_t, uint32_t) { return I_ERR_NOTSUPP; }
int t_not_supported_intr(void *, vorba_intr_handler, void *) { return I_ERR_NOTSUPP; }
int t_not_supported_set_intr(void *, int32_t, int32_t) { return I_ERR_NOTSUPP; }
int t_abort(void *) { return 0; }

int t_tovlinfo(const vorba_tovlinfo *record) {
    if (!record) return 0;
    DriverProcess &p = process();
    std::lock_guard l(p.m);
    // Copied whole, so the caller's record need not outlive the call; put_msg prints nothing until
    // have_tovl is set.
    p.tovl = *record;
    p.have_tovl = true;
    return 0;
}

}  // namespace
}  // namespace orbel

extern "C" {

__attribute__((visibility("default"))) void orbel_getentry(vorba_table *table, vorba_info *info) {
    using namespace orbel;
    table->open = t_open;
    table->close = t_close;
    table->write = t_write;
    table->read = t_read;
    table->docmd = t_docmd;
    table->map = t_not_supported_map;
    table->unmap = t_not_supported_unmap;
    table->lock = t_lock;
    table->unlock = t_unlock;
    table->install_srq = t_install_srq;
    table->install_intr = t_not_supported_intr;
    table->set_intr = t_not_supported_set_intr;
    table->tovlinfo = t_tovlinfo;
    table->abort = t_abort;
    std::strncpy(info->cardname, "Register Based SCPI Interface", sizeof info->cardname - 1);
    // strncpy adds no terminator when the text fills the space, so the last byte is set by hand.
    info->cardname[sizeof info->cardname - 1] = 0;
    info->intftype = VORBA_INTF_SCPI;
}

__attribute__((visibility("default"))) void tavro_getentry(vorba_table *table, vorba_info *info) {
    orbel_getentry(table, info);
}

}  // extern "C"
