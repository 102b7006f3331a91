// The instrument lock on a free instrument against the hold and release of
// TOVL's handler delivery that it stands on.
//
// BM_CardRequestFree takes and frees the instrument (pos_card_request(0)
// then pos_card_free); BM_HoldRelease is one iholdintr + ireleaseintr
// pair, BM_HoldReleaseTwice two of them: the request and the free each
// change the in-use flag under one hold.  The ratios are the time per
// pair against each baseline's.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "kdqart.h"
#include "records.h"
#include "tovl.h"

namespace {

void BM_CardRequestFree(benchmark::State &state) {
    qarto::Instrument instrument{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(pos_card_request(0, &instrument));
        benchmark::DoNotOptimize(pos_card_free(&instrument));
    }
}

void BM_HoldRelease(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(iholdintr());
        benchmark::DoNotOptimize(ireleaseintr());
    }
}

void BM_HoldReleaseTwice(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(iholdintr());
        benchmark::DoNotOptimize(ireleaseintr());
        benchmark::DoNotOptimize(iholdintr());
        benchmark::DoNotOptimize(ireleaseintr());
    }
}

BENCHMARK(BM_HoldRelease);
BENCHMARK(BM_HoldReleaseTwice);
BENCHMARK(BM_CardRequestFree);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"BM_CardRequestFree", "BM_HoldRelease"},
                                       {"BM_CardRequestFree", "BM_HoldReleaseTwice"}});
}
