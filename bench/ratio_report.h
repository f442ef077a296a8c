// A console reporter that, after the usual table, prints each library run
// beside its baselines from the same run: the ratio of their real times per
// iteration, each side doing the same work in one (library ÷ baseline; 1.00
// is the baseline's speed, above it slower).  A program may compare each run
// with one baseline or with several, one column each.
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

// The baselines of a run, one per column ("" where it has none in a column);
// an empty list for a run that is itself a baseline.
using BaselinesOf = std::function<std::vector<std::string>(const std::string &)>;

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // One baseline a run: `baseline_of` names it, or "" when it has none.
    explicit RatioReporter(std::function<std::string(const std::string &)> baseline_of)
        : RatioReporter({}, [baseline_of = std::move(baseline_of)](const std::string &name) {
              std::string base = baseline_of(name);
              return base.empty() ? std::vector<std::string>() : std::vector<std::string>{std::move(base)};
          }) {}

    // Several baselines a run, titled by `columns` in the order `baselines_of`
    // lists them.
    RatioReporter(std::vector<std::string> columns, BaselinesOf baselines_of)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None),
          columns_(std::move(columns)),
          baselines_of_(std::move(baselines_of)) {}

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
        if (columns_.empty())
            print_single();
        else
            print_columns();
    }

private:
    // The run, its baseline and the ratio, a line each.
    void print_single() {
        std::printf("\n%-44s %-44s %8s\n", "library run", "its baseline", "ratio");
        for (const std::string &name : order_) {
            const std::vector<std::string> bases = baselines_of_(name);
            if (bases.empty() || !times_.count(bases[0])) continue;
            std::printf("%-44s %-44s %8.2f\n", name.c_str(), bases[0].c_str(), ratio(name, bases[0]));
        }
    }

    // The run and one ratio a column ("-" where that baseline did not run).
    void print_columns() {
        std::printf("\n%-44s", "library run: its time / that of");
        for (const std::string &title : columns_) std::printf(" %16s", title.c_str());
        std::printf("\n");
        for (const std::string &name : order_) {
            const std::vector<std::string> bases = baselines_of_(name);
            if (bases.empty()) continue;
            std::printf("%-44s", name.c_str());
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                if (c < bases.size() && times_.count(bases[c]))
                    std::printf(" %16.2f", ratio(name, bases[c]));
                else
                    std::printf(" %16s", "-");
            }
            std::printf("\n");
        }
    }

    double ratio(const std::string &name, const std::string &base) {
        return median(times_[name]) / median(times_[base]);
    }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::vector<std::string> columns_;
    BaselinesOf baselines_of_;
    std::map<std::string, std::vector<double>> times_;
    std::vector<std::string> order_;
};

// The main of a benchmark program, given its reporter.
inline int run_with_reporter(int argc, char **argv, RatioReporter &reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The main of a benchmark program whose runs are compared by `baseline_of`.
inline int run_with_ratios(int argc, char **argv, std::function<std::string(const std::string &)> baseline_of) {
    RatioReporter reporter(std::move(baseline_of));
    return run_with_reporter(argc, argv, reporter);
}

// The main of a benchmark program whose runs are compared with several
// baselines each, one column each.
inline int run_with_ratios(int argc, char **argv, std::vector<std::string> columns, BaselinesOf baselines_of) {
    RatioReporter reporter(std::move(columns), std::move(baselines_of));
    return run_with_reporter(argc, argv, reporter);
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
