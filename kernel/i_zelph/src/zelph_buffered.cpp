// Buffered transfers (cards of types 4 and 5): every byte but the last in
// chunks of up to buffer_size through the card's transfer buffer, moved
// by the buffer engine while the requesting thread sleeps on wait_cell
// until the interrupt service wakes it; the last byte through the chip.
#include <string.h>

#include "chip_regs.h"
#include "engine_regs.h"
#include "i_zelph/zelph.h"
#include "ierrno.h"

using namespace zchip;

namespace {

enum { kCidSend = 208, kCidReceive = 209 };

}  // namespace

// The counter runs upwards and is done when it wraps at 2^20: 2048 bytes start it at 0xFF800.
uint32_t zelph::chunk_start(uint32_t n) const { return zengine::chunk_start(n); }

// The first byte goes in the low half of each word: bytes 11 22 33 (hex) become 0x2211, then
// 0x0033, with an odd tail padded by zero. The caller has reset the buffer address before.
void zelph::load_buffer(const uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 2) {
        uint16_t word = bytes[i];
        if (i + 1 < n) word = static_cast<uint16_t>(word | bytes[i + 1] << 8);
        out16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA, word);
    }
}

// For an odd n the last word is still read whole and its high byte dropped, so nothing is written
// past bytes[n - 1].
void zelph::read_out_buffer(uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 2) {
        const uint16_t word = in16(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_DATA);
        bytes[i] = static_cast<uint8_t>(word);
        if (i + 1 < n) bytes[i + 1] = static_cast<uint8_t>(word >> 8);
    }
}

int zelph::write_buf(session &s, void *buffer, uint32_t &count) {
    // Below two bytes nothing is left for the buffer, and want - 1 would wrap for a count of 0.
    if (count <= 1) return write_poll(s, buffer, count);
    if (!buffer) {
        count = 0;
        return fail(I_ERR_PARAM, 109);
    }
    const uint8_t *const buf = static_cast<const uint8_t *>(buffer);
    const uint32_t want = count;
    const int16_t fast = fast_handshake;
    // These live outside the lambda because the count after a failure depends on how far it got.
    uint32_t pos = 0, start = 0, chunk = 0;
    bool buffer_phase = false, last_phase = false, dav_only = false, ton_off = false;
    const uint8_t old_mask = engine_start(zengine::SEND_EVENTS, zengine::SEND_EVENTS, nullptr, 0);
    int r = pil_catch([&] {
        prepare_talker(s);
        // The fast handshake drives the bus from the card itself: the chip
        // stays out of the talker's part for the whole buffer phase.
        if (fast) {
            out8(ZELPH_WINDOW_CHIP, AUXCR, AUX_TON);
            ton_off = true;
        }
        buffer_phase = true;
        while (pos < want - 1) {
            chunk = want - 1 - pos;
            // With a buffer_size of 2048, 5000 bytes go as chunks of 2048, 2048 and 903, and the
            // last byte through the chip.
            if (chunk > static_cast<uint32_t>(buffer_size)) chunk = static_cast<uint32_t>(buffer_size);
            out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
            start = chunk_start(chunk);
            program_counter(start);
            out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_IDLE);
            load_buffer(buf + pos, chunk);
            uint8_t bsr = 0;
            wait_engine(s, ZELPH_WAIT_SEND, fast ? ZELPH_ENGINE_SEND_FAST : ZELPH_ENGINE_SEND, kCidSend,
                        fast ? &bsr : nullptr);
            dav_only = fast && (bsr & ~BSR_DAV) == 0;
            // Moved on only after wait_engine returns: if that raises, pos is still the start of
            // the chunk in flight.
            pos += chunk;
        }
        buffer_phase = false;
        last_phase = true;
        consume(INT0_BO);
        if (fast) {
            out8(ZELPH_WINDOW_CHIP, AUXCR, SET | AUX_TON);
            ton_off = false;
        } else {
            wait_bo(s);
        }
        // Sent by itself so that END can go out with it when the session's mode asks for that.
        write_last_byte(s, buf[want - 1]);
        return 0;
    });
    uint32_t sent = want;
    if (r != 0) {
        if (buffer_phase) {
            // The chunk loaded, less what the engine did not send.
            const bool low12 = card_type == ZELPH_TYPE_PLUG_AND_PLAY;
            // A chunk of 2048 started at 0xFF800 whose counter stands at 0xFF80A has moved 10
            // bytes; one whose counter wrapped to 0 has moved all 2048.
            sent = pos + counter_moved(start, true, low12, chunk);
            if (fast) {
                if (dav_only && sent > 0) --sent;
            } else if (latch_int0(INT0_BO)) {
                consume(INT0_BO);
            } else if (sent > 0) {
                // Without BO the chip has not finished with the last byte the engine gave it, so
                // that byte is not counted.
                --sent;
            }
        } else {
            // Past the buffer phase only the last byte is in doubt; before it no data went out.
            sent = last_phase ? want - 1 : 0;
        }
        // Mend: a write that ends without a chip reset gives the chip its
        // talker's part back.
        if (ton_off && r == ZELPH_WOULD_WAIT) out8(ZELPH_WINDOW_CHIP, AUXCR, SET | AUX_TON);
    }
    engine_stop(old_mask);
    // ZELPH_WOULD_WAIT becomes 0 here, so only the short count tells the caller that the write
    // stopped early.
    r = engine_failure(s, r);
    count = sent;
    return r;
}

