// The PCI card's serial EEPROM as the bridge's control word drives it: 64
// 16-bit words; while selected it takes a command bit on each rising clock
// edge (a start bit 1, two opcode bits, a 6-bit address, most significant
// first); after a read command (opcode 10) each further rising edge puts
// the next data bit on its output, the words from the address on, most
// significant bit first.  Other commands are ignored; deselecting it ends
// any command.
//
// Not thread-safe: the card model calls it under the bus mutex.
#pragma once

#include <cstdint>

namespace kdsim {

class PciEeprom {
public:
    static constexpr unsigned kWords = 64;
    static constexpr unsigned kSerialWord = 50;  // the serial's high half; the low half follows

    explicit PciEeprom(uint32_t serial);
    // The lines as the control word gives them.
    void drive(bool select, bool clock, bool data);
    bool data_out() const { return out_; }

private:
    uint16_t words_[kWords] = {};
    bool clock_ = false, out_ = false;
    unsigned command_ = 0, command_bits_ = 0;
    bool reading_ = false;
    unsigned address_ = 0, bit_ = 0;  // the next data bit: word address_, bit 15 - bit_
};

}  // namespace kdsim
