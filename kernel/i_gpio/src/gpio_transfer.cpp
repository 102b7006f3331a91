// Reads and writes between the caller's buffer and the card: the session
// timer, the lock check, the grab, the card's prelude, and chunks through
// the bounce buffer.  Every failure raises PIL_STATUS_ERRNO and ends in the
// one handler of each transfer.
#include <algorithm>

#include "i_gpio/gpiointf.h"
#include "ierrno.h"

namespace {

// Raises a non-zero number.
void check(int number) {
    if (number) pil_raise(number);
}

constexpr int kStopReasons = GPIO_REASON_TERMCHAR | GPIO_REASON_MATCH | GPIO_REASON_NOWAIT;

// The frame of both transfers: timer, lock check and grab around body,
// released on every road.
template <class Body>
int framed(gpiointf &g, session &s, int16_t reading, Body body) {
    bool grabbed = false;
    int r = pil_catch([&] {
        check(g.settimer(s));
        check(g.lock_check(s));
        check(g.grab_driver(s));
        grabbed = true;
        check(g.hw_prelude(reading));
        return body();
    });
    if (grabbed) g.release_driver();
    g.unsettimer(s);
    return r;
}

}  // namespace

int gpiointf::bfwrite(session &s, void *buffer, uint32_t &count) {
    if (count == 0) return 0;
    const uint32_t total = count;
    count = 0;
    return framed(*this, s, 0, [&] { return write_body(s, buffer, total, count); });
}

int gpiointf::write_body(session &s, void *buffer, uint32_t total, uint32_t &count) {
    if (s.mode & GPIO_MODE_KBUF) {
        count = total;
        int e = cwrite(s, buffer, count);
        count = std::min(count, total);
        check(e);
        return 0;
    }
    if (total == 1) {
        char c;
        if (pil_get_char(buffer, c) != 1) pil_raise(fail(I_ERR_BADADDR, 1));
        uint32_t n = 1;
        int e = cwrite(s, &c, n);
        count = std::min<uint32_t>(n, 1);
        check(e);
        return 0;
    }
    char *from = static_cast<char *>(buffer);
    while (count < total) {
        const uint32_t chunk = std::min<uint32_t>(total - count, GPIO_WRITE_CHUNK);
        check(pil_copyin(from + count, bounce, chunk));
        uint32_t n = chunk;
        int e = cwrite(s, bounce, n);
        count += std::min(n, chunk);
        check(e);
        if (n < chunk) break;
    }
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
    int r = framed(*this, s, 1, [&] { return read_body(s, buffer, total, count, reason); });
    if (r) reason = 0;
    return r;
}

int gpiointf::read_body(session &s, void *buffer, uint32_t total, uint32_t &count, int &reason) {
    if (s.mode & GPIO_MODE_KBUF) {
        count = total;
        int e = cread(s, buffer, count, reason);
        // A read never reports more bytes than it asked for.
        count = std::min(count, total);
        check(e);
    } else if (total == 1) {
        char c = 0;
        uint32_t n = 1;
        int e = cread(s, &c, n, reason);
        if (n > 0) {
            if (pil_put_char(buffer, c) != 1) pil_raise(fail(I_ERR_BADADDR, 2));
            count = 1;
        }
        check(e);
    } else {
        char *to = static_cast<char *>(buffer);
        while (count < total) {
            const uint32_t chunk = std::min<uint32_t>(total - count, GPIO_READ_CHUNK);
            uint32_t n = chunk;
            int e = cread(s, bounce, n, reason);
            n = std::min(n, chunk);
            check(pil_copyout(bounce, to + count, n));
            count += n;
            check(e);
            if (reason & kStopReasons) break;
            // Mend: a chunk that brought nothing and no reason ends the
            // read rather than ask the card again without end.
            if (n == 0) break;
        }
    }
    if (count == total)
        reason |= GPIO_REASON_COUNT;
    else
        reason &= ~GPIO_REASON_COUNT;
    return 0;
}
