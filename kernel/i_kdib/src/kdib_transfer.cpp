// Reads and writes between the caller's buffer and the chip: role checks,
// the session timer, the lock check, the grab, and chunks through the
// bounce buffer.  Every failure raises PIL_STATUS_ERRNO and ends in the
// one handler of each transfer.
#include <algorithm>

#include "i_kdib/kdibintf.h"
#include "ierrno.h"

namespace {

// Raises a non-zero number.
void check(int number) {
    if (number) pil_raise(number);
}

constexpr int kStopReasons = KDIB_REASON_TERMCHAR | KDIB_REASON_END | KDIB_REASON_NOWAIT;

}  // namespace

int kdibintf::bfwrite(session &s, void *buffer, uint32_t &count) {
    if (count == 0) return 0;
    uint32_t total = count;
    count = 0;
    uint32_t end_bit = s.mode & KDIB_MODE_END;
    bool grabbed = false;
    int r = pil_catch([&] {
        if (!(s.mode & KDIB_MODE_COMMANDER)) {
            if (!hw_ctlr(2)) pil_raise(fail(I_ERR_NOINTF, 22));
            if (!hw_addr(1)) pil_raise(fail(I_ERR_IO, 23));
        } else if (hw_ctlr(2)) {
            pil_raise(fail(I_ERR_NOCMDR, 21));
        }
        check(settimer(s));
        check(lock_check(s));
        check(grab_driver(s));
        grabbed = true;
        return write_body(s, buffer, total, count, end_bit);
    });
    // Mend: the END bit is put back on the failure road too; left cleared,
    // every later write of the session would go without END.
    s.mode = (s.mode & ~KDIB_MODE_END) | end_bit;
    if (grabbed) release_driver();
    unsettimer(s);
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
        check(e);
        return 0;
    }
    char *from = static_cast<char *>(buffer);
    while (count < total) {
        uint32_t chunk = std::min<uint32_t>(total - count, KDIB_BOUNCE_BYTES);
        check(pil_copyin(from + count, bounce, chunk));
        if (count + chunk == total) s.mode |= end_bit;
        uint32_t n = chunk;
        int e = cwrite(s, bounce, n);
        count += std::min(n, chunk);
        check(e);
        if (n < chunk) break;
    }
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
    bool grabbed = false;
    int r = pil_catch([&] {
        if (!(s.mode & KDIB_MODE_COMMANDER)) {
            if (!hw_ctlr(2)) pil_raise(fail(I_ERR_NOINTF, 19));
            if (!hw_addr(2)) pil_raise(fail(I_ERR_IO, 20));
        } else if (hw_ctlr(2)) {
            pil_raise(fail(I_ERR_NOCMDR, 18));
        }
        check(settimer(s));
        check(lock_check(s));
        check(grab_driver(s));
        grabbed = true;
        return read_body(s, buffer, total, count, reason);
    });
    if (r) reason = 0;
    if (grabbed) release_driver();
    unsettimer(s);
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
    char *to = static_cast<char *>(buffer);
    if (total == 1) {
        char c = 0;
        uint32_t n = 1;
        int e = cread(s, &c, n, reason);
        if (n > 0) {
            if (pil_put_char(to, c) != 1) pil_raise(fail(I_ERR_BADADDR, 30));
            count = 1;
        }
        check(e);
    } else {
        while (count < total) {
            uint32_t chunk = std::min<uint32_t>(total - count, KDIB_BOUNCE_BYTES);
            uint32_t n = chunk;
            int e = cread(s, bounce, n, reason);
            n = std::min(n, chunk);
            check(pil_copyout(bounce, to + count, n));
            count += n;
            check(e);
            if (reason & kStopReasons) break;
            // Mend: a chunk that brought nothing and no reason ends the
            // read rather than ask the chip again without end.
            if (n == 0) break;
        }
    }
    if (count == total)
        reason |= KDIB_REASON_COUNT;
    else
        reason &= ~KDIB_REASON_COUNT;
    return 0;
}
