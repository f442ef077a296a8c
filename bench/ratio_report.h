// A console reporter that, after the usual table, prints each library run
// beside its baseline from the same run: the ratio of their real times per
// iteration, each side doing the same work in one (library ÷ baseline; 1.00
// is the baseline's speed, above it slower).
// Repeated runs (--benchmark_repetitions) are compared by their medians.
#ifndef VEXA_BENCH_RATIO_REPORT_H
#define VEXA_BENCH_RATIO_REPORT_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexa::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // `baseline_of` names the baseline of a run, or "" when it has none.
    explicit RatioReporter(std::function<std::string(const std::string &)> baseline_of)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None), baseline_of_(std::move(baseline_of)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            // Each repetition, or with --benchmark_report_aggregates_only the
            // median of them; every run of one program has the same time unit.
            const bool repetition = run.run_type == Run::RT_Iteration;
            if (!repetition && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name + run.run_name.args;
            times_[name].push_back(run.GetAdjustedRealTime());
            if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %-44s %8s\n", "library run", "its baseline", "ratio");
        for (const std::string &name : order_) {
            const std::string base = baseline_of_(name);
            if (base.empty() || !times_.count(base)) continue;
            std::printf("%-44s %-44s %8.2f\n", name.c_str(), base.c_str(), median(times_[name]) / median(times_[base]));
        }
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::function<std::string(const std::string &)> baseline_of_;
    std::map<std::string, std::vector<double>> times_;
    std::vector<std::string> order_;
};

// The main of a benchmark program whose runs are compared by `baseline_of`.
inline int run_with_ratios(int argc, char **argv, std::function<std::string(const std::string &)> baseline_of) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(std::move(baseline_of));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// Baselines given as a table of pairs.
inline std::function<std::string(const std::string &)> pairs(std::map<std::string, std::string> table) {
    return [table = std::move(table)](const std::string &name) {
        const auto at = table.find(name);
        return at == table.end() ? std::string() : at->second;
    };
}

}  // namespace vexa::bench

#endif
