// The frame every engine transfer shares: turning the engine and its card
// events on and off, the transfer counter, the talker's preparation, the
// first and last bytes through the chip, and the bounded spin of the
// stream loops.
#include "chip_regs.h"
#include "engine_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

namespace {

constexpr int32_t kSpinUs = 1000;
constexpr uint8_t kRearm = 1;
constexpr uint32_t kLow12 = 0xFFF;

}  // namespace

uint8_t zelph::engine_start(uint8_t events, uint8_t enable, volatile int32_t *state, int32_t running) {
    const bool stream = state != nullptr;
    const uint8_t control = static_cast<uint8_t>(card_control | ZELPH_CONTROL_INTERRUPTS_ON);
    if (stream) {
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, control | ZELPH_CONTROL_STREAM_ON);
    } else {
        out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
        out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
    }
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_STATUS, events);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_EVENT_ENABLE, enable);
    rearm();
    uint8_t old;
    {
        kdib_raised masked(intr_level);
        old = in8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK);
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, old | events);
        if (state) *state = running;
    }
    xintmask0(0);
    return old;
}

void zelph::engine_stop(uint8_t old_mask) {
    {
        kdib_raised masked(intr_level);
        rstream_state = ZELPH_RSTREAM_IDLE;
        wstream_state = ZELPH_WSTREAM_IDLE;
        wait_kind = ZELPH_WAIT_NONE;
        out8(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK, old_mask);
    }
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_CONTROL, static_cast<uint8_t>(card_control | ZELPH_CONTROL_INTERRUPTS_ON));
    if (has_buffer) out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
    out8(ZELPH_WINDOW_CARD, ZELPH_CARD_EVENT_ENABLE, 0);
}

void zelph::rearm() { out8(ZELPH_WINDOW_CARD, ZELPH_CARD_REARM, kRearm); }

void zelph::program_counter(uint32_t start) {
    out16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW, static_cast<uint16_t>(start));
    out8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_HIGH, static_cast<uint8_t>(ZELPH_COUNT_HIGH_FILL | (start >> 16)));
}

uint32_t zelph::counter_moved(uint32_t start, bool finished, bool low12, uint32_t limit) {
    uint32_t value = (in8(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_HIGH) & 0x0Fu) << 16 |
                     in16(ZELPH_WINDOW_STREAM, ZELPH_STREAM_COUNT_LOW);
    const bool overflowed = low12 ? (value & kLow12) == 0 : value == 0;
    // Mend: a counter started at 0 that still reads 0 has moved nothing
    // unless the engine finished; read as 2^20 it would put a paused
    // segment's position a whole segment on.
    if (overflowed && (finished || start != 0)) value = zengine::MODULUS;
    // Mend: a counter below its start or past the bytes asked for (a card
    // gone wrong) never moves the position outside the caller's buffer.
    if (value < start) return 0;
    const uint32_t moved = value - start;
    return moved < limit ? moved : limit;
}

void zelph::prepare_talker(session &s) {
    release_atn(s);
    latch_int0(INT0_BO);
    consume(INT0_BO);
    if (!cic) {
        // A device: wait to be addressed to talk, then let the chip take
        // the talker's part afresh.
        const bool talker = (in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_TADS) || (in8(ZELPH_WINDOW_CHIP, ADSR) & ADSR_TADS);
        if (!talker) raise_if(wait_state(s, ADSR_TADS, 1));
        aux(AUX_TON);
        pil_short_delay(4);
        aux(SET | AUX_TON);
    }
    wait_polled = wait_slept = 0;
}

int zelph::first_byte(session &s, uint8_t *buffer, int &reason) {
    if (hw_ctlr(2)) return 0;
    int16_t end = 0;
    wait_bi(s, end);
    if (!end) return 0;
    buffer[0] = in8(ZELPH_WINDOW_CHIP, DIR);
    reason |= KDIB_REASON_END;
    return 1;
}

void zelph::read_last_byte(session &s, uint8_t *last, int &reason) {
    aux(SET | AUX_HDFA);
    int16_t end = 0;
    wait_bi(s, end);
    if (end) reason |= KDIB_REASON_END;
    *last = in8(ZELPH_WINDOW_CHIP, DIR);
    xintmask0(IMR0_IDLE);
    reason |= KDIB_REASON_COUNT;
}

void zelph::write_last_byte(session &s, uint8_t byte) {
    if (s.mode & KDIB_MODE_END) aux(AUX_FEOI);
    out8(ZELPH_WINDOW_CHIP, CDOR, byte);
    wait_bo(s);
    xintmask0(IMR0_IDLE);
}

void zelph::stream_spin(session &s, LARGE_INTEGER &since, bool pinned, int cid) {
    // Mend: the stream loops check no bound of their own, so a card that
    // stops signalling would hold the driver mutex for ever.  They end
    // when the session times out, and a position held at its end longer
    // than a spin gives the mutex up for a yield (or, for a session that
    // may not wait, ends the transfer as its waits do).
    if (s.timed_out) raise_error(I_ERR_TIMEOUT, cid);
    if (!pinned) {
        since.QuadPart = -1;
        return;
    }
    LARGE_INTEGER now;
    pil_gettime(now);
    if (since.QuadPart < 0) {
        since = now;
        return;
    }
    if (pil_getelapsed(since, now) <= kSpinUs) return;
    if (!(s.mode & KDIB_MODE_MAYWAIT)) pil_raise(ZELPH_WOULD_WAIT);
    raise_if(pil_long_delay(0));
    since.QuadPart = -1;
}

int zelph::engine_failure(session &s, int number) {
    if (number != 0 && number != ZELPH_WOULD_WAIT) {
        hw_reset(s, 0, 1);
        return number;
    }
    // Mend: a transfer that ends without a reset (done early at END, or a
    // session that may not wait) turns the chip's interrupts back on; the
    // interrupt path would otherwise stay off INT0 after it.
    if (!isr_int0) xintmask0(IMR0_IDLE);
    return 0;
}

void zelph::wait_engine(session &s, int32_t kind, uint8_t mode, int cid, uint8_t *bsr) {
    int r = 0;
    {
        kdib_raised masked(intr_level);
        wait_kind = kind;
        out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, mode);
        while (wait_kind != ZELPH_WAIT_NONE && !s.timed_out && r == 0) r = pil_sleep(&wait_cell);
        if (bsr) *bsr = in8(ZELPH_WINDOW_CHIP, BSR);
        out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
        wait_kind = ZELPH_WAIT_NONE;
    }
    rearm();
    if (r) raise_error(r, cid);
    if (s.timed_out) raise_error(I_ERR_TIMEOUT, cid);
}
