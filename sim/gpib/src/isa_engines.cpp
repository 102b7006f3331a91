/*
 * Moves bytes between the chip's data registers and either the host's data port or the card's
 * buffer, one count per byte. Both engines share one counter and one pending-event byte, where
 * events collect until take_events() empties it. The stream engine advances on a host access; the
 * buffer engine advances in pump(), which goes as far as the chip lets it and picks up at the same
 * place on the next call.
 */
#include "isa_engines.h"

#include "i_zelph/zelph_card.h"

namespace kdsim {

namespace {
constexpr uint8_t kJunk = 0xFF;
constexpr uint8_t kGated = ZELPH_INT_RECEIVE_STOPPED | ZELPH_INT_COUNT_DONE | ZELPH_INT_STREAM_END;
}  // namespace

bool IsaEngines::step() {
    // With 15 bits the mask is 0x7FFF, so a counter of 0x7FFE reports the overflow on the second
    // step; starting from 0 takes the full 32768.
    counter_ = (counter_ + 1) & mask_;
    return counter_ == 0;
}

void IsaEngines::raise(uint8_t bits) {
    if (withhold_) return;
    // A gated event whose enable bit is clear is dropped, not deferred: enabling it later does not
    // bring it back.
    events_ |= static_cast<uint8_t>(bits & ~kGated) | (bits & kGated & enable_);
}

void IsaEngines::stop(uint8_t bits) {
    armed_ = false;
    raise(bits);
}

uint8_t IsaEngines::take_events() {
    const uint8_t e = events_;
    events_ = 0;
    return e;
}

void IsaEngines::set_stream_on(bool on) {
    stream_on_ = on;
    if (!on) armed_ = false;
}

uint8_t IsaEngines::stream_read() {
    if (!stream_on_ || !armed_) return kJunk;
    uint8_t byte = 0;
    bool end = false;
    if (!chip_.engine_take(byte, end)) {
        stop(ZELPH_INT_PAUSED);
        return kJunk;
    }
    const bool done = step();
    if (end || done)
        stop(static_cast<uint8_t>((end ? ZELPH_INT_STREAM_END : 0) | (done ? ZELPH_INT_COUNT_DONE : 0)));
    return byte;
}

void IsaEngines::stream_write(uint8_t byte) {
    if (!stream_on_ || !armed_) return;
    if (!chip_.engine_put(byte)) {
        stop(ZELPH_INT_PAUSED);
        return;
    }
    if (step()) stop(ZELPH_INT_COUNT_DONE);
}

void IsaEngines::set_buffer_mode(uint8_t mode) {
    buffer_.set_mode(mode);
    buffer_mode_ = mode;
    buffer_pos_ = 0;
    buffer_running_ = mode == ZELPH_ENGINE_SEND || mode == ZELPH_ENGINE_SEND_FAST || mode == ZELPH_ENGINE_RECEIVE;
    chip_.set_engine_talker(mode == ZELPH_ENGINE_SEND_FAST);
    pump();
}

void IsaEngines::pump() {
    if (!buffer_running_) return;
    if (buffer_mode_ == ZELPH_ENGINE_RECEIVE) {
        uint8_t byte = 0;
        bool end = false;
        while (chip_.engine_take(byte, end)) {
            buffer_.store(buffer_pos_++, byte);
            const bool done = step();
            if (end || done) {
                buffer_running_ = false;
                raise(static_cast<uint8_t>((end ? ZELPH_INT_RECEIVE_STOPPED : 0) | (done ? ZELPH_INT_COUNT_DONE : 0)));
                return;
            }
        }
        return;
    }
    const bool fast = buffer_mode_ == ZELPH_ENGINE_SEND_FAST;
    for (;;) {
        // A zero counter ends the send only after a byte has moved; at position 0 it means a full
        // span still to go.
        if (counter_ == 0 && buffer_pos_ > 0) {
            // The fast handshake's count is done once the last byte is
            // off the lines.
            if (fast && !chip_.engine_put_done()) return;
            buffer_running_ = false;
            raise(ZELPH_INT_COUNT_DONE);
            return;
        }
        // The position advances only after the chip accepts, so a refused byte is offered again at
        // the next pump.
        if (!chip_.engine_put(buffer_.at(buffer_pos_))) return;
        ++buffer_pos_;
        step();
    }
}

}  // namespace kdsim
