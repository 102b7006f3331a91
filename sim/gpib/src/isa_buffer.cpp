/*
 * Moves bytes between the host's data port and the card's transfer memory, low byte first. Reads
 * and writes share one address, rewound by set_mode for each mode but idle, and both ask holds
 * before touching memory, so a broken range still advances the address.
 */
#include "isa_buffer.h"

#include "i_zelph/zelph_card.h"

namespace kdsim {

namespace {
constexpr uint32_t kBrokenFrom = 2048;
}

IsaBuffer::IsaBuffer() : own_(ZELPH_BUFFER_BYTES, 0), data_(own_.data()), size_(ZELPH_BUFFER_BYTES) {}

void IsaBuffer::set_mode(uint8_t mode) {
    mode_ = mode;
    if (mode != ZELPH_ENGINE_IDLE) address_ = 0;
}

bool IsaBuffer::holds(uint32_t address) const {
    return address < size_ && !(broken_ && address >= kBrokenFrom);
}

uint32_t IsaBuffer::read(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t b = 0xFF;
        // At the end the address stands still: a 2-byte read at size_ - 1 gives one stored byte
        // below 0xFF.
        if (mode_ == ZELPH_ENGINE_READ_OUT && address_ < size_) {
            if (holds(address_)) b = data_[address_];
            ++address_;
        }
        v |= static_cast<uint32_t>(b) << (8 * i);
    }
    return v;
}

void IsaBuffer::write(unsigned bytes, uint32_t value) {
    if (mode_ == ZELPH_ENGINE_READ_OUT) return;
    for (unsigned i = 0; i < bytes && address_ < size_; ++i, ++address_)
        if (holds(address_)) data_[address_] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace kdsim
