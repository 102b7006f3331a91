// form_float64_array against a plain snprintf("%+.8E") loop.
//
// Both write 10,000 doubles as comma-separated NR3 into a 200,000-byte
// reply: BM_FormFloat64Array through the run time's output buffer stream,
// BM_SnprintfLoop straight into a char buffer.  The ratio is the time per
// array against the loop's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "buffer_stream.h"
#include "kdqart.h"

namespace {

constexpr int VALUES = 10000;
constexpr int REPLY = 200000;

std::vector<double> values() {
    std::vector<double> v(VALUES);
    for (int i = 0; i < VALUES; ++i) v[i] = (i - 5000) * 1.2345e-3 + i * 1e5;
    return v;
}

void BM_FormFloat64Array(benchmark::State &state) {
    std::vector<double> v = values();
    std::vector<char> reply(REPLY);
    struct {
        int32_t count;
        const double *data;
    } field{VALUES, v.data()};
    for (auto _ : state) {
        qarto_buffer_stream out;
        qarto_buffer_output_open(&out, reply.data(), REPLY);
        form_float64_array(&out.base, &field, nullptr, nullptr);
        benchmark::DoNotOptimize(reply.data());
    }
}

void BM_SnprintfLoop(benchmark::State &state) {
    std::vector<double> v = values();
    std::vector<char> reply(REPLY);
    for (auto _ : state) {
        int at = 0;
        for (int i = 0; i < VALUES; ++i) {
            if (i) reply[at++] = ',';
            at += std::snprintf(reply.data() + at, static_cast<size_t>(REPLY - at), "%+.8E", v[i]);
        }
        benchmark::DoNotOptimize(reply.data());
    }
}

BENCHMARK(BM_SnprintfLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormFloat64Array)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv, {{"BM_FormFloat64Array", "BM_SnprintfLoop"}});
}
