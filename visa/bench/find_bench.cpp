// viFindRsrc("?*INSTR") over 300 configured resources, beside a plain loop
// that tests the same names with fnmatch("*INSTR").  The search also makes
// its find list (a copy of each matching name) and closes it again.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "find_fixture.h"
#include "visa.h"

namespace {

constexpr int kResources = 300;

struct Manager {
    std::vector<std::string> names;
    ViSession rm = 0;
    Manager() {
        names = findtest::manyStore(kResources);
        if (viOpenDefaultRM(&rm) != VI_SUCCESS) std::abort();
    }
    ~Manager() { viClose(rm); }
};

Manager &manager() {
    static Manager m;
    return m;
}

void BM_FnmatchLoop(benchmark::State &state) {
    const std::vector<std::string> &names = manager().names;
    for (auto _ : state) {
        unsigned count = 0;
        for (const std::string &n : names)
            if (fnmatch("*INSTR", n.c_str(), 0) == 0) ++count;
        benchmark::DoNotOptimize(count);
    }
}

// range(0): the check level (0 full checks, 2 without pointer probes).
void BM_FindRsrc(benchmark::State &state) {
    ViSession rm = manager().rm;
    viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, static_cast<ViAttrState>(state.range(0)));
    char desc[VI_FIND_BUFLEN];
    for (auto _ : state) {
        ViFindList list = 0;
        ViUInt32 count = 0;
        if (viFindRsrc(rm, "?*INSTR", &list, &count, desc) != VI_SUCCESS || count != 200) state.SkipWithError("search");
        viClose(list);
        benchmark::DoNotOptimize(count);
    }
    viSetAttribute(rm, VI_KDATTR_CHECK_LEVEL, 0);
}

BENCHMARK(BM_FnmatchLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRsrc)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

// The search's CPU time against the baseline's: the wall clock of either
// swings with the load of a shared machine.
int main(int argc, char **argv) {
    return kdio::bench::RunWithRatios(argc, argv,
                                      {{"BM_FindRsrc/0", "BM_FnmatchLoop"}, {"BM_FindRsrc/2", "BM_FnmatchLoop"}},
                                      kdio::bench::Clock::kCpu);
}
