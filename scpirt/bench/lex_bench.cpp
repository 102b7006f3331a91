// lex over a 64 KB program message of numbers with units, against strtok
// and strtod over the same text.
//
// The message is "1.25 MV,-2.5E3 HZ,..." to 64 KB.  BM_LexNumbers reads it
// through a string reader, token by token (numbers with their suffixes and
// the commas), BM_StrtokStrtod splits a copy at the commas and converts
// each number.  Both count the tokens they give; the ratio is the time per
// message against the baseline's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kdqart.h"

namespace {

constexpr size_t MESSAGE = 64 * 1024;

std::string message() {
    const char *items[] = {"1.25 MV", "-2.5E3 HZ", "10 KV", "0.000125 S", "42", "+7.5e-3 MA", "3.14159 V"};
    std::string m;
    for (int i = 0; m.size() < MESSAGE - 16; ++i) {
        if (i) m += ',';
        m += items[i % 7];
    }
    return m;
}

void BM_LexNumbers(benchmark::State &state) {
    const std::string m = message();
    std::vector<char> memory(64000);
    qarto_mem_region *pm;
    mem_init(memory.data(), static_cast<int>(memory.size()), &pm);
    int64_t tokens = 0;
    for (auto _ : state) {
        qarto_string_stream s;
        string_open(&s, m.data(), static_cast<int>(m.size()));
        qarto_token t;
        for (int code; (code = lex(&s.base, &t, pm)) != QARTO_TOK_TERMINATOR;) {
            benchmark::DoNotOptimize(t.number.digits);
            ++tokens;
        }
    }
    state.SetItemsProcessed(tokens);
}

void BM_StrtokStrtod(benchmark::State &state) {
    const std::string m = message();
    std::vector<char> copy(m.size() + 1);
    int64_t tokens = 0;
    for (auto _ : state) {
        std::memcpy(copy.data(), m.c_str(), m.size() + 1);
        char *save = nullptr;
        for (char *p = strtok_r(copy.data(), ",", &save); p; p = strtok_r(nullptr, ",", &save)) {
            char *end;
            double v = std::strtod(p, &end);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(end);
            tokens += 2;  // the number and its comma, as lex counts them
        }
    }
    state.SetItemsProcessed(tokens);
}

BENCHMARK(BM_StrtokStrtod)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LexNumbers)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv, {{"BM_LexNumbers", "BM_StrtokStrtod"}});
}
