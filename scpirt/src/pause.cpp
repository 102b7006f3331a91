// os_pause_usec and os_pause_p.
//
// A pause below the short-pause limit spins: three quarters of it in the
// calibrated loop, the rest on the clock, so it keeps the processor and
// ends within a clock reading of its time.  A longer one gives the
// processor up: it sleeps on the host clock for all but its last 1-2 ms,
// then yields until its time has passed.  Either way it ends only once its
// whole time has passed on the host clock; without a calibration every
// pause takes the longer way.
//
// Mend: a pause never ends early.  The spin's count is only a first part
// and the clock decides the end; the clock is the host layer's counter
// converted at its own frequency, not at an assumed 1.193 MHz (which made
// every counted pause 0.015 % short), nor whole milliseconds (which could
// end a long pause up to a millisecond early).
#include "host_counter.h"
#include "kdqart.h"
#include "pause_data.h"
#include "winhost/wintime.h"

namespace qarto {
namespace {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kSleepAbove = 2 * kNsPerMs;

// Time passed on the host clock, counted in steps so that a clock set back
// (a new scale) never makes the pause end early.
class Elapsed {
public:
    Elapsed() : last_(clock_ns()) {}
    uint64_t now() {
        uint64_t t = clock_ns();
        if (t > last_) done_ += t - last_;
        last_ = t;
        return done_;
    }

private:
    uint64_t last_;
    uint64_t done_ = 0;
};

}  // namespace
}  // namespace qarto

extern "C" {

int os_pause_usec(int us) {
    if (us < 0) return 4;
    if (us == 0) return 0;
    qarto::Elapsed elapsed;
    // One clock step more: the first reading may lag the start by a step.
    const uint64_t target = static_cast<uint64_t>(us) * 1000u + qarto::kClockStepNs;
    qarto::PauseData d;
    if (qarto::pause_data(&d) && us < d.short_limit_us) {
        qarto::spin(qarto::spin_iterations(us, d) * 3 / 4);
        while (elapsed.now() < target) {
        }
        return 0;
    }
    for (uint64_t done = elapsed.now(); done < target; done = elapsed.now()) {
        uint64_t left = target - done;
        if (left > qarto::kSleepAbove) Sleep(static_cast<DWORD>((left - qarto::kNsPerMs) / qarto::kNsPerMs));
        else Sleep(0);
    }
    return 0;
}

int os_pause_p(int n) {
    int us = 0;
    if (qarto::pause_units_to_usec(n, &us)) return 4;
    return os_pause_usec(us);
}

}  // extern "C"
