// Reads and writes between the caller's buffer and the card: the session
// timer, the lock check, the grab, the card's prelude, and chunks through
// the bounce buffer.  Every failure raises PIL_STATUS_ERRNO and ends in the
// one handler of each transfer.
#include <algorithm>

#include "i_gpio/gpiointf.h"
#include "ierrno.h"

int gpiointf::bfwrite(session &s, void *buffer, uint32_t &count) {
    if (count == 0) return 0;
    const uint32_t total = count;
    count = 0;
    return transfer_frame(s, [] {}, [&] {
        pil_check(hw_prelude(0));
        return write_body(s, buffer, total, count);
    });
}

int gpiointf::write_body(session &s, void *buffer, uint32_t total, uint32_t &count) {
    if (s.mode & GPIO_MODE_KBUF) {
        count = total;
        int e = cwrite(s, buffer, count);
        count = std::min(count, total);
        pil_check(e);
        return 0;
    }
    if (total == 1) {
        char c;
        if (pil_get_char(buffer, c) != 1) pil_raise(fail(I_ERR_BADADDR, 1));
        uint32_t n = 1;
        int e = cwrite(s, &c, n);
        count = std::min<uint32_t>(n, 1);
        pil_check(e);
        return 0;
    }
    bounce_write(s, bounce, GPIO_WRITE_CHUNK, buffer, total, count, 0);
    return 0;
}

int gpiointf::bfread(session &s, void *buffer, uint32_t &count, int &reason) {
    if (count == 0) {
        reason = GPIO_REASON_COUNT;
        return 0;
    }
    const uint32_t total = count;
    count = 0;
    reason = 0;
    int r = transfer_frame(s, [] {}, [&] {
        pil_check(hw_prelude(1));
        return read_body(s, buffer, total, count, reason);
    });
    if (r) reason = 0;
    return r;
}

int gpiointf::read_body(session &s, void *buffer, uint32_t total, uint32_t &count, int &reason) {
    if (!(s.mode & GPIO_MODE_KBUF)) {
        bounce_read(s, bounce, GPIO_READ_CHUNK, buffer, total, count, reason, 2);
        return 0;
    }
    count = total;
    int e = cread(s, buffer, count, reason);
    // A read never reports more bytes than it asked for.
    count = std::min(count, total);
    pil_check(e);
    if (count == total)
        reason |= GPIO_REASON_COUNT;
    else
        reason &= ~GPIO_REASON_COUNT;
    return 0;
}