int zelph::read_buf(session &s, void *buffer, uint32_t &count, int &reason) {
    consume(INT0_END | INT0_BI);
    // The engine stops on END or on its count and compares no bytes, so a termination character
    // needs the polled read.
    if (count <= 1 || (s.mode & KDIB_MODE_TERMCHAR)) return read_poll(s, buffer, count, reason);
    if (!buffer) {
        count = 0;
        return fail(I_ERR_PARAM, 109);
    }
    uint8_t *const buf = static_cast<uint8_t *>(buffer);
    const uint32_t want = count;
    uint32_t pos = 0;
    reason = 0;
    end_seen = 0;
    const uint8_t old_mask = engine_start(zengine::RECEIVE_EVENTS, zengine::RECEIVE_EVENTS, nullptr, 0);
    int r = pil_catch([&] {
        // While the engine runs, the handshake is held off at END only; read_last_byte turns on
        // the holdoff for all bytes.
        aux(AUX_HDFA);
        aux(SET | AUX_HDFE);
        holdoff_step();
        release_atn(s);
        wait_polled = wait_slept = 0;
        // Nonzero only when the very first byte was waited for and came with END; the read is then
        // complete with that one byte.
        if ((pos = static_cast<uint32_t>(first_byte(s, buf, reason))) != 0) return 0;
        bool single = false;
        while (pos < want - 1) {
            // A byte with END waiting in the chip comes alone.
            if ((int0_latch & INT0_END) && (int0_latch & INT0_BI)) {
                consume(INT0_BI);
                single = true;
            } else if (int0_latch & INT0_BI) {
                consume(INT0_BI);
            }
            uint32_t chunk = want - 1 - pos;
            if (single) chunk = 1;
            if (chunk > static_cast<uint32_t>(buffer_size)) chunk = static_cast<uint32_t>(buffer_size);
            out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ADDRESS_RESET, 0);
            const uint32_t start = chunk_start(chunk);
            program_counter(start);
            wait_engine(s, ZELPH_WAIT_RECEIVE, ZELPH_ENGINE_RECEIVE, kCidReceive, nullptr);
            out8(ZELPH_WINDOW_BUFFER, ZELPH_BUFFER_ENGINE, ZELPH_ENGINE_READ_OUT);
            // The engine can stop short of the chunk, so the counter and not chunk says how many
            // bytes to copy out.
            const uint32_t n = counter_moved(start, true, true, chunk);
            read_out_buffer(buf + pos, n);
            pos += n;
            // Set by notify when the engine stopped with no byte waiting in the chip. The latched
            // END is used up here so that it is not taken for the end of a later chunk.
            if (end_seen) {
                reason |= KDIB_REASON_END;
                latch_int0(0);
                consume(INT0_END);
                return 0;
            }
        }
        read_last_byte(s, buf + want - 1, reason);
        pos = want;
        return 0;
    });
    engine_stop(old_mask);
    r = engine_failure(s, r);
    if (r != 0) reason = 0;
    // Covers only bytes that reached the caller's buffer, also when a later chunk failed.
    count = pos;
    return r;
}
