// Reads and writes between the caller's buffer and the chip: role checks,
// the session timer, the lock check, the grab, and chunks through the
// bounce buffer.  Every failure raises PIL_STATUS_ERRNO and ends in the
// one handler of each transfer.
#include <algorithm>

#include "i_kdib/kdibintf.h"
#include "ierrno.h"

namespace {

struct refusal {
    int number, cid;
};

// Whether the interface may take the part a transfer needs: active
// controller and addressed (to talk: addressed 1, to listen: 2), or, for a
// session of the commander, not active controller.  The number and place
// of the refusal, number 0 when it may.
refusal refused_role(kdibintf &i, const session &s, int addressed, int cid_ctlr, int cid_addr, int cid_cmdr) {
    if (s.mode & KDIB_MODE_COMMANDER) return i.hw_ctlr(2) ? refusal{I_ERR_NOCMDR, cid_cmdr} : refusal{0, 0};
    if (!i.hw_ctlr(2)) return {I_ERR_NOINTF, cid_ctlr};
    if (!i.hw_addr(addressed)) return {I_ERR_IO, cid_addr};
    return {0, 0};
}

}  // namespace

int kdibintf::bfwrite(session &s, void *buffer, uint32_t &count) {
    if (count == 0) return 0;
    uint32_t total = count;
    count = 0;
    uint32_t end_bit = s.mode & KDIB_MODE_END;
    int r = transfer_frame(
        s,
        [&] {
            if (refusal f = refused_role(*this, s, 1, 22, 23, 21); f.number) pil_raise(fail(f.number, f.cid));
        },
        [&] { return write_body(s, buffer, total, count, end_bit); });
    // Mend: the END bit is put back on the failure road too; left cleared,
    // every later write of the session would go without END.
    s.mode = (s.mode & ~KDIB_MODE_END) | end_bit;
    return r;
}

int kdibintf::write_body(session &s, void *buffer, uint32_t total, uint32_t &count, uint32_t end_bit) {
    if (s.mode & KDIB_MODE_KBUF) {
        count = total;
        return cwrite(s, buffer, count);
    }
    s.mode &= ~KDIB_MODE_END;
    if (total == 1) {
        char c;
        if (pil_get_char(buffer, c) != 1) pil_raise(fail(I_ERR_BADADDR, 29));
        s.mode |= end_bit;
        uint32_t n = 1;
        int e = cwrite(s, &c, n);
        count += n;
        pil_check(e);
        return 0;
    }
    bounce_write(s, bounce, KDIB_BOUNCE_BYTES, buffer, total, count, end_bit);
    return 0;
}

int kdibintf::bfread(session &s, void *buffer, uint32_t &count, int &reason) {
    if (count == 0) {
        reason = KDIB_REASON_COUNT;
        return 0;
    }
    uint32_t total = count;
    count = 0;
    reason = 0;
    int r = transfer_frame(
        s,
        [&] {
            if (refusal f = refused_role(*this, s, 2, 19, 20, 18); f.number) pil_raise(fail(f.number, f.cid));
        },
        [&] { return read_body(s, buffer, total, count, reason); });
    if (r) reason = 0;
    return r;
}

int kdibintf::read_body(session &s, void *buffer, uint32_t total, uint32_t &count, int &reason) {
    if (s.mode & KDIB_MODE_KBUF) {
        count = total;
        int e = cread(s, buffer, count, reason);
        // A read never reports more bytes than it asked for.
        count = std::min(count, total);
        return e;
    }
    bounce_read(s, bounce, KDIB_BOUNCE_BYTES, buffer, total, count, reason, 30);
    return 0;
}
