/*
 * Moves bytes between a session's caller and its port. Both directions settle empty requests
 * first, turn the timeout into one deadline for all later waits, check the lock, and then hold the
 * port from take_port to release_port. A read loops, taking bytes from the port's buffer or
 * straight from the device, until it has a reason to end or an error. The count moved so far is
 * reported even when the transfer fails.
 */
#include "io.h"

#include <algorithm>
#include <cstring>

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
    // In this mode the last byte is sent on its own from a copy with bit 7 set, so the caller's
    // buffer stays unchanged: "AB" goes out as 0x41, then 0xC2. An error in the first part keeps
    // the marked byte from being sent.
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
    // Posted after a failed or partial write too, while the port is still held.
    p.post(EV_WRITTEN, -1);
    p.release_port();
    return err;
}

namespace {

// How a read ends: the END rule of the read END mode and the termination
// character of the call.
struct ReadEnds {
    bool bit7;     // a byte with bit 7 set is END (and loses the bit)
    int end_char;  // -1: none
    int term;      // -1: none
    bool any() const { return bit7 || end_char >= 0 || term >= 0; }
};

int32_t reason_of(const ReadEnds &e, uint8_t b) {
    int32_t why = 0;
    if (static_cast<int>(b) == e.term) why |= I_TERM_CHR;
    if (static_cast<int>(b) == e.end_char) why |= I_TERM_END;
    return why;
}

// Copies bytes of chunk (at most n) to out up to the first that ends the
// read; returns how many, with the reasons in why.
uint32_t take_until_end(const ReadEnds &e, const uint8_t *chunk, uint32_t n, uint8_t *out, int32_t &why) {
    // Bytes are compared after losing bit 7: 0x8A is stored as 0x0A and gives I_TERM_END, plus
    // I_TERM_CHR when term is 10.
    if (e.bit7) {
        for (uint32_t k = 0; k < n;) {
            uint8_t b = chunk[k];
            if (b & 0x80) {
                why |= I_TERM_END;
                b &= 0x7F;
            }
            why |= reason_of(e, b);
            out[k++] = b;
            if (why) return k;
        }
        return n;
    }
    // Each search covers only the k bytes still kept, so the earlier end wins. For "AB\nC;" with
    // term '\n' and end_char ';', the first hit cuts k from 5 to 3 and the second search finds
    // nothing.
    uint32_t k = n;
    for (int c : {e.term, e.end_char}) {
        if (c < 0) continue;
        if (const void *hit = std::memchr(chunk, c, k)) k = static_cast<uint32_t>(static_cast<const uint8_t *>(hit) - chunk) + 1;
    }
    std::memcpy(out, chunk, k);
    if (k > 0) why |= reason_of(e, chunk[k - 1]);
    return k;
}

}  // namespace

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
    // READ_END_CHAR modes carry their character in the low byte; termchar is cut to 8 bits to
    // match unsigned bytes.
    ReadEnds ends{mode == END_BIT7, (mode & ~0xFF) == READ_END_CHAR ? (mode & 0xFF) : -1,
                  (flags & VORBA_FLAG_TERMCHR) ? (termchar & 0xFF) : -1};
    auto *out = reinterpret_cast<uint8_t *>(buf);
    uint32_t n = 0;
    int32_t why = 0;
    int err = 0;
    while (why == 0) {
        if (!ends.any() && p.buffered() == 0) {
            // Nothing can end the read early: the bytes go straight to
            // the caller, as many as the device has.
            uint32_t got = 0;
            err = p.read_direct(out + n, size - n, deadline, s.closed, got);
            n += got;
        } else {
            const uint8_t *chunk = nullptr;
            uint32_t avail = 0;
            if ((err = p.fill(deadline, s.closed, chunk, avail)) == 0) {
                uint32_t k = take_until_end(ends, chunk, std::min(avail, size - n), out + n, why);
                p.consume(k);
                n += k;
            }
        }
        if (err) break;
        if (n == size) why |= I_TERM_MAXCNT;
    }
    // Runs after errors too, and in this order: from state 5, DAV_READ_END leads to 6, where the
    // waiting check then picks 0 or 4.
    p.dav(DAV_READ_END);
    p.dav(p.bytes_waiting() == 0 ? DAV_NONE_WAITING : DAV_BYTES_WAITING);
    *actual = n;
    *reason = why;
    p.release_port();
    return err;
}

}  // namespace rsport
