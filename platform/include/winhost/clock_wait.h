// Timed waits of C++ code on the host layer's clock (C++ only).
//
// Code outside the host layer never measures time itself: a wait of ms
// here lasts ms of the layer's clock (wintime.h), that is ms / scale of
// real time, like Sleep and the timed waits of synch.h.  INFINITE waits
// without bound.
#ifndef WINHOST_CLOCK_WAIT_H
#define WINHOST_CLOCK_WAIT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "wintime.h"

namespace kdh {

// The real time that ms of the layer's clock last.
inline std::chrono::nanoseconds real_duration(DWORD ms) {
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<uint64_t>(ms) * 1000000u / kdh_clock_scale()));
}

// The same as a relative timespec (for a host wait such as ppoll).
inline timespec real_timespec(DWORD ms) {
    int64_t ns = real_duration(ms).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Waits on cv until pred holds or ms have passed on the layer's clock;
// returns pred().  The lock is held on entry and on return.
template <class Pred>
bool wait_ms(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, DWORD ms, Pred pred) {
    if (ms == INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, real_duration(ms), pred);
}

// Waits on cv until notified (or a spurious wake) or ms have passed.
inline void wait_ms(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, DWORD ms) {
    if (ms == INFINITE) cv.wait(lock);
    else cv.wait_for(lock, real_duration(ms));
}

}  // namespace kdh

#endif
