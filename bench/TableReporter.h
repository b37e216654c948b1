#pragma once

// What sphere_bench and normals_bench print after their runs: each benchmark's figures, kept as
// they are reported, and the ratios of two of them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

// Passes everything on to the console and keeps each benchmark's real time
// per iteration and counters (the medians where there are repetitions), and
// the range of its repetitions, for the tables printed at the end.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    struct Figures
    {
        double seconds = 0;
        std::map<std::string, double> counters;
        double low = 0, high = 0; // range of the repetitions' real time
    };
    std::map<std::string, Figures> figures;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            Figures& f = figures[name];
            if (run.run_type == Run::RT_Iteration) {
                const double t = run.GetAdjustedRealTime();
                f.low = repeated.count(name) ? std::min(f.low, t) : t;
                f.high = repeated.count(name) ? std::max(f.high, t) : t;
                repeated.insert(name);
                if (!medians.count(name))
                    take(run, f);
            } else if (run.aggregate_name == "median") {
                medians.insert(name);
                take(run, f);
            }
        }
    }

private:
    std::set<std::string> medians, repeated;
    static void take(const Run& run, Figures& f)
    {
        f.seconds = run.GetAdjustedRealTime() / 1e3; // the benchmarks report milliseconds
        for (const auto& [key, counter] : run.counters)
            f.counters[key] = counter.value;
    }
};

inline const TableReporter::Figures* find(const TableReporter& reporter, const std::string& name)
{
    const auto found = reporter.figures.find(name);
    return found == reporter.figures.end() ? nullptr : &found->second;
}

inline void printRatio(const TableReporter& reporter, const std::string& ours, const std::string& theirs, const char* what)
{
    const TableReporter::Figures* a = find(reporter, ours);
    const TableReporter::Figures* b = find(reporter, theirs);
    if (a && b && b->seconds > 0)
        std::printf("%-64s %.3f  (%.4g s / %.4g s)\n", what, a->seconds / b->seconds, a->seconds, b->seconds);
}
