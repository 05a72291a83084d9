#pragma once
// Google Benchmark runs a benchmark's repetitions back to back (or shuffled
// with random interleaving), so a change in the machine's load can fall on
// one side only. alternating_main registers each pair's repetitions one run
// at a time, ours and its floor in alternating order (ours, floor, floor,
// ours, ours, ...), and ends with each pair's medians and their ratio.
// --benchmark_repetitions=N sets how many runs of each (the bench gives the
// default); the other flags are Google Benchmark's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_timing.h"

namespace vantrel::bench {

struct AlternatingPair {
    std::string label; // printed before the medians
    std::string ours_name, floor_name;
    std::function<void(benchmark::State&)> ours, floor;
    int iterations = 1; // per run
    benchmark::TimeUnit unit = benchmark::kMillisecond;
};

namespace detail {

// The console's lines, and every run's real time by the name it was registered under.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times;
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(reports);
    }
};

// Takes "--benchmark_repetitions=N" or "--benchmark_repetitions N" out of argv.
inline int take_repetitions(int& argc, char** argv, int fallback) {
    int out = 1, reps = fallback;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* flag = "--benchmark_repetitions";
        const size_t n = std::strlen(flag);
        if (std::strncmp(a, flag, n) == 0 && a[n] == '=') {
            reps = std::atoi(a + n + 1);
        } else if (std::strcmp(a, flag) == 0 && i + 1 < argc) {
            reps = std::atoi(argv[++i]);
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    return reps < 1 ? 1 : reps;
}

} // namespace detail

inline int alternating_main(int argc, char** argv, const std::vector<AlternatingPair>& pairs, int default_repetitions) {
    const int reps = detail::take_repetitions(argc, argv, default_repetitions);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const AlternatingPair& p : pairs)
        for (int r = 0; r < reps; ++r) {
            auto add = [&p](const std::string& name, const std::function<void(benchmark::State&)>& fn) {
                benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(p.unit)->UseRealTime()->Iterations(p.iterations);
            };
            if (r % 2 == 0) add(p.ours_name, p.ours), add(p.floor_name, p.floor);
            else add(p.floor_name, p.floor), add(p.ours_name, p.ours);
        }
    detail::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmedians of %d alternating runs each, load %s\n", reps, load_average().c_str());
    for (const AlternatingPair& p : pairs) {
        const auto ours = reporter.times.find(p.ours_name), floor = reporter.times.find(p.floor_name);
        if (ours == reporter.times.end() || floor == reporter.times.end()) continue; // filtered out
        const double o = median(ours->second), f = median(floor->second);
        const char* unit = benchmark::GetTimeUnitString(p.unit);
        std::printf("%-44s ours %10.3f %s   floor %10.3f %s   ratio %.3f\n", p.label.c_str(), o, unit, f, unit,
                    f > 0 ? o / f : 0);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace vantrel::bench
