// The type-4 card's transfer buffer as the host sees it: ZELPH_BUFFER_BYTES
// bytes behind one data port whose address moves on by the bytes of each
// access (low byte first), an address reset and the engine's mode.
//
// The host writes the buffer in any mode but read-out and reads it in
// read-out mode; a read in another mode, or past the end, gives all ones,
// and a write past the end is dropped (the address stays at the end).
// Every mode but idle starts at address 0.  The engine's bus side
// (isa_engines.h) reads and stores bytes at its own positions (at, store).
//
// The PCI card's buffer is memory the host reads and writes directly (a
// memory file the model maps): built over that storage, the engine's side
// alone is used.
//
// Not thread-safe: the card model calls it under the bus mutex.
#pragma once

#include <cstdint>
#include <vector>

namespace kdsim {

class IsaBuffer {
public:
    IsaBuffer();
    // Over storage of size bytes the caller keeps while the buffer lives.
    IsaBuffer(uint8_t *storage, uint32_t size) : data_(storage), size_(size) {}

    void reset_address() { address_ = 0; }
    void set_mode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    uint32_t address() const { return address_; }
    // An access of bytes (1, 2 or 4) at the address.
    uint32_t read(unsigned bytes);
    void write(unsigned bytes, uint32_t value);
    std::vector<uint8_t> memory() const { return {data_, data_ + size_}; }
    // The engine's access of one byte: all ones past the end or where the
    // memory is broken; a store there is dropped.
    uint8_t at(uint32_t address) const { return holds(address) ? data_[address] : 0xFF; }
    void store(uint32_t address, uint8_t byte) {
        if (holds(address)) data_[address] = byte;
    }

    // Fault: the bytes from address ZELPH_BUFFER_BYTES / 2 up (rounded
    // down to 2048) hold nothing and read all ones.
    void set_broken(bool on) { broken_ = on; }

private:
    bool holds(uint32_t address) const;

    std::vector<uint8_t> own_;
    uint8_t *data_;
    uint32_t size_;
    uint32_t address_ = 0;
    uint8_t mode_ = 0;
    bool broken_ = false;
};

}  // namespace kdsim
