#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

/*  A console reporter that also keeps every benchmark's real time per iteration, in
    seconds, and its counters, by the name it was registered with, so that a summary can
    compare benchmarks of the same run. With --benchmark_repetitions it keeps the median.
*/
class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;

            const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

            if (run.run_type == Run::RT_Iteration || isMedian)
            {
                const auto& name = run.run_name.function_name;
                secondsByName[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);

                for (const auto& [key, counter] : run.counters)
                    countersByName[name][key] = counter.value;
            }
        }
    }

    /** Seconds per iteration of the named benchmark, or a negative value when it did not run. */
    double seconds (const std::string& name) const
    {
        const auto found = secondsByName.find (name);
        return found != secondsByName.end() ? found->second : -1.0;
    }

    /** The named benchmark's counter, or a negative value when it did not run or has no such counter. */
    double counter (const std::string& name, const std::string& key) const
    {
        const auto found = countersByName.find (name);

        if (found == countersByName.end())
            return -1.0;

        const auto value = found->second.find (key);
        return value != found->second.end() ? value->second : -1.0;
    }

private:
    std::map<std::string, double> secondsByName;
    std::map<std::string, std::map<std::string, double>> countersByName;
};

/** Runs the registered benchmarks with a SummaryReporter, then hands the reporter to
    summarise, which prints the figures that compare them. The return value is main's. */
template <typename Summarise>
int runBenchmarksAndSummarise (int argc, char** argv, Summarise&& summarise)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    summarise (reporter);
    benchmark::Shutdown();
    return 0;
}
