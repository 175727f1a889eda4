// The pitch analysis at the four window sizes that the common sample rates give: the
// normalised difference function in its straightforward form beside every path this
// processor can run, and the detector's whole analyse() with each of those paths.
// The summary at the end compares them within this one run.

#include "BenchmarkSummary.h"
#include "NormalisedDifferenceTesting.h"
#include "PitchDetector.h"
#include "ReferenceNormalisedDifference.h"
#include "SungSignal.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
    struct WindowCase
    {
        int windowSize;
        double sampleRate;   // a rate at which the detector (sized for 60 Hz) uses this window
    };

    constexpr WindowCase windowCases[] { { 512, 11025.0 }, { 2048, 44100.0 }, { 4096, 96000.0 }, { 8192, 192000.0 } };

    // One window of the sung test signal, taken a second into it.
    std::vector<float> makeWindow (const WindowCase& c)
    {
        const auto signal = makeSungSignal (c.sampleRate, (int) c.sampleRate + c.windowSize);
        return { signal.end() - c.windowSize, signal.end() };
    }

    std::string differenceName (const std::string& form, int windowSize)
    {
        return "normalisedDifference/" + form + "/" + std::to_string (windowSize);
    }

    std::string analyseName (NormalisedDifference::Path path, int windowSize)
    {
        return std::string ("analyse/") + NormalisedDifference::getName (path) + "/" + std::to_string (windowSize);
    }

    void benchmarkStraightforward (benchmark::State& state, WindowCase c)
    {
        const auto window = makeWindow (c);
        std::vector<float> cmnd ((size_t) c.windowSize / 2);

        for (auto _ : state)
        {
            computeNormalisedDifferenceReference (window.data(), c.windowSize / 2, cmnd.data());
            benchmark::DoNotOptimize (cmnd.data());
            benchmark::ClobberMemory();
        }
    }

    void benchmarkPath (benchmark::State& state, NormalisedDifference::Path path, WindowCase c)
    {
        const auto window = makeWindow (c);
        std::vector<float> cmnd ((size_t) c.windowSize / 2);

        for (auto _ : state)
        {
            NormalisedDifference::computeWith (path, window.data(), c.windowSize / 2, cmnd.data());
            benchmark::DoNotOptimize (cmnd.data());
            benchmark::ClobberMemory();
        }
    }

    void benchmarkAnalyse (benchmark::State& state, NormalisedDifference::Path path, WindowCase c)
    {
        NormalisedDifference::setDispatchedPath (path);

        PitchDetector detector;
        detector.prepare (c.sampleRate, 60.0);
        const auto window = makeWindow (c);
        detector.pushSamples (window.data(), (int) window.size(), [] (const PitchEstimate&, int) {});

        for (auto _ : state)
        {
            auto estimate = detector.analyse();
            benchmark::DoNotOptimize (estimate);
        }

        NormalisedDifference::setDispatchedPath (NormalisedDifference::getBestPath());
    }

    void registerBenchmarks()
    {
        for (const auto& c : windowCases)
        {
            benchmark::RegisterBenchmark (differenceName ("straightforward", c.windowSize).c_str(),
                                          benchmarkStraightforward, c)
                ->Unit (benchmark::kMicrosecond);

            for (auto path : NormalisedDifference::allPaths)
                if (NormalisedDifference::isAvailable (path))
                    benchmark::RegisterBenchmark (differenceName (NormalisedDifference::getName (path), c.windowSize).c_str(),
                                                  benchmarkPath, path, c)
                        ->Unit (benchmark::kMicrosecond);

            for (auto path : NormalisedDifference::allPaths)
                if (NormalisedDifference::isAvailable (path))
                    benchmark::RegisterBenchmark (analyseName (path, c.windowSize).c_str(), benchmarkAnalyse, path, c)
                        ->Unit (benchmark::kMicrosecond);
        }
    }

    // One row per window: the straightforward difference function, then each path in
    // microseconds per analysis with its speed-up over the straightforward form.
    template <typename NameOfPath>
    void printTable (const SummaryReporter& reporter, NameOfPath&& nameOf)
    {
        std::printf ("%8s %16s", "window", "straightforward");

        for (auto path : NormalisedDifference::allPaths)
            std::printf (" %18s", NormalisedDifference::getName (path));

        std::printf ("\n");

        for (const auto& c : windowCases)
        {
            const double reference = reporter.seconds (differenceName ("straightforward", c.windowSize));
            std::printf ("%8d %16.1f", c.windowSize, reference * 1.0e6);

            for (auto path : NormalisedDifference::allPaths)
            {
                const double seconds = reporter.seconds (nameOf (path, c.windowSize));

                if (seconds > 0.0 && reference > 0.0)
                    std::printf (" %10.1f (%4.1fx)", seconds * 1.0e6, reference / seconds);
                else
                    std::printf (" %18s", "-");
            }

            std::printf ("\n");
        }
    }

    void printSummary (const SummaryReporter& reporter)
    {
        std::printf ("\nNormalised difference, microseconds per analysis, and the speed-up over the\n"
                     "straightforward form in this run:\n\n");

        printTable (reporter, [] (NormalisedDifference::Path path, int windowSize)
        {
            return differenceName (NormalisedDifference::getName (path), windowSize);
        });

        std::printf ("\nWhole analyse() (unrolling, level, difference function, search) with each path,\n"
                     "against the straightforward difference function alone: the speed-up of the whole\n"
                     "analysis over its straightforward form is at least this:\n\n");

        printTable (reporter, analyseName);

        std::printf ("\nShare of one core that analysing in real time costs, with each path:\n\n%8s %9s", "window", "rate");

        for (auto path : NormalisedDifference::allPaths)
            std::printf (" %9s", NormalisedDifference::getName (path));

        std::printf ("\n");

        for (const auto& c : windowCases)
        {
            const double analysesPerSecond = c.sampleRate / (double) (c.windowSize / 4);
            std::printf ("%8d %6.0f Hz", c.windowSize, c.sampleRate);

            for (auto path : NormalisedDifference::allPaths)
            {
                const double seconds = reporter.seconds (analyseName (path, c.windowSize));

                if (seconds > 0.0)
                    std::printf (" %7.2f %%", 100.0 * seconds * analysesPerSecond);
                else
                    std::printf (" %9s", "-");
            }

            std::printf ("\n");
        }

        std::printf ("\nThe detector dispatches to %s on this processor.\n",
                     NormalisedDifference::getName (NormalisedDifference::getBestPath()));
    }
}

int main (int argc, char** argv)
{
    registerBenchmarks();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printSummary (reporter);
    benchmark::Shutdown();
    return 0;
}
