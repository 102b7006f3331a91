// The pause calibration (pos_setup_pausedata, run by os_init).
//
// Times are microseconds of the host clock, kept as fractions: a reading
// of the clock costs some tens of nanoseconds, far below the microsecond.
//  1. The counter cost c: the smaller of two successive reading intervals.
//  2. The read time r: n readings timed, n from 16 doubling (x 4 while r is
//     0), per n the least of 10 repetitions of elapsed / (n + 1), until
//     r x n passes the span (3c, at least kMinSpanUs).
//  3. The pause time t: n spins of 1 us timed the same way (less r), n
//     doubling until the least passes the span; t = that / n, at least 5c.
//     The short-pause limit is 2t, at least kMinShortLimitUs.
//  4. The loop constant k by halving the interval [1, 65536]: a spin of
//     (limit - 1) us that comes out too short moves the top down by half
//     the distance, else the bottom up.
//  5. The overhead m - 1 of a spin of 1 us (m at least 1), and k less
//     (m - 1) x k / (limit - 1).
// Mend: every loop has a bound, also when the clock stands still or runs
// backwards under a loaded machine or sanitizers; such a clock, or a
// constant below 1, fails the calibration (1) and leaves the one in effect,
// never a bad constant.
#include <algorithm>
#include <cmath>
#include <limits>

#include "host_counter.h"
#include "kdqart.h"
#include "pause_data.h"

namespace qarto {
namespace {

// Below this a measurement is mostly the clock's own noise.
constexpr double kMinSpanUs = 20;
// Below this a pause never gives the processor up: a yield can cost a
// whole time slice on a busy machine.
constexpr double kMinShortLimitUs = 50;
constexpr long kMaxReads = 10000000;
constexpr long kMaxPauses = 1L << 20;
constexpr int kRepetitions = 10;
constexpr int kTop = 65536;

struct Timer {
    uint64_t (*now)();
    bool backwards = false;

    double elapsed_us(uint64_t from, uint64_t to) {
        if (to < from) {
            backwards = true;
            return 0;
        }
        return static_cast<double>(to - from) / 1000.0;
    }
};

// The least time of n spins of `us` under d, less r, over the repetitions;
// n doubles until it passes the span.  False when it never does.
bool time_spins(Timer &tm, double us, const PauseData &d, double r, double span, double *per_spin) {
    uint64_t iterations = spin_iterations(us, d);
    for (long n = 1; n <= kMaxPauses; n *= 2) {
        double best = std::numeric_limits<double>::infinity();
        for (int rep = 0; rep < kRepetitions; ++rep) {
            uint64_t a = tm.now();
            for (long i = 0; i < n; ++i) spin(iterations);
            uint64_t b = tm.now();
            best = std::min(best, tm.elapsed_us(a, b) - r);
        }
        if (tm.backwards) return false;
        if (best > span) {
            *per_spin = best / static_cast<double>(n);
            return true;
        }
    }
    return false;
}

}  // namespace

int calibrate(uint64_t (*now_ns)(), PauseData *out) {
    Timer tm{now_ns};
    // 1.
    uint64_t t0 = tm.now(), t1 = tm.now(), t2 = tm.now();
    const double c = std::min(tm.elapsed_us(t0, t1), tm.elapsed_us(t1, t2));
    const double span = std::max(3 * c, kMinSpanUs);
    // 2.
    double r = 0;
    bool measured = false;
    for (long n = 16; n < kMaxReads; n *= (r == 0 ? 4 : 2)) {
        double best = std::numeric_limits<double>::infinity();
        for (int rep = 0; rep < kRepetitions; ++rep) {
            uint64_t a = tm.now();
            for (long i = 0; i < n; ++i) (void)tm.now();
            uint64_t b = tm.now();
            best = std::min(best, tm.elapsed_us(a, b) / static_cast<double>(n + 1));
        }
        if (tm.backwards) return 1;
        r = best;
        if (r * static_cast<double>(n) > span) {
            measured = true;
            break;
        }
    }
    if (!measured) return 1;
    // 3.
    PauseData probe;
    probe.read_time_us = r;
    double t = 0;
    if (!time_spins(tm, 1, probe, r, span, &t)) return 1;
    t = std::max(t, 5 * c);
    probe.short_limit_us = std::max(2 * t, kMinShortLimitUs);
    const double target = probe.short_limit_us - 1;
    // 4.
    int low = 1, high = kTop;
    probe.loop_constant = (low + high) / 2;
    while (high - low > 1) {
        double e = 0;
        if (!time_spins(tm, target, probe, r, span, &e)) return 1;
        int half = (high - low) / 2;
        if (e < target) high -= half;
        else low += half;
        probe.loop_constant = (low + high) / 2;
    }
    // 5.
    double m = 0;
    if (!time_spins(tm, 1, probe, r, span, &m)) return 1;
    if (m < 1) m = 1;
    const double k = probe.loop_constant - (m - 1) * probe.loop_constant / target;
    if (!std::isfinite(k) || k < 1) return 1;
    probe.loop_constant = static_cast<int>(std::min<double>(k, kTop));
    probe.overhead_us = m - 1;
    *out = probe;
    return 0;
}

}  // namespace qarto

extern "C" {

int pos_setup_pausedata(void) {
    qarto::PauseData d;
    if (qarto::calibrate(qarto::clock_ns, &d)) return 1;
    qarto::set_pause_data(d);
    return 0;
}

int pos_get_pausedata(double *overhead_us, int *loop_constant, double *short_limit_us, double *read_time_us) {
    qarto::PauseData d;
    if (!qarto::pause_data(&d)) return 1;
    if (overhead_us) *overhead_us = d.overhead_us;
    if (loop_constant) *loop_constant = d.loop_constant;
    if (short_limit_us) *short_limit_us = d.short_limit_us;
    if (read_time_us) *read_time_us = d.read_time_us;
    return 0;
}

}  // extern "C"
