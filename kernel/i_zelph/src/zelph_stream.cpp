// Stream transfers (cards of types 2 and 3): every byte but the last
// through the card's byte-stream engine, in segments of up to 2^20 bytes,
// the last through the chip.  The loops spin on the stream data port; the
// interrupt service moves the engine's state on (paused, count done, END)
// and the loops re-derive the true position from the counter only then,
// the position being held at the end of the caller's buffer meanwhile.
#include "chip_regs.h"
#include "engine_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

namespace {

// Moves long transfers through the card's stream engine and hands the final byte to the chip. Both
// directions start the engine, run one counter segment after another, stop it and then deal with
// the last byte. The loops touch the data port first and look at the shared state afterwards, so
// their pointer is only an estimate; the counter decides how many bytes really moved. The
// interrupt service changes the state, and a loop sets it back to running only at raised level,
// together with rearm. Errors are raised inside pil_catch, after which the count is worked out
// from the counter.
enum { kCidReadTimeout = 204, kCidReadState = 205, kCidWriteTimeout = 206, kCidWriteState = 207 };
// The stream loops' own bound (stream_spin).
enum { kCidReadSpin = 210, kCidWriteSpin = 211 };

}  // namespace

// Counts of 0 or 1 and reads with a termination character go to the polled path, since the engine
// cannot stop on a character.
int zelph::read_stream(session &s, void *buffer, uint32_t &count, int &reason) {
    if (count <= 1 || (s.mode & KDIB_MODE_TERMCHAR)) return read_poll(s, buffer, count, reason);
    if (!buffer) {
        count = 0;
        return fail(I_ERR_PARAM, 109);
    }
    uint8_t *const buf = static_cast<uint8_t *>(buffer);
    const uint32_t want = count;
    uint8_t *const last = buf + want - 1;
    // Surplus reads may overwrite this byte, so its old value is kept for a read that ends early.
    const uint8_t saved = *last;
    reason = 0;
    uint32_t stored = 0, seg = 0, start = 0;
    bool in_segment = false, restored = false;
    // The old mask is kept because engine_stop needs it, both on success and on failure.
    const uint8_t old_mask =
        engine_start(zengine::READ_EVENTS, zengine::READ_ENABLE, &rstream_state, ZELPH_RSTREAM_RUNNING);
    auto restore = [&] {
        engine_stop(old_mask);
        restored = true;
    };
    int r = pil_catch([&] {
        aux(AUX_HDFA);
        aux(SET | AUX_HDFE);
        holdoff_step();
        release_atn(s);
        wait_polled = wait_slept = 0;
        // An answer other than 0 means the read is already over with that many bytes stored, so
        // the engine is stopped at once.
        if ((stored = static_cast<uint32_t>(first_byte(s, buf, reason))) != 0) {
            restore();
            return 0;
        }
        for (;;) {
            // The counter runs from start up to MODULUS: a start of MODULUS - 4 gives a length of
            // 4.
            start = zengine::segment_start(want - seg);
            const uint32_t length = zengine::MODULUS - start;
            program_counter(start);
            in_segment = true;
            uint8_t *pos = buf + seg;
            LARGE_INTEGER since{};
            since.QuadPart = -1;
            // Each byte is stored before the state is examined, so a store may turn out not to
            // count.
            for (bool more = true; more;) {
                *pos = in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA);
                switch (rstream_state) {
                case ZELPH_RSTREAM_RUNNING: ++pos; break;
                case ZELPH_RSTREAM_DONE: more = false; break;
                case ZELPH_RSTREAM_END:
                    // Brings the chip's status into the latch so that the END there can be
                    // consumed and does not show up in a later read.
                    latch_int0(0);
                    consume(INT0_END);
                    reason |= KDIB_REASON_END;
                    more = false;
                    break;
                case ZELPH_RSTREAM_PAUSED:
                    if (s.timed_out) raise_error(I_ERR_TIMEOUT, kCidReadTimeout);
                    // The pointer may have run ahead on reads that moved nothing. With seg at 0
                    // and 10 bytes counted, it goes back to buf + 10.
                    pos = buf + seg + counter_moved(start, false, false, length);
                    // Looks twice for a byte before it waits, as wait_bo does.
                    if (!latch_int0(INT0_BI) && !latch_int0(INT0_BI)) raise_if(wait_intr(s, INT0_BI));
                    consume(INT0_BI | INT0_END);
                    {
                        // State and rearm belong together; an interrupt between them could have
                        // its new state overwritten.
                        kdib_raised masked(intr_level);
                        rstream_state = ZELPH_RSTREAM_RUNNING;
                        rearm();
                    }
                    break;
                default:
                    log_line(1, ": unexpected inbound stream state");
                    raise_error(I_ERR_INTERNAL, kCidReadState);
                }
                // Reads past the count land on the caller's last byte,
                // which is put back when the read ends before it.
                if (pos > last) pos = last;
                if (more) stream_spin(s, since, pos == last, kCidReadSpin);
            }
            // The position advances by the counter and not by the pointer, which may have been
            // held at the last byte.
            seg += counter_moved(start, true, false, length);
            in_segment = false;
            // Ends when only the last byte is left or a reason such as END has come up; otherwise
            // the engine is set running for the next segment.
            if (seg >= want - 1 || reason) break;
            kdib_raised masked(intr_level);
            rstream_state = ZELPH_RSTREAM_RUNNING;
            rearm();
        }
        stored = seg;
        // The engine must be off before the last byte is fetched through the chip.
        restore();
        // Any reason means the data ended early, so there is no last byte to wait for.
        if (reason == 0) {
            read_last_byte(s, last, reason);
            stored = want;
        }
        return 0;
    });
    if (r != 0) {
        // The counter is read before the engine is stopped, so the bytes of the broken segment
        // still count.
        if (in_segment) stored = seg + counter_moved(start, false, false, zengine::MODULUS - start);
        if (!restored) restore();
        if (r == ZELPH_WOULD_WAIT) reason |= KDIB_REASON_NOWAIT;
    }
    r = engine_failure(s, r);
    if (r != 0) reason = 0;
    // Puts back the caller's byte when the read did not reach it.
    if (stored < want) *last = saved;
    count = stored;
    return r;
}

