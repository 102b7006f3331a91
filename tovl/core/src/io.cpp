/*
 * Checks each transfer or command and passes it to the function in the session's driver table,
 * adding the session's flags and timeout. A null table entry gives I_ERR_NOTSUPP, and a null
 * buffer with a non-zero length gives I_ERR_PARAM, both before the driver is called.
 */
#include "io.h"

namespace tovl::core {

int session_write(Session &s, const char *buf, uint32_t count, bool end, uint32_t *actual) {
    *actual = 0;
    if (!buf && count) return I_ERR_PARAM;
    if (!s.entries().write) return I_ERR_NOTSUPP;
    int32_t flags = s.io_flags() | (end ? VORBA_FLAG_END : 0);
    return s.entries().write(s.driver_session, flags, s.io_timeout(), buf, count, actual);
}

int session_read(Session &s, char *buf, uint32_t size, uint32_t *actual, int32_t *reason) {
    *actual = 0;
    *reason = 0;
    if (!buf && size) return I_ERR_PARAM;
    if (!s.entries().read) return I_ERR_NOTSUPP;
    int termchr;
    {
        // Held only to copy termchr, so a read that blocks in the driver does not keep the mutex.
        // A negative value means no termination character.
        std::lock_guard lock(s.mutex);
        termchr = s.termchr;
    }
    int32_t flags = s.io_flags() | (termchr >= 0 ? VORBA_FLAG_TERMCHR : 0);
    return s.entries().read(s.driver_session, flags, s.io_timeout(), termchr >= 0 ? termchr : 0, buf, size, actual,
                            reason);
}

int session_docmd(Session &s, int32_t code, int32_t length, int32_t width, void *data) {
    if (!s.entries().docmd) return I_ERR_NOTSUPP;
    return s.entries().docmd(s.driver_session, s.io_flags(), s.io_timeout(), code, length, width, data);
}

int id_docmd(INST id, int32_t code, int32_t length, int32_t width, void *data) {
    return with_session(id, [&](Session &s) { return session_docmd(s, code, length, width, data); });
}

}  // namespace tovl::core
