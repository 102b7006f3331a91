// Raw I/O, device control and locks.
#include <cstring>

#include "errors.h"
#include "io.h"
#include "tick.h"

using namespace tovl::core;

extern "C" int isend(INST id, const char *buf, uint32_t count, int end, uint32_t *actual) {
    // Kept outside the call so that actual is set on failure too: it holds what had moved by then,
    // or 0 if the transfer never began.
    uint32_t moved = 0;
    int err = with_session(id, [&](Session &s) { return session_write(s, buf, count, end != 0, &moved); });
    if (actual) *actual = moved;
    return finish(id, err);
}

extern "C" int irecv(INST id, char *buf, uint32_t size, int *reason, uint32_t *actual) {
    uint32_t moved = 0;
    // The reason is reported on failure as well, as 0 when the read did not set one.
    int32_t why = 0;
    int err = with_session(id, [&](Session &s) { return session_read(s, buf, size, &moved, &why); });
    if (actual) *actual = moved;
    if (reason) *reason = why;
    return finish(id, err);
}

extern "C" int itermchr(INST id, int character) {
    // -1 is the one accepted value that no received byte can equal.
    if (character < -1 || character > 255) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      // The mutex guards the session's settings against calls from other threads.
                      std::lock_guard lock(s.mutex);
                      s.termchr = character;
                      return 0;
                  }));
}

extern "C" int itimeout(INST id, uint32_t ms) {
    return finish(id, with_session(id, [&](Session &s) {
                      std::lock_guard lock(s.mutex);
                      // Converted once here, so the session holds the converted limit and not the
                      // caller's milliseconds.
                      s.timeout = wait_limit(ms);
                      return 0;
                  }));
}

// A hint is advice: a driver that does not take hints leaves it unused.
extern "C" int ihint(INST id, int hint) {
    int16_t value = static_cast<int16_t>(hint);
    int err = id_docmd(id, VORBA_CMD_SIHINT, 2, 2, &value);
    // Only the unsupported answer becomes success; other errors still reach the caller.
    return finish(id, err == I_ERR_NOTSUPP ? 0 : err);
}

extern "C" int idevclr(INST id) { return finish(id, id_docmd(id, VORBA_CMD_CLEAR, 0, 0, nullptr)); }

extern "C" int itrigger(INST id) { return finish(id, id_docmd(id, VORBA_CMD_TRIGGER, 0, 0, nullptr)); }

extern "C" int ixtrig(INST id, uint32_t mask) { return finish(id, id_docmd(id, VORBA_CMD_XTRIG, 4, 4, &mask)); }

extern "C" int irecvstb(INST id, unsigned char *stb) {
    if (!stb) return finish(id, I_ERR_PARAM);
    uint32_t value = 0;  // room for a driver that writes a whole word
    int err = id_docmd(id, VORBA_CMD_READSTB, 1, 1, &value);
    // The driver is told of 1 byte, and on a little-endian host that is the low byte of value. The
    // mask drops whatever a wider write put above it.
    if (!err) *stb = static_cast<unsigned char>(value & 0xFF);
    return finish(id, err);
}

// A failing visa-session notice is not the application's error.
extern "C" int icmd(INST id, int32_t code, int32_t length, int32_t width, void *data) {
    // A command without data may pass null; a negative length is refused before it reaches the
    // driver.
    if (length < 0 || (length > 0 && !data)) return finish(id, I_ERR_PARAM);
    return finish(id, id_docmd(id, code, length, width, data), code != VORBA_CMD_VISASESS);
}

extern "C" int ilock(INST id) {
    return finish(id, with_session(id, [&](Session &s) {
                      if (!s.entries().lock) return I_ERR_NOTSUPP;
                      // The driver may wait as long as the session's timeout for the lock, so
                      // s.mutex is not taken here around the call.
                      return s.entries().lock(s.driver_session, s.io_flags(), s.io_timeout());
                  }));
}

extern "C" int iunlock(INST id) {
    return finish(id, with_session(id, [&](Session &s) {
                      // Locking is optional for a driver, so the entry is checked before it is
                      // called.
                      if (!s.entries().unlock) return I_ERR_NOTSUPP;
                      return s.entries().unlock(s.driver_session);
                  }));
}

extern "C" int isetlockwait(INST id, int flag) {
    return finish(id, with_session(id, [&](Session &s) {
                      std::lock_guard lock(s.mutex);
                      // Changes the session's own setting alone, without a driver call; any
                      // nonzero flag is stored as true and read back by igetlockwait as 1.
                      s.lockwait = flag != 0;
                      return 0;
                  }));
}

extern "C" int igetlockwait(INST id, int *flag) {
    // Checked before the session lookup, so a null flag gives I_ERR_PARAM even with a bad id.
    if (!flag) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      std::lock_guard lock(s.mutex);
                      *flag = s.lockwait ? 1 : 0;
                      return 0;
                  }));
}
