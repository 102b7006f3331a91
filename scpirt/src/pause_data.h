// The process's pause calibration and the spin loop it calibrates.
//
// A short pause spins (us - overhead) x 128 / loop_constant iterations of
// an empty loop; the calibration finds the loop constant on this machine.
#pragma once

#include <cstdint>

namespace qarto {

struct PauseData {
    double overhead_us = 0;      // cost of a pause beyond its length
    int loop_constant = 65536;   // 1-65536
    double short_limit_us = 0;   // pauses below it spin
    double long_limit_us = 1000000;
    double read_time_us = 0;     // cost of one reading of the clock
};

// The calibration in effect; false (out untouched) before the first one.
bool pause_data(PauseData *out);
void set_pause_data(const PauseData &d);

// Spins n iterations of the empty loop; the loop is never optimised away.
void spin(uint64_t n);

// The iterations of a spin of `us` microseconds under `d` (0 when us is
// not above the overhead).
uint64_t spin_iterations(double us, const PauseData &d);

// n x 10 ms in microseconds.  0, or 4 for n < 0 or n >= 214749 (beyond a
// 32-bit count of microseconds).
int pause_units_to_usec(int n, int *us);

// The calibration on the clock `now_ns` (nanoseconds): fills *out and
// returns 0, or returns 1 (out untouched) when the clock does not allow
// one.  Bounded in its steps whatever the clock does.
int calibrate(uint64_t (*now_ns)(), PauseData *out);

}  // namespace qarto
