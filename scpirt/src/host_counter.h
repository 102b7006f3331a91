// The run time's high-resolution reading of the host layer's clock: the
// time of pauses, their calibration and the time of day.
//
// It runs at the layer's rate: `scale` times real time (wintime.h,
// KDIO_TIME_SCALE, kdh_clock_set), so a pause lasts its time on the same
// clock as the layer's ticks, sleeps and waits.
#pragma once

#include <cstdint>

namespace qarto {

// Nanoseconds of the host clock, read from the layer's performance counter
// (a count is 838 ns).  It follows kdh_clock_set as the tick does.
uint64_t clock_ns();

// The clock moves in whole counts of the performance counter: a reading
// may lag the true time by up to one count, so a span measured between
// two readings may be up to this much shorter than the time that passed.
constexpr uint64_t kClockStepNs = 839;

}  // namespace qarto
