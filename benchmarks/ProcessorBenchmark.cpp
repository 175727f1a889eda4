// Real-time cost of the plug-in: processBlock on one second of stereo audio (a sung
// test melody, blocks of 512 samples) at 44.1, 48, 96 and 192 kHz, with the
// processor in its steady state (the detector's window filled, the MIDI buffer's
// storage reserved as a host does at activation), once with each path of the
// normalised difference that this processor can run. The summary at the end gives
// the share of one core that processing in real time costs.

#include "BenchmarkSummary.h"
#include "NormalisedDifferenceTesting.h"
#include "PindroAudioProcessor.h"
#include "SungSignal.h"

#include <cstdio>
#include <string>

namespace
{
    constexpr double sampleRates[] { 44100.0, 48000.0, 96000.0, 192000.0 };
    constexpr int blockSize = 512;

    std::string processBlockName (NormalisedDifference::Path path, double sampleRate)
    {
        return std::string ("processBlock/") + NormalisedDifference::getName (path) + "/" + std::to_string ((int) sampleRate);
    }

    struct StereoSecond
    {
        explicit StereoSecond (double sampleRate)
            : numSamples ((int) sampleRate), audio (2, numSamples)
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

    // Processes the whole second block by block, in place in a copy as a host would.
    void processSecond (PindroAudioProcessor& processor, const StereoSecond& input,
                        juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
    {
        for (int start = 0; start < input.numSamples; start += blockSize)
        {
            const int length = juce::jmin (blockSize, input.numSamples - start);
            block.setSize (2, length, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, input.audio, channel, start, length);

            processor.processBlock (block, midi);
        }
    }

    void benchmarkProcessBlock (benchmark::State& state, NormalisedDifference::Path path, double sampleRate)
    {
        NormalisedDifference::setDispatchedPath (path);

        PindroAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        const StereoSecond input (sampleRate);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (2048);

        processSecond (processor, input, block, midi);

        for (auto _ : state)
        {
            processSecond (processor, input, block, midi);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        NormalisedDifference::setDispatchedPath (NormalisedDifference::getBestPath());
    }

    void printSummary (const SummaryReporter& reporter)
    {
        std::printf ("\nReal-time processing, stereo, blocks of %d samples: share of one core\n"
                     "(processing time per second of audio) with each path of the normalised difference\n\n%10s",
                     blockSize, "");

        for (auto path : NormalisedDifference::allPaths)
            if (NormalisedDifference::isAvailable (path))
                std::printf (" %9s", NormalisedDifference::getName (path));

        std::printf ("\n");

        for (double rate : sampleRates)
        {
            std::printf ("%7.0f Hz", rate);

            for (auto path : NormalisedDifference::allPaths)
            {
                if (! NormalisedDifference::isAvailable (path))
                    continue;

                const double seconds = reporter.seconds (processBlockName (path, rate));

                if (seconds > 0.0)
                    std::printf (" %7.2f %%", 100.0 * seconds);
                else
                    std::printf (" %9s", "-");
            }

            std::printf ("\n");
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
                benchmark::RegisterBenchmark (processBlockName (path, rate).c_str(), benchmarkProcessBlock, path, rate)
                    ->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printSummary (reporter);
    benchmark::Shutdown();
    return 0;
}
