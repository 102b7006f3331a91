// Word-serial write and read of message-based device sessions.
#include "ierrno.h"
#include "session_lock.h"
#include "velvxi.h"

namespace velvxi {
namespace {

bool message_based(const Session *s) { return s->kind == kDevice && s->device_class == kClassMessage; }

// Maps 0 as deadline_of does, so the lock wait and the transfer treat a missing limit alike.
uint32_t bus_timeout(uint32_t timeout) { return timeout ? timeout : 0xFFFFFFFFu; }

}  // namespace
}  // namespace velvxi

using namespace velvxi;

extern "C" int velvxi_write(void *session, int32_t flags, uint32_t timeout, const char *buffer, uint32_t count,
                            uint32_t *actual) {
    auto *s = static_cast<Session *>(session);
    uint32_t sent = 0;
    if (actual) *actual = 0;
    if (!message_based(s)) return I_ERR_NOTSUPP;
    if (count && !buffer) return I_ERR_PARAM;
    // The lock wait and the transfer each get the full timeout, so a call with 5000 can take about
    // 10 seconds.
    if (int e = lock_session(s, flags, timeout)) return e;
    const int16_t st = QbxCmdSendWSBuffer(s->bus_session, static_cast<uint16_t>(s->logical_address), buffer, count,
                                          (flags & VORBA_FLAG_END) ? 1 : 0, bus_timeout(timeout), &sent);
    unlock_session(s);
    // The count is stored whatever the status, so a failed write still reports what the library
    // counted as sent.
    if (actual) *actual = sent;
    return status_map(st);
}

extern "C" int velvxi_read(void *session, int32_t flags, uint32_t timeout, int32_t termchar, char *buffer,
                           uint32_t size, uint32_t *actual, int32_t *reason) {
    auto *s = static_cast<Session *>(session);
    if (actual) *actual = 0;
    if (reason) *reason = 0;
    if (!message_based(s)) return I_ERR_NOTSUPP;
    if (size && !buffer) return I_ERR_PARAM;
    // A read of size 0 ends before the lock, so it succeeds even while another session holds it.
    if (size == 0) {
        if (reason) *reason = I_TERM_MAXCNT;
        return I_ERR_NOERROR;
    }
    if (int e = lock_session(s, flags, timeout)) return e;
    // The mask keeps a real character within 0 to 255, so it can't be mistaken for the -1 passed
    // when none is wanted.
    const int16_t termination = (flags & VORBA_FLAG_TERMCHR) ? static_cast<int16_t>(termchar & 0xFF) : -1;
    uint32_t why = 0, received = 0;
    const int16_t st = QbxCmdReceiveWSBuffer(s->bus_session, static_cast<uint16_t>(s->logical_address), buffer, size,
                                             termination, bus_timeout(timeout), &why, &received);
    // This drops only the level taken above; a lock the application holds through velvxi_lock
    // stays.
    unlock_session(s);
    if (actual) *actual = received;
    if (reason) {
        // Reasons add up: a termination character in the last free byte can give both I_TERM_CHR
        // and I_TERM_MAXCNT.
        int32_t r = 0;
        if (why & 1) r |= I_TERM_CHR;
        if (why & 2) r |= I_TERM_END;
        if (why & 4) r |= I_TERM_MAXCNT;
        *reason = r;
    }
    return status_map(st);
}
