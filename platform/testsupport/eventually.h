// Waiting in a test for something another thread or process makes happen.
//
// A test never sleeps for a fixed time in the hope that the other side is
// done by then: it names the event it waits for as a predicate and waits
// for it with eventually().
#pragma once

#include <cstdint>
#include <functional>

namespace kdio::test {

// The bound of a wait that ends by itself when all is well: long enough
// that a loaded machine, a sanitizer build or a slow child never reaches
// it, so that only a fault does.
constexpr uint32_t kEventuallyMs = 60000;

// Calls predicate until it returns true, and returns true then; returns
// false when bound_ms have passed without it (after one last call).
//
// - The bound is real time, whatever the process's host clock says: a test
//   that speeds its clock up (kdh_clock_set, KDIO_TIME_SCALE) does not
//   shorten its waits.  The bound only keeps a fault from hanging the test;
//   what the test asserts about time it measures itself.
// - The predicate runs on the calling thread only, first at once, then
//   after pauses that grow from 1 ms to 10 ms, so a quick event is seen
//   quickly and a slow one costs little.  It may assert (with EXPECT_*) but
//   should be cheap and must not block for long.
bool eventually(const std::function<bool()> &predicate, uint32_t bound_ms = kEventuallyMs);

}  // namespace kdio::test
