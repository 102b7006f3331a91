/*
 * Polls a condition with growing pauses until it holds or a steady-clock deadline passes.
 */
#include "eventually.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kdio::test {

bool eventually(const std::function<bool()> &predicate, uint32_t bound_ms) {
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + std::chrono::milliseconds(bound_ms);
    std::chrono::microseconds pause(1000);
    const std::chrono::microseconds longest(10000);
    for (;;) {
        if (predicate()) return true;
        // A condition met during the last sleep still counts.
        if (clock::now() >= end) return predicate();
        std::this_thread::sleep_for(pause);
        // Pauses run 1, 2, 4, 8 ms, then 16 is cut to 10.
        pause = std::min(pause * 2, longest);
    }
}

}  // namespace kdio::test
