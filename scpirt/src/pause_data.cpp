#include "pause_data.h"

#include <mutex>

namespace qarto {
namespace {

std::mutex g_lock;
bool g_calibrated = false;
PauseData g_data;

}  // namespace

bool pause_data(PauseData *out) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_calibrated) return false;
    *out = g_data;
    return true;
}

void set_pause_data(const PauseData &d) {
    std::lock_guard<std::mutex> g(g_lock);
    g_data = d;
    g_calibrated = true;
}

void spin(uint64_t n) {
    // Mend: the barrier keeps every iteration, so the calibrated loop is
    // never optimised away.  No pause hint: under a hypervisor a run of
    // them can exit to the host and last any time.
    for (uint64_t i = 0; i < n; ++i) asm volatile("" ::: "memory");
}

uint64_t spin_iterations(double us, const PauseData &d) {
    if (us <= d.overhead_us || d.loop_constant < 1) return 0;
    return static_cast<uint64_t>((us - d.overhead_us) * 128.0 / d.loop_constant);
}

int pause_units_to_usec(int n, int *us) {
    if (n < 0 || n >= 214749) return 4;
    *us = n * 10000;
    return 0;
}

}  // namespace qarto
