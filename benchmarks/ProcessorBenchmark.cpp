// Real-time cost of the plug-in as a host meets it: processBlock on a sung test melody,
// stereo, at 44.1, 48, 96, 192 and 384 kHz in blocks of 32, 64, 128 and 512 samples,
// with the processor in its steady state (the detector's windows filled, the MIDI
// buffer's storage reserved as a host does at activation), once with each path of the
// normalised difference that this processor can run.
//
// Each case reports the most expensive call over the duration of its block (the worst
// real-time ratio: above 1, the host cannot deliver that block in time and the user
// hears a drop-out) and the average share of one core. Calls are timed on the calling
// thread's CPU clock. The melody is played several times over; it lasts a whole number
// of analysis windows, so every pass makes the same calls with the same work. Other
// programs on the machine only ever add time to a call (an interruption, a cache
// emptied), so a call's cost is taken as the least of its passes, and the worst call
// is the largest of those; the average share is the median of the passes' totals.

#include "BenchmarkSummary.h"
#include "NormalisedDifferenceTesting.h"
#include "PindroAudioProcessor.h"
#include "SungLine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace
{
    constexpr double sampleRates[] { 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
    constexpr int blockSizes[] { 32, 64, 128, 512 };

    // About this many seconds of melody per pass, cut to whole multiples of the largest
    // window (16384 samples, at 384 kHz), which every smaller window, hop and block size
    // divides.
    constexpr double secondsPerPass = 2.0;
    constexpr int passLengthMultiple = 16384;
    constexpr int timedPasses = 5;

    std::string processBlockName (NormalisedDifference::Path path, double sampleRate, int blockSize)
    {
        return std::string ("processBlock/") + NormalisedDifference::getName (path) + "/"
             + std::to_string ((int) sampleRate) + "/" + std::to_string (blockSize);
    }

    double threadCpuSeconds() noexcept
    {
       #if defined (CLOCK_THREAD_CPUTIME_ID)
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
       #else
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
       #endif
    }

    struct StereoMelody
    {
        explicit StereoMelody (double sampleRate)
            : numSamples ((int) (sampleRate * secondsPerPass) / passLengthMultiple * passLengthMultiple),
              audio (2, numSamples)
        {
            const auto voice = makeSungSignal (sampleRate, numSamples);

            for (int n = 0; n < numSamples; ++n)
            {
                audio.setSample (0, n, voice[(size_t) n]);
                audio.setSample (1, n, 0.8f * voice[(size_t) n]);
            }
        }

        int numSamples;
        juce::AudioBuffer<float> audio;
    };

    // Plays the whole melody block by block, in place in a copy as a host would, and
    // writes each call's CPU time into callSeconds (when it is not null). Returns the
    // pass's total.
    double playMelody (PindroAudioProcessor& processor, const StereoMelody& input, int blockSize,
                       juce::AudioBuffer<float>& block, juce::MidiBuffer& midi, double* callSeconds)
    {
        double total = 0.0;

        for (int start = 0, call = 0; start < input.numSamples; start += blockSize, ++call)
        {
            const int length = juce::jmin (blockSize, input.numSamples - start);
            block.setSize (2, length, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, input.audio, channel, start, length);

            const double before = threadCpuSeconds();
            processor.processBlock (block, midi);
            const double seconds = threadCpuSeconds() - before;

            total += seconds;

            if (callSeconds != nullptr)
                callSeconds[call] = seconds;
        }

        return total;
    }

    void benchmarkProcessBlock (benchmark::State& state, NormalisedDifference::Path path, double sampleRate, int blockSize)
    {
        NormalisedDifference::setDispatchedPath (path);

        PindroAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        const StereoMelody input (sampleRate);
        const int numCalls = input.numSamples / blockSize;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (2048);

        playMelody (processor, input, blockSize, block, midi, nullptr);

        std::vector<double> leastSeconds ((size_t) numCalls, std::numeric_limits<double>::max());
        std::vector<double> passSeconds ((size_t) numCalls), passTotals;

        for (auto _ : state)
        {
            for (int pass = 0; pass < timedPasses; ++pass)
            {
                passTotals.push_back (playMelody (processor, input, blockSize, block, midi, passSeconds.data()));

                for (size_t call = 0; call < passSeconds.size(); ++call)
                    leastSeconds[call] = std::min (leastSeconds[call], passSeconds[call]);
            }

            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        std::sort (passTotals.begin(), passTotals.end());
        const double blockSeconds = (double) blockSize / sampleRate;
        const double passDuration = (double) input.numSamples / sampleRate;

        state.counters["worst"] = *std::max_element (leastSeconds.begin(), leastSeconds.end()) / blockSeconds;
        state.counters["core%"] = 100.0 * passTotals[passTotals.size() / 2] / passDuration;

        NormalisedDifference::setDispatchedPath (NormalisedDifference::getBestPath());
    }

    void printSummary (const SummaryReporter& reporter)
    {
        std::printf ("\nReal-time processing, stereo: the most expensive processBlock call over its\n"
                     "block's duration, and the average share of one core, with each path of the\n"
                     "normalised difference\n\n%9s %6s", "rate", "block");

        for (auto path : NormalisedDifference::allPaths)
            if (NormalisedDifference::isAvailable (path))
                std::printf (" %19s", NormalisedDifference::getName (path));

        std::printf ("\n");

        for (double rate : sampleRates)
        {
            for (int blockSize : blockSizes)
            {
                std::printf ("%6.0f Hz %6d", rate, blockSize);

                for (auto path : NormalisedDifference::allPaths)
                {
                    if (! NormalisedDifference::isAvailable (path))
                        continue;

                    const auto name = processBlockName (path, rate, blockSize);
                    const double worst = reporter.counter (name, "worst");
                    const double share = reporter.counter (name, "core%");

                    if (worst >= 0.0 && share >= 0.0)
                        std::printf (" %7.3f / %6.2f %%", worst, share);
                    else
                        std::printf (" %19s", "-");
                }

                std::printf ("\n");
            }
        }

        std::printf ("\nThe plug-in dispatches to %s on this processor.\n",
                     NormalisedDifference::getName (NormalisedDifference::getBestPath()));
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    for (auto path : NormalisedDifference::allPaths)
        if (NormalisedDifference::isAvailable (path))
            for (double rate : sampleRates)
                for (int blockSize : blockSizes)
                    benchmark::RegisterBenchmark (processBlockName (path, rate, blockSize).c_str(),
                                                  benchmarkProcessBlock, path, rate, blockSize)
                        ->Unit (benchmark::kMillisecond)
                        ->Iterations (1);

    return runBenchmarksAndSummarise (argc, argv, printSummary);
}
