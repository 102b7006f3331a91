#include "host_counter.h"

#include "winhost/wintime.h"

namespace qarto {

static_assert(kClockStepNs * KDH_PERFORMANCE_FREQUENCY >= 1000000000u, "a step covers one count");

// The host layer's performance counter, in nanoseconds: counts of
// KDH_PERFORMANCE_FREQUENCY on the layer's clock (its offset and scale
// included).  The product stays in 128 bits.
uint64_t clock_ns() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    const unsigned __int128 ns =
        static_cast<unsigned __int128>(static_cast<uint64_t>(count.QuadPart)) * 1000000000u / KDH_PERFORMANCE_FREQUENCY;
    return static_cast<uint64_t>(ns);
}

}  // namespace qarto
