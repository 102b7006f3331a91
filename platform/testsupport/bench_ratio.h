// A main for Google Benchmark programs that compare each benchmark with a
// baseline measured in the same run: after the usual table it prints, for
// every pair, the time per iteration of the benchmark divided by that of
// its baseline (real time by default, or CPU time).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kdio::bench {

// {benchmark, baseline}, by the names the benchmarks were registered under.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Which of a run's times the ratios compare.
enum class Clock { kReal, kCpu };

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(Clock clock = Clock::kReal) : clock_(clock) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            // The name as registered, with its arguments ("BM_Lock/2").
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            if (!median && medians_.count(name)) continue;
            if (median) medians_[name] = true;
            // Seconds per iteration: a run's accumulated time covers its
            // iterations, and so does a median (each repetition runs the
            // same number of iterations).
            const double iters = static_cast<double>(r.iterations);
            const double seconds = clock_ == Clock::kCpu ? r.cpu_accumulated_time : r.real_accumulated_time;
            seconds_[name] = seconds / iters;
        }
    }

    // Prints the ratios; returns 1 when a pair was not measured.
    int PrintRatios(const Pairs &pairs) const {
        int missing = 0;
        std::printf("\nRatios, %s per iteration against the baseline of the same run:\n",
                    clock_ == Clock::kCpu ? "CPU time" : "time");
        for (const auto &[bench, base] : pairs) {
            auto b = seconds_.find(bench), a = seconds_.find(base);
            if (b == seconds_.end()) continue;  // not selected by the filter
            if (a == seconds_.end() || a->second <= 0) {
                std::printf("  %-40s (baseline %s not measured)\n", bench.c_str(), base.c_str());
                missing = 1;
                continue;
            }
            std::printf("  %-40s %9.3f us  / %-28s %9.3f us  = %7.2fx\n", bench.c_str(), b->second * 1e6,
                        base.c_str(), a->second * 1e6, b->second / a->second);
        }
        std::fflush(stdout);
        return missing;
    }

  private:
    Clock clock_;
    std::map<std::string, double> seconds_;
    std::map<std::string, bool> medians_;
};

inline int RunWithRatios(int argc, char **argv, const Pairs &pairs, Clock clock = Clock::kReal) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(clock);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.PrintRatios(pairs);
}

}  // namespace kdio::bench
