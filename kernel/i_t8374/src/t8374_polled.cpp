// The polled transfers: the wait for ready, element by element writes and
// reads with the strobe or the automatic handshake, the termination and
// match characters, and the one handler of both.
#include <cstring>

#include "i_t8374/kdt8374.h"
#include "i_t8374/t8374_card.h"
#include "ierrno.h"

namespace {

constexpr int32_t kSpinUs = 1000;
// The budget of the first wait after a wait that had to yield and then
// saw ready: a peripheral that just woke up keeps pace without another
// yield.
constexpr int32_t kLongSpinUs = 40000;

void check(int number) {
    if (number) pil_raise(number);
}

}  // namespace

void kdt8374::ready_wait(session &s, uint8_t mask) {
    if (io_in(T8374_IO_STATUS) & T8374_STATUS_READY) {
        ready_seen = 1;
        return;
    }
    if (!(s.mode & GPIO_MODE_MAYWAIT)) pil_raise(KDT8374_WOULD_WAIT);
    for (;;) {
        int32_t budget = kSpinUs;
        if (ready_seen && yielded) {
            budget = kLongSpinUs;
            ready_seen = yielded = 0;
        }
        if (s.timed_out) pil_raise(fail(I_ERR_TIMEOUT, 8));
        LARGE_INTEGER start, now;
        pil_gettime(start);
        do {
            const uint8_t status = io_in(T8374_IO_STATUS);
            if (status & mask) {
                ready_seen = 1;
                if (mask == T8374_STATUS_ALT_READY && !(status & T8374_STATUS_READY)) pil_short_delay(4);
                return;
            }
            pil_gettime(now);
        } while (pil_getelapsed(start, now) <= budget);
        yielded = 1;
        check(pil_long_delay(0));
    }
}

uint32_t kdt8374::element(const uint8_t *buffer, uint32_t index) const {
    if (width == 1) return buffer[index];
    uint16_t v;
    std::memcpy(&v, buffer + 2 * index, sizeof v);
    return v;
}

void kdt8374::store(uint8_t *buffer, uint32_t index, uint32_t value) const {
    if (width == 1) {
        buffer[index] = static_cast<uint8_t>(value);
        return;
    }
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(buffer + 2 * index, &v, sizeof v);
}

int kdt8374::transfer_end(int number) {
    if (number == KDT8374_WOULD_WAIT) return 0;
    if (number != 0 && number != I_ERR_PARAM) hw_reset();
    return number;
}

int kdt8374::hw_poll_write(session &s, void *buffer, uint32_t &count) {
    if (count == 0) return 0;
    if (check_psts && !(cfg_in(T8374_CFG_CONTROL) & T8374_CONTROL_PSTS)) {
        count = 0;
        return fail(I_ERR_NODEV, 4);
    }
    if (width == 2 && (count & 1)) {
        count = 0;
        return fail(I_ERR_PARAM, 5);
    }
    const uint32_t n = count / static_cast<uint32_t>(width);
    uint32_t done = 0;
    const int r = pil_catch([&] { return poll_write_body(s, static_cast<const uint8_t *>(buffer), n, done); });
    count = done * static_cast<uint32_t>(width);
    return transfer_end(r);
}

int kdt8374::poll_write_body(session &s, const uint8_t *buffer, uint32_t n, uint32_t &done) {
    if (width == 1 && !auto_hdsk_on) io_out(data_out_port() + 1, 0);
    if (alt_ready && state_stale) {
        resync_handshake();
        state_stale = 0;
    }
    ready_wait(s, T8374_STATUS_READY);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = element(buffer, i);
        if (width == 2 || auto_hdsk_on) {
            io_out16(data_out_port(), static_cast<uint16_t>(v));
        } else {
            io_out(data_out_port(), static_cast<uint8_t>(v));
            io_out(T8374_IO_STROBE, T8374_STROBE);
        }
        ++done;
        const bool last = i + 1 == n;
        ready_wait(s, last && alt_ready ? T8374_STATUS_ALT_READY : T8374_STATUS_READY);
    }
    return 0;
}

int kdt8374::hw_poll_read(session &s, void *buffer, uint32_t &count, int &reason) {
    if (count == 0) {
        reason = GPIO_REASON_COUNT;
        return 0;
    }
    reason = 0;
    if (check_psts && !(cfg_in(T8374_CFG_CONTROL) & T8374_CONTROL_PSTS)) {
        count = 0;
        return fail(I_ERR_NODEV, 6);
    }
    if (width == 2 && (count & 1)) {
        count = 0;
        return fail(I_ERR_PARAM, 7);
    }
    const uint32_t n = count / static_cast<uint32_t>(width);
    uint32_t done = 0;
    const int r = pil_catch([&] { return poll_read_body(s, static_cast<uint8_t *>(buffer), n, done, reason); });
    // Mend: the automatic handshake the read switched off is back on every
    // road, not only when all went well; left off, the card and auto_hdsk
    // would disagree until the next read that ends well.
    if (auto_hdsk && !auto_hdsk_on) set_auto(1);
    count = done * static_cast<uint32_t>(width);
    if (r == KDT8374_WOULD_WAIT)
        reason = GPIO_REASON_NOWAIT;
    else if (r != 0)
        reason = 0;
    return transfer_end(r);
}

int kdt8374::poll_read_body(session &s, uint8_t *buffer, uint32_t n, uint32_t &done, int &reason) {
    if (alt_ready && state_stale) {
        resync_handshake();
        state_stale = 0;
    }
    ready_wait(s, T8374_STATUS_READY);
    const uint8_t ready = alt_ready ? T8374_STATUS_ALT_READY : T8374_STATUS_READY;
    if ((s.mode & GPIO_MODE_TERMCHAR) || match_char >= 0) {
        if (auto_hdsk_on) set_auto(0);
        for (uint32_t i = 0; i < n; ++i) {
            io_out(T8374_IO_STROBE, T8374_STROBE);
            ready_wait(s, ready);
            const uint32_t v = read_data_in();
            store(buffer, i, v);
            ++done;
            if ((s.mode & GPIO_MODE_TERMCHAR) && (v & 0xFF) == s.termchar) {
                reason = GPIO_REASON_TERMCHAR;
                return 0;
            }
            if (static_cast<int32_t>(v) == match_char) {
                reason = GPIO_REASON_MATCH;
                return 0;
            }
            if (alt_ready && i + 1 < n) ready_wait(s, T8374_STATUS_ALT_READY);
        }
    } else {
        const bool automatic = auto_hdsk_on != 0;
        // The dummy read starts the first handshake.
        if (automatic) (void)io_in16(T8374_IO_DATA_IN);
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (!automatic) io_out(T8374_IO_STROBE, T8374_STROBE);
            ready_wait(s, T8374_STATUS_READY);
            store(buffer, i, read_data_in());
            ++done;
        }
        if (!automatic) io_out(T8374_IO_STROBE, T8374_STROBE);
        ready_wait(s, T8374_STATUS_READY);
        // The last element is read with the automatic handshake off, so
        // that reading it starts no further handshake.
        if (automatic) set_auto(0);
        store(buffer, n - 1, read_data_in());
        ++done;
    }
    reason = GPIO_REASON_COUNT;
    return 0;
}
