// Runs the registered Google benchmarks and then prints, for each pair named
// by the caller, the figure's mean time beside its reference's from the same
// run and their ratio against the goal:
//   ratio <label>: <figure> ms / <reference> ms = <x> (goal <= <goal>)
// A pair whose benchmark did not run (filtered out, skipped) prints "not run".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pyrrox::bench {

struct Ratio {
    std::string label;
    std::string figure;     // a benchmark's name and arguments, e.g. "BM_Persist/1000"
    std::string reference;  // the benchmark it is measured against
    double goal = 0;
};

// Keeps each run's mean real time in ms beside the console's own lines, by the
// benchmark's name and arguments (without its fixed iterations or time).
class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: the lines are read and kept
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto& name = run.run_name;
            ms_[name.args.empty() ? name.function_name : name.function_name + "/" + name.args] = seconds * 1000.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const double* find(const std::string& name) const {
        auto it = ms_.find(name);
        return it == ms_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, double> ms_;
};

inline void print_ratios(const RecordingReporter& reporter, const std::vector<Ratio>& ratios) {
    std::printf("\n");
    for (const Ratio& r : ratios) {
        const double* figure = reporter.find(r.figure);
        const double* reference = reporter.find(r.reference);
        if (!figure || !reference || *reference <= 0) {
            std::printf("ratio %s: not run\n", r.label.c_str());
            continue;
        }
        std::printf("ratio %s: %.3f ms / %.3f ms = %.2f (goal <= %.2g)\n", r.label.c_str(), *figure, *reference,
                    *figure / *reference, r.goal);
    }
}

// The body of a benchmark program's main.
inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratios(reporter, ratios);
    return 0;
}

}  // namespace pyrrox::bench
