// "*IDN?" round trips with the message-based module at LA 24 of the
// default installation's VXI0 (the 1394 link to the bench's mainframe,
// brought up by `kdbench start` with its resource-manager run): viQueryf
// on VXI0::24::INSTR beside iqueryf on TOVL session "vxi,24".  Runs in a
// fresh root folder of its own and prints the ratio.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "bench_root.h"
#include "tovl.h"
#include "visa.h"

namespace {

using vclasstest::kdbench;

struct Bench {
    ViSession rm = 0, vi = 0;
    INST tovl = 0;
    bool started = false, ok = false;

    Bench() {
        if (!vclasstest::layOutBenchRoot().empty()) return;
        started = kdbench("start") == 0;
        if (!started || viOpenDefaultRM(&rm) != VI_SUCCESS ||
            viOpen(rm, "VXI0::24::INSTR", VI_NULL, VI_NULL, &vi) != VI_SUCCESS)
            return;
        tovl = iopen("vxi,24");
        ok = tovl && itimeout(tovl, 5000) == 0;
    }
    // Before the program's statics go.
    void end() {
        if (tovl) iclose(tovl);
        if (rm) viClose(rm);
        rm = vi = 0;
        tovl = 0;
        if (started) kdbench("stop");
    }
};

Bench *made = nullptr;

Bench &bench() {
    if (!made) made = new Bench;
    return *made;
}

void BM_ViQueryfIdn(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok) return state.SkipWithError("the bench did not come up");
    char idn[256];
    for (auto _ : state)
        if (viQueryf(b.vi, "*IDN?\n", "%255t", idn) != VI_SUCCESS) return state.SkipWithError("viQueryf failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViQueryfIdn)->Unit(benchmark::kMicrosecond);

void BM_TovlQueryfIdn(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok) return state.SkipWithError("the bench did not come up");
    char idn[256];
    for (auto _ : state)
        if (iqueryf(b.tovl, "*IDN?\n", "%255t", idn) != 0) return state.SkipWithError("iqueryf failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TovlQueryfIdn)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    const int rc = kdio::bench::RunWithRatios(argc, argv, {{"BM_ViQueryfIdn", "BM_TovlQueryfIdn"}});
    if (made) made->end();
    return rc;
}