// Mirrors read_stream, but a failure must also settle whether the byte in the chip went out.
int zelph::write_stream(session &s, void *buffer, uint32_t &count) {
    // From here on the count is at least 2, so last - 1 lies inside the buffer.
    if (count <= 1) return write_poll(s, buffer, count);
    if (!buffer) {
        count = 0;
        return fail(I_ERR_PARAM, 109);
    }
    const uint8_t *const buf = static_cast<const uint8_t *>(buffer);
    const uint32_t want = count;
    const uint8_t *const last = buf + want - 1;
    uint32_t seg = 0, start = 0;
    bool in_segment = false, restored = false, last_phase = false;
    const uint8_t old_mask =
        engine_start(zengine::WRITE_EVENTS, zengine::WRITE_ENABLE, &wstream_state, ZELPH_WSTREAM_RUNNING);
    auto restore = [&] {
        engine_stop(old_mask);
        restored = true;
    };
    int r = pil_catch([&] {
        prepare_talker(s);
        for (;;) {
            start = zengine::segment_start(want - seg);
            const uint32_t length = zengine::MODULUS - start;
            program_counter(start);
            in_segment = true;
            const uint8_t *pos = buf + seg;
            LARGE_INTEGER since{};
            since.QuadPart = -1;
            for (bool more = true; more;) {
                out8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_DATA, *pos);
                switch (wstream_state) {
                case ZELPH_WSTREAM_RUNNING: ++pos; break;
                case ZELPH_WSTREAM_DONE: more = false; break;
                case ZELPH_WSTREAM_PAUSED:
                    if (s.timed_out) raise_error(I_ERR_TIMEOUT, kCidWriteTimeout);
                    // Bytes offered while the engine was paused may not have been taken, so the
                    // counter gives the place to resume.
                    pos = buf + seg + counter_moved(start, false, false, length);
                    wait_bo(s);
                    {
                        kdib_raised masked(intr_level);
                        wstream_state = ZELPH_WSTREAM_RUNNING;
                        rearm();
                    }
                    break;
                default:
                    log_line(1, ": unexpected outbound stream state");
                    raise_error(I_ERR_INTERNAL, kCidWriteState);
                }
                // The engine ignores bytes past its count: the loop keeps
                // offering the last but one until the count is done.
                if (pos >= last) pos = last - 1;
                if (more) stream_spin(s, since, pos == last - 1, kCidWriteSpin);
            }
            seg += counter_moved(start, true, false, length);
            in_segment = false;
            if (seg >= want - 1) break;
            kdib_raised masked(intr_level);
            wstream_state = ZELPH_WSTREAM_RUNNING;
            rearm();
        }
        // The engine stops first; the wait below then lets the chip pass on the byte before the
        // last.
        restore();
        // Tells the failure path that the engine's part is complete and only the last byte is in
        // doubt.
        last_phase = true;
        wait_bo(s);
        write_last_byte(s, *last);
        return 0;
    });
    uint32_t sent = want;
    if (r != 0) {
        if (last_phase) {
            sent = want - 1;
        } else {
            // Without BO one byte is taken off again: with seg at 0 and 10 bytes counted, 9 are
            // reported.
            sent = seg;
            if (in_segment) sent += counter_moved(start, false, false, zengine::MODULUS - start);
            if (!restored) restore();
            // The byte the chip holds has not gone out unless BO says so.
            if (latch_int0(INT0_BO))
                consume(INT0_BO);
            else if (sent > 0)
                --sent;
        }
    }
    r = engine_failure(s, r);
    count = sent;
    return r;
}
