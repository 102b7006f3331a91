// Polled transfers: reads (up to END or the count, or the termination
// character) and writes byte by byte through the chip's data registers,
// framed by the start and finish steps that keep the interrupt path off
// INT0 meanwhile.
#include "chip_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

// Moves data one byte at a time between the caller's buffer and the chip's data registers. Each
// transfer clears IMR0 and isr_int0 in polled_start, runs its body inside pil_catch so that errors
// raised by the waiting helpers come back as a number, lets polled_failure reset the chip on a
// real error, and ends with polled_finish. The count handed back is the number of bytes moved,
// also after a failure. A read leaves the handshake held off after its last byte, and the next
// read's holdoff_step releases it.
void zelph::polled_start() {
    kdib_raised masked(intr_level);
    out8(ZELPH_WINDOW_CHIP, IMR0, 0);
    dispatch_events();
    isr_int0 = 0;
}

// The mask and isr_int0 change together at raised level, so the interrupt service does not see one
// without the other.
void zelph::polled_finish() {
    kdib_raised masked(intr_level);
    out8(ZELPH_WINDOW_CHIP, IMR0, IMR0_IDLE);
    dispatch_events();
    isr_int0 = 1;
}

// The first call after hw_reset, which clears the flag, only records that a holdoff will exist.
// Later calls release the one left by the previous read.
void zelph::holdoff_step() {
    if (!holdoff_pending)
        holdoff_pending = 1;
    else
        aux(AUX_RHDF);
}

void zelph::release_atn(session &s) { raise_if(hw_atnctl(s, 0)); }

void zelph::wait_bo(session &s) {
    // The status is looked at twice before the slower wait is entered.
    if (latch_int0(INT0_BO) || latch_int0(INT0_BO)) {
        consume(INT0_BO);
        return;
    }
    raise_if(wait_intr(s, INT0_BO));
}

void zelph::wait_bi(session &s, int16_t &end) { raise_if(chip_poll_bi(s, end)); }

// Running out of permission to wait is no error: it becomes 0 and the bytes so far stand. Other
// failures reset the chip without pulsing IFC, and the number is passed on.
int zelph::polled_failure(session &s, int number) {
    if (number == 0 || number == ZELPH_WOULD_WAIT) return 0;
    hw_reset(s, 0, 1);
    return number;
}

int zelph::read_poll(session &s, void *buffer, uint32_t &count, int &reason) {
    if (count == 0) {
        reason |= KDIB_REASON_COUNT;
        return 0;
    }
    if (s.mode & KDIB_MODE_TERMCHAR) return read_poll_termchr(s, buffer, count, reason);
    if (!buffer) {
        count = 0;
        return fail(I_ERR_PARAM, 109);
    }
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const uint32_t want = count;
    uint32_t got = 0;
    reason = 0;
    polled_start();
    int r = pil_catch([&] {
        int16_t end = 0;
        wait_polled = wait_slept = 0;
        // A single byte is also the last, so the holdoff on all data is set before it can arrive.
        if (want == 1) {
            aux(SET | AUX_HDFA);
            holdoff_step();
            release_atn(s);
            wait_bi(s, end);
            if (end) reason |= KDIB_REASON_END;
            out[got++] = in8(ZELPH_WINDOW_CHIP, DIR);
            return 0;
        }
        // Bytes flow freely except that END holds off the handshake, so nothing after END is taken
        // in.
        aux(AUX_HDFA);
        aux(SET | AUX_HDFE);
        holdoff_step();
        release_atn(s);
        // With a count of 5 this loop reads four bytes and leaves the fifth to the held-off step
        // below.
        while (got < want - 1) {
            wait_bi(s, end);
            out[got++] = in8(ZELPH_WINDOW_CHIP, DIR);
            if (end) {
                reason |= KDIB_REASON_END;
                return 0;
            }
        }
        // The last byte is held off, so the device keeps what follows it
        // until the next read.
        aux(SET | AUX_HDFA);
        wait_bi(s, end);
        if (end) reason |= KDIB_REASON_END;
        out[got++] = in8(ZELPH_WINDOW_CHIP, DIR);
        return 0;
    });
    // Noted before polled_failure turns this code into 0 and the cause is lost.
    if (r == ZELPH_WOULD_WAIT) reason |= KDIB_REASON_NOWAIT;
    r = polled_failure(s, r);
    if (r != 0) reason = 0;
    polled_finish();
    count = got;
    if (r == 0 && got == want) reason |= KDIB_REASON_COUNT;
    return r;
}

// Here a count of 0 clears the caller's reason before it reports COUNT.
int zelph::read_poll_termchr(session &s, void *buffer, uint32_t &count, int &reason) {
    reason = 0;
    if (count == 0) {
        reason |= KDIB_REASON_COUNT;
        return 0;
    }
    if (!buffer) {
        count = 0;
        return fail(I_ERR_PARAM, 109);
    }
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const uint32_t want = count;
    uint32_t got = 0;
    polled_start();
    int r = pil_catch([&] {
        int16_t end = 0;
        aux(SET | AUX_HDFA);
        holdoff_step();
        release_atn(s);
        wait_polled = wait_slept = 0;
        // One byte at a time: the handshake is held off after each until
        // the byte is known not to end the read.
        for (;;) {
            wait_bi(s, end);
            const uint8_t byte = in8(ZELPH_WINDOW_CHIP, DIR);
            out[got++] = byte;
            // The reasons add up: a byte that carries END, matches the character and fills the
            // count reports all three.
            if (end) reason |= KDIB_REASON_END;
            if (byte == s.termchar) reason |= KDIB_REASON_TERMCHAR;
            if (reason || got == want) return 0;
            // Reached only when the byte did not end the read; otherwise the holdoff stays for the
            // next read to release.
            aux(AUX_RHDF);
        }
    });
    if (r == ZELPH_WOULD_WAIT) reason |= KDIB_REASON_NOWAIT;
    r = polled_failure(s, r);
    if (r != 0) reason = 0;
    polled_finish();
    count = got;
    if (r == 0 && got == want) reason |= KDIB_REASON_COUNT;
    return r;
}

// A byte counts as sent only once BO has followed it, so one that times out is not in the count.
int zelph::write_poll(session &s, void *buffer, uint32_t &count) {
    if (count == 0) return 0;
    if (!buffer) {
        count = 0;
        return fail(I_ERR_PARAM, 109);
    }
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    const uint32_t total = count;
    uint32_t sent = 0;
    polled_start();
    int r = pil_catch([&] {
        release_atn(s);
        // A BO already present is fetched and dropped, so the first wait_bo answers for the byte
        // written here.
        latch_int0(INT0_BO);
        consume(INT0_BO);
        wait_polled = wait_slept = 0;
        // The count is not 0 here, so the subtraction cannot wrap; a count of 1 skips the loop.
        while (sent < total - 1) {
            out8(ZELPH_WINDOW_CHIP, CDOR, in[sent]);
            wait_bo(s);
            ++sent;
        }
        // Must come before the last byte is written, as END is attached to the next byte out.
        if (s.mode & KDIB_MODE_END) aux(AUX_FEOI);
        out8(ZELPH_WINDOW_CHIP, CDOR, in[sent]);
        wait_bo(s);
        ++sent;
        return 0;
    });
    r = polled_failure(s, r);
    polled_finish();
    count = sent;
    return r;
}
