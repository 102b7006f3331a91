// The FPGA engines of the ISA GPIB card as the host and the bus see them:
// the transfer counter (20 bits on the ISA card, 15 on the PCI card), the
// byte-stream engine (types 2 and 3) and
// the bus side of the transfer buffer's engine (types 4 and 5), both over
// the chip's data registers (GpibChip::engine_take, engine_put).
//
//  - Counter: counts up by one for every byte an engine moves, modulo its
//    2^bits; the step to 0 is "count done".
//  - Stream engine: runs while the stream is on (control 0x40) and it was
//    re-armed; every running state ends in an event, after which it stops
//    until the next re-arm.  A host read of the data port takes the byte
//    the chip holds (END with an EOI byte, count done at the overflow), or
//    with none there gives 0xFF, counts nothing and pauses.  A host write
//    hands the byte to the chip (count done at the overflow), or with the
//    chip still busy drops it and pauses; stopped, it drops what it gets.
//  - Buffer engine: send (0x40, 0x80 with the fast handshake) moves buffer
//    bytes from address 0 to the chip until the count is done (with the
//    fast handshake only once the last byte left the chip), waiting while
//    the listener holds the bus; receive (0x60) moves the chip's bytes into
//    the buffer until the count is done or an EOI byte came ("receive
//    stopped"); idle and read-out move nothing.  Starting a mode starts at
//    address 0.
//  - Events: count done, END and receive stopped are raised only when the
//    event enable has their bit; a pause always.  The withholding fault
//    raises none, while the engines still stop as they would.
//
// Not thread-safe: the card model calls it under the bus mutex.
#pragma once

#include <cstdint>

#include "isa_buffer.h"
#include "kdsim/gpib_chip.h"

namespace kdsim {

class IsaEngines {
public:
    IsaEngines(GpibChip &chip, IsaBuffer &buffer, int counter_bits = 20)
        : chip_(chip), buffer_(buffer), mask_((1u << counter_bits) - 1) {}

    uint32_t counter() const { return counter_; }
    void set_counter(uint32_t value) { counter_ = value & mask_; }

    void set_stream_on(bool on);
    void set_event_enable(uint8_t bits) { enable_ = bits; }
    void rearm() { armed_ = true; }
    uint8_t stream_read();
    void stream_write(uint8_t byte);

    void set_buffer_mode(uint8_t mode);
    // Moves what the bus lets a running buffer engine move now.
    void pump();

    // The events raised since the last call.
    uint8_t take_events();
    void set_withhold_events(bool on) { withhold_ = on; }

private:
    bool step();  // one count; true at the overflow
    void raise(uint8_t bits);
    void stop(uint8_t bits);

    GpibChip &chip_;
    IsaBuffer &buffer_;
    const uint32_t mask_;
    uint32_t counter_ = 0;
    uint8_t enable_ = 0, events_ = 0;
    bool stream_on_ = false, armed_ = false, withhold_ = false;
    bool buffer_running_ = false;
    uint8_t buffer_mode_ = 0;
    uint32_t buffer_pos_ = 0;
};

}  // namespace kdsim
