// The pitch analysis at the window sizes that the common sample rates give: the
// normalised difference function in its straightforward form beside every path this
// processor can run; the detector's analyse() of a whole window at once (as between
// hops) with each path; and the detector as it runs, its work spread over the samples
// of each hop, with each path. The summary at the end compares them within this one run.

#include "BenchmarkSummary.h"
#include "NormalisedDifferenceTesting.h"
#include "PitchDetector.h"
#include "ReferenceNormalisedDifference.h"
#include "SungLine.h"

#include <algorithm>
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

    constexpr WindowCase windowCases[] { { 512, 11025.0 }, { 2048, 44100.0 }, { 4096, 96000.0 },
                                         { 8192, 192000.0 }, { 16384, 384000.0 } };

    // The sung test signal from a second into it: one window, or as much as a case needs.
    std::vector<float> makeSignal (const WindowCase& c, int numSamples)
    {
        const auto signal = makeSungSignal (c.sampleRate, (int) c.sampleRate + numSamples);
        return { signal.end() - numSamples, signal.end() };
    }

    std::string differenceName (const std::string& form, int windowSize)
    {
        return "normalisedDifference/" + form + "/" + std::to_string (windowSize);
    }

    std::string analyseName (NormalisedDifference::Path path, int windowSize)
    {
        return std::string ("analyse/") + NormalisedDifference::getName (path) + "/" + std::to_string (windowSize);
    }

    std::string spreadName (NormalisedDifference::Path path, int windowSize)
    {
        return std::string ("spread/") + NormalisedDifference::getName (path) + "/" + std::to_string (windowSize);
    }

    void benchmarkStraightforward (benchmark::State& state, WindowCase c)
    {
        const auto window = makeSignal (c, c.windowSize);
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
        const auto window = makeSignal (c, c.windowSize);
        std::vector<float> cmnd ((size_t) c.windowSize / 2);

        for (auto _ : state)
        {
            NormalisedDifference::computeWith (path, window.data(), c.windowSize / 2, cmnd.data());
            benchmark::DoNotOptimize (cmnd.data());
            benchmark::ClobberMemory();
        }
    }

    // One sample past a hop, so that analyse() computes the whole window itself.
    void benchmarkAnalyse (benchmark::State& state, NormalisedDifference::Path path, WindowCase c)
    {
        NormalisedDifference::setDispatchedPath (path);

        PitchDetector detector;
        detector.prepare (c.sampleRate, 60.0);
        const auto signal = makeSignal (c, c.windowSize + 1);
        detector.pushSamples (signal.data(), (int) signal.size(), [] (const PitchEstimate&, int) {});

        for (auto _ : state)
        {
            auto estimate = detector.analyse();
            benchmark::DoNotOptimize (estimate);
        }

        NormalisedDifference::setDispatchedPath (NormalisedDifference::getBestPath());
    }

    // One hop of samples at a time, in blocks of 64, ending with the hop's analysis:
    // what each analysis costs as the detector runs.
    void benchmarkSpread (benchmark::State& state, NormalisedDifference::Path path, WindowCase c)
    {
        NormalisedDifference::setDispatchedPath (path);

        PitchDetector detector;
        detector.prepare (c.sampleRate, 60.0);
        const int hopSize = detector.getHopSize();
        const int numHops = 64;
        const auto signal = makeSignal (c, c.windowSize + numHops * hopSize);
        detector.pushSamples (signal.data(), c.windowSize, [] (const PitchEstimate&, int) {});

        constexpr int blockSize = 64;
        int hop = 0;
        int analyses = 0;

        for (auto _ : state)
        {
            const float* samples = signal.data() + c.windowSize + hop * hopSize;

            for (int start = 0; start < hopSize; start += blockSize)
                detector.pushSamples (samples + start, std::min (blockSize, hopSize - start),
                                      [&analyses] (const PitchEstimate&, int) { ++analyses; });

            hop = (hop + 1) % numHops;
        }

        benchmark::DoNotOptimize (analyses);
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

            for (auto path : NormalisedDifference::allPaths)
                if (NormalisedDifference::isAvailable (path))
                    benchmark::RegisterBenchmark (spreadName (path, c.windowSize).c_str(), benchmarkSpread, path, c)
                        ->Unit (benchmark::kMicrosecond);
        }
    }

    // One row per window: the straightforward difference function, then each path in
    // microseconds per analysis with its speed-up over the straightforward form. Forms
    // that did not run (not available, or left out by a filter) show as "-".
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
            std::printf ("%8d", c.windowSize);

            if (reference > 0.0)
                std::printf (" %16.1f", reference * 1.0e6);
            else
                std::printf (" %16s", "-");

            for (auto path : NormalisedDifference::allPaths)
            {
                const double seconds = reporter.seconds (nameOf (path, c.windowSize));

                if (seconds > 0.0 && reference > 0.0)
                    std::printf (" %10.1f (%4.1fx)", seconds * 1.0e6, reference / seconds);
                else if (seconds > 0.0)
                    std::printf (" %18.1f", seconds * 1.0e6);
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

        std::printf ("\nWhole analyse() of a window at once (level, difference function, normalisation,\n"
                     "search) with each path, against the straightforward difference function alone:\n\n");

        printTable (reporter, analyseName);

        std::printf ("\nThe detector as it runs, per analysis: a hop of samples in blocks of 64, each\n"
                     "block adding the terms it completes, and the hop's analysis:\n\n");

        printTable (reporter, spreadName);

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
                const double seconds = reporter.seconds (spreadName (path, c.windowSize));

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
    return runBenchmarksAndSummarise (argc, argv, printSummary);
}
