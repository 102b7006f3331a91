// viFindRsrc("?*INSTR") over 300 configured resources, beside a plain loop
// that tests the same names with fnmatch("*INSTR").  The search also makes
// its find list (a copy of each matching name) and closes it again.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

// Prints the runs and then the search's cost as a ratio of the baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    manager();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto base = reporter.cpu.find("BM_FnmatchLoop");
    for (const char *level : {"0", "2"}) {
        auto find = reporter.cpu.find(std::string("BM_FindRsrc/") + level);
        if (base != reporter.cpu.end() && find != reporter.cpu.end() && base->second > 0)
            std::printf("viFindRsrc(\"?*INSTR\") at check level %s / fnmatch loop over %d names: %.2fx\n", level,
                        kResources, find->second / base->second);
    }
    benchmark::Shutdown();
    return 0;
}
