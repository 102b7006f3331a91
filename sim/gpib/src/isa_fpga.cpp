/*
 * Tracks one configuration load: program() resets the count and the mismatch flag, data() compares
 * and counts, and status() turns the outcome into port bits.
 */
#include "isa_fpga.h"

#include "i_zelph/zelph_card.h"

namespace kdsim {

IsaFpga::IsaFpga(int kind) : kind_(kind), done_(kind < 0) {}

void IsaFpga::program(bool line) {
    if (kind_ < 0) return;
    if (line) {
        done_ = wrong_ = false;
        taken_ = 0;
    }
    held_ = line;
}

void IsaFpga::data(uint8_t byte) {
    if (kind_ < 0 || held_ || done_ || never_ready_) return;
    const uint32_t length = zelph_fpga_length(kind_);
    // The length test comes first, so surplus bytes never index past the image.
    if (taken_ < length && byte != zelph_fpga_byte(kind_, taken_)) wrong_ = true;
    if (++taken_ == length && !wrong_ && !never_done_) done_ = true;
}

uint8_t IsaFpga::status() const {
    uint8_t s = 0;
    if (!held_ && !never_ready_) s |= ZELPH_FPGA_READY;
    if (done_) s |= ZELPH_FPGA_CONFIGURED;
    return s;
}

bool IsaFpga::configured() const { return done_; }

}  // namespace kdsim
