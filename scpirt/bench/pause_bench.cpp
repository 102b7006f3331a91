// Calibrated pauses against the host's own sleep of the same length.
//
// BM_PauseUsec/<us> runs os_pause_usec(us), BM_ClockNanosleep/<us> a
// relative clock_nanosleep of us; both record every pause's overshoot
// (real time taken less the length asked) and report its distribution.  A
// pause that ends early fails the run.  The ratio is the real time per
// pause against the sleep's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "bench_ratio.h"
#include "kdqart.h"

namespace {

uint64_t real_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

template <class Pause>
void run(benchmark::State &state, Pause pause) {
    const int us = static_cast<int>(state.range(0));
    const int64_t want = static_cast<int64_t>(us) * 1000;
    std::vector<int64_t> over;
    int64_t early = 0;
    for (auto _ : state) {
        uint64_t a = real_ns();
        pause(us);
        int64_t took = static_cast<int64_t>(real_ns() - a);
        if (took < want) ++early;
        over.push_back(took - want);
    }
    if (over.empty()) return;
    std::sort(over.begin(), over.end());
    auto at = [&](double q) { return static_cast<double>(over[static_cast<size_t>(q * static_cast<double>(over.size() - 1))]) / 1000.0; };
    state.counters["over_min_us"] = at(0);
    state.counters["over_p50_us"] = at(0.5);
    state.counters["over_p99_us"] = at(0.99);
    state.counters["over_max_us"] = at(1);
    state.counters["early"] = static_cast<double>(early);
    if (early) state.SkipWithError("a pause ended early");
}

void BM_PauseUsec(benchmark::State &state) {
    run(state, [](int us) { os_pause_usec(us); });
}

void BM_ClockNanosleep(benchmark::State &state) {
    run(state, [](int us) {
        timespec ts{0, static_cast<long>(us) * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
    });
}

BENCHMARK(BM_ClockNanosleep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PauseUsec)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    if (os_init() != 0) return 1;
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"BM_PauseUsec/10", "BM_ClockNanosleep/10"},
                                       {"BM_PauseUsec/100", "BM_ClockNanosleep/100"},
                                       {"BM_PauseUsec/1000", "BM_ClockNanosleep/1000"}});
}
