#include "io.h"

#include "host.h"
#include "ierrno.h"
#include "locks.h"
#include "rsport_codes.h"

namespace rsport {

int session_write(Session &s, int32_t flags, uint32_t timeout, const char *buf, uint32_t count,
                  uint32_t *actual) {
    uint32_t dummy;
    if (!actual) actual = &dummy;
    *actual = 0;
    if (count == 0) return 0;
    if (!buf) return I_ERR_PARAM;
    uint32_t deadline = vorba_deadline(tick(), timeout);
    if (int err = lock_check(s, flags, deadline)) return err;
    Port &p = *s.port_obj;
    if (p.take_port(deadline)) return I_ERR_TIMEOUT;
    const auto *bytes = reinterpret_cast<const uint8_t *>(buf);
    uint32_t sent = 0;
    int err;
    if ((flags & VORBA_FLAG_END) && p.rec().write_end == END_BIT7) {
        err = p.write_bytes(bytes, count - 1, deadline, sent);
        if (!err) {
            uint8_t last = static_cast<uint8_t>(bytes[count - 1] | 0x80);
            uint32_t one = 0;
            err = p.write_bytes(&last, 1, deadline, one);
            sent += one;
        }
    } else {
        err = p.write_bytes(bytes, count, deadline, sent);
    }
    *actual = sent;
    p.post(EV_WRITTEN, -1);
    p.release_port();
    return err;
}

int session_read(Session &s, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
                 uint32_t *actual, int32_t *reason) {
    uint32_t dummy_a;
    int32_t dummy_r;
    if (!actual) actual = &dummy_a;
    if (!reason) reason = &dummy_r;
    *actual = 0;
    *reason = 0;
    if (size == 0) {
        *reason = I_TERM_MAXCNT;
        return 0;
    }
    if (!buf) return I_ERR_PARAM;
    uint32_t deadline = vorba_deadline(tick(), timeout);
    if (int err = lock_check(s, flags, deadline)) return err;
    Port &p = *s.port_obj;
    if (p.take_port(deadline)) return I_ERR_TIMEOUT;
    p.dav(DAV_READ_BEGIN);
    int32_t mode = p.rec().read_end;
    bool bit7 = mode == END_BIT7;
    int end_char = (mode & ~0xFF) == READ_END_CHAR ? (mode & 0xFF) : -1;
    int term = (flags & VORBA_FLAG_TERMCHR) ? (termchar & 0xFF) : -1;
    uint32_t n = 0;
    int32_t why = 0;
    int err = 0;
    while (why == 0) {
        uint8_t b;
        if ((err = p.read_byte(deadline, b)) != 0) break;
        if (bit7 && (b & 0x80)) {
            why |= I_TERM_END;
            b &= 0x7F;
        }
        if (static_cast<int>(b) == term) why |= I_TERM_CHR;
        if (static_cast<int>(b) == end_char) why |= I_TERM_END;
        buf[n++] = static_cast<char>(b);
        if (n == size) why |= I_TERM_MAXCNT;
    }
    p.dav(DAV_READ_END);
    p.dav(p.bytes_waiting() == 0 ? DAV_NONE_WAITING : DAV_BYTES_WAITING);
    *actual = n;
    *reason = why;
    p.release_port();
    return err;
}

}  // namespace rsport
