/*
 * Shifts a command in and the addressed words out, one bit per rising clock edge. Apart from the
 * serial number, every word reads 0.
 */
#include "pci_eeprom.h"

namespace kdsim {

namespace {
constexpr unsigned kCommandBits = 9;
constexpr unsigned kReadOpcode = 0b10;
}  // namespace

PciEeprom::PciEeprom(uint32_t serial) {
    words_[kSerialWord] = static_cast<uint16_t>(serial >> 16);
    words_[kSerialWord + 1] = static_cast<uint16_t>(serial);
}

void PciEeprom::drive(bool select, bool clock, bool data) {
    const bool rising = clock && !clock_;
    // Recorded even while deselected, so selecting with the clock already high is no edge.
    clock_ = clock;
    if (!select) {
        command_ = command_bits_ = 0;
        reading_ = out_ = false;
        return;
    }
    if (!rising) return;
    if (reading_) {
        out_ = (words_[address_ % kWords] >> (15 - bit_)) & 1;
        if (++bit_ == 16) {
            bit_ = 0;
            ++address_;
        }
        return;
    }
    if (command_bits_ == 0 && !data) return;  // waiting for the start bit
    command_ = command_ << 1 | (data ? 1u : 0u);
    if (++command_bits_ < kCommandBits) return;
    // Reading word 50 takes 1 10 110010, or 0x1B2: bits 7-6 give 10 and the low six give 50.
    if (((command_ >> 6) & 0b11) == kReadOpcode) {
        reading_ = true;
        address_ = command_ & 0x3F;
        bit_ = 0;
    }
    command_ = command_bits_ = 0;
}

}  // namespace kdsim
