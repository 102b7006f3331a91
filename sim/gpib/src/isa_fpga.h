// The ISA card's FPGA as its configuration port sees it: the program
// line, the data port, and the ready and configured bits.
//
// A falling program line starts a load (the FPGA forgets what it held
// while the line is high); each data byte is checked against the card's
// image, and the FPGA is configured once it took the image's whole length
// with every byte right.  Bytes after a wrong one, or past the length, are
// taken and change nothing until the next program pulse.  A card without
// an image (kind -1) configures itself and ignores the port.
//
// Not thread-safe: the card model calls it under the bus mutex.
#pragma once

#include <cstdint>

namespace kdsim {

class IsaFpga {
public:
    // kind: the ZELPH_FPGA_* image the card takes, -1 for none.
    explicit IsaFpga(int kind);

    void program(bool line);
    void data(uint8_t byte);
    // ZELPH_FPGA_READY and ZELPH_FPGA_CONFIGURED as card offset 0 reads.
    uint8_t status() const;
    bool configured() const;
    // Bytes taken since the last program pulse.
    uint32_t bytes_taken() const { return taken_; }

    // The FPGA holds its image already (a card that kept it).
    void set_configured() { done_ = kind_ >= 0; }

    // Faults: the FPGA stays busy (never ready, takes no byte); the load
    // never finishes (ready as usual, never configured).
    void set_never_ready(bool on) { never_ready_ = on; }
    void set_never_done(bool on) { never_done_ = on; }

private:
    int kind_;
    bool held_ = false;  // program line high
    bool wrong_ = false;  // a byte did not match
    bool done_ = false;
    uint32_t taken_ = 0;
    bool never_ready_ = false, never_done_ = false;
};

}  // namespace kdsim
