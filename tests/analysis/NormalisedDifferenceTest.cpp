#include "NormalisedDifferenceTesting.h"
#include "PitchDetector.h"
#include "ReferenceNormalisedDifference.h"
#include "Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Every path of the fast normalised difference must give exactly the bits of the
// straightforward double loop: the notes a user gets must not depend on the
// processor that runs the plug-in. The estimate is a function of these values and
// the window's level alone, so equal bits here mean equal estimates.

namespace
{
    using NormalisedDifference::Path;

    std::vector<Path> availablePaths()
    {
        std::vector<Path> paths;

        for (auto path : NormalisedDifference::allPaths)
            if (NormalisedDifference::isAvailable (path))
                paths.push_back (path);

        return paths;
    }

    template <typename Value>
    auto bitsOf (Value value)
    {
        std::conditional_t<sizeof (Value) == 8, std::uint64_t, std::uint32_t> bits;
        static_assert (sizeof (bits) == sizeof (value));
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    template <typename Value>
    std::string describeFirstDifference (const std::vector<Value>& actual, const std::vector<Value>& expected)
    {
        for (size_t lag = 0; lag < expected.size(); ++lag)
        {
            if (bitsOf (actual[lag]) != bitsOf (expected[lag]))
            {
                std::ostringstream description;
                description << std::setprecision (std::numeric_limits<Value>::max_digits10)
                            << "lag " << lag << ": " << actual[lag] << " instead of " << expected[lag];
                return description.str();
            }
        }

        return {};
    }

    // The sums d(tau) before the normalisation, written from their definition. The
    // float results of the normalisation hide most slips in double precision (a sum
    // one unit in the last place off rarely changes its float quotient), so the sums
    // are compared as well: a fused multiply-add or any other change of order shows there.
    std::vector<double> straightforwardSums (const float* window, int numLags)
    {
        std::vector<double> sums ((size_t) numLags, 0.0);

        for (int tau = 1; tau < numLags; ++tau)
            for (int j = 0; j < numLags; ++j)
            {
                const double difference = (double) window[j] - (double) window[j + tau];
                sums[(size_t) tau] += difference * difference;
            }

        return sums;
    }

    // Compares the path (or, without one, the dispatching compute()) with the
    // reference on window[0 ... 2 numLags - 2]. The samples are copied into a buffer of
    // exactly that length, so that a sanitizer build catches any read beyond it.
    // Returns a description of the first difference, or an empty string.
    std::string compareWithReference (const std::vector<float>& window, int numLags, const Path* path)
    {
        const std::vector<float> readable (window.begin(), window.begin() + (2 * numLags - 1));

        std::vector<float> expected ((size_t) numLags);
        computeNormalisedDifferenceReference (readable.data(), numLags, expected.data());

        std::vector<float> actual ((size_t) numLags, std::numeric_limits<float>::quiet_NaN());

        if (path == nullptr)
        {
            NormalisedDifference::compute (readable.data(), numLags, actual.data());
            return describeFirstDifference (actual, expected);
        }

        NormalisedDifference::computeWith (*path, readable.data(), numLags, actual.data());

        std::vector<double> sums ((size_t) numLags, std::numeric_limits<double>::quiet_NaN());
        NormalisedDifference::computeDifferenceWith (*path, readable.data(), numLags, sums.data());

        const auto difference = describeFirstDifference (actual, expected);
        const auto sumDifference = describeFirstDifference (sums, straightforwardSums (readable.data(), numLags));
        return difference.empty() && sumDifference.empty() ? std::string()
                                                           : "normalised: " + difference + "; sums: " + sumDifference;
    }

    void expectSameBitsOnEveryPath (const std::vector<float>& window, int numLags)
    {
        for (auto path : availablePaths())
            EXPECT_EQ (compareWithReference (window, numLags, &path), "")
                << NormalisedDifference::getName (path) << " path, " << numLags << " lags";

        EXPECT_EQ (compareWithReference (window, numLags, nullptr), "") << "dispatched path, " << numLags << " lags";
    }

    // Finite floats of every exponent and sign, from uniformly random bit patterns:
    // tiny and huge values side by side make the double subtractions and sums round,
    // so any change in the order of operations shows.
    std::vector<float> makeRandomFloats (int numSamples, std::uint32_t seed)
    {
        std::mt19937 generator (seed);
        std::vector<float> samples ((size_t) numSamples);

        for (auto& sample : samples)
        {
            do
            {
                const auto bits = (std::uint32_t) generator();
                std::memcpy (&sample, &bits, sizeof (sample));
            }
            while (! std::isfinite (sample));
        }

        return samples;
    }

    std::vector<float> makeSquare (double frequency, double sampleRate, int numSamples)
    {
        auto samples = makeSine (frequency, sampleRate, numSamples);

        for (auto& sample : samples)
            sample = sample >= 0.0f ? 1.0f : -1.0f;

        return samples;
    }

    // A tone with its first ten harmonics at 1 / k.
    std::vector<float> makeHarmonicTone (double fundamental, double sampleRate, int numSamples)
    {
        auto tone = makeSilence (numSamples);

        for (int k = 1; k <= 10 && fundamental * k < sampleRate / 2; ++k)
            tone = mixSignals (tone, makeSine (fundamental * k, sampleRate, numSamples, 0.3f / (float) k, 0.7 * k));

        return tone;
    }

    std::vector<float> scaled (std::vector<float> samples, float factor)
    {
        for (auto& sample : samples)
            sample *= factor;

        return samples;
    }

    struct SignalCase
    {
        std::string name;
        std::vector<float> (*make) (int windowSize, double sampleRate);
    };

    const SignalCase signalCases[] {
        { "sine 45 Hz",         [] (int w, double rate) { return makeSine (45.0, rate, w, 0.5f); } },
        { "sine 440 Hz",        [] (int w, double rate) { return makeSine (440.0, rate, w, 0.5f); } },
        { "sine 3 kHz",         [] (int w, double rate) { return makeSine (3000.0, rate, w, 0.8f, 0.3); } },
        { "sine near Nyquist",  [] (int w, double rate) { return makeSine (0.47 * rate, rate, w, 0.9f); } },
        { "harmonic tone",      [] (int w, double rate) { return makeHarmonicTone (196.0, rate, w); } },
        { "noise",              [] (int w, double)      { return makeNoise (w, 0.5f, 99u); } },
        { "silence",            [] (int w, double)      { return makeSilence (w); } },
        { "constant",           [] (int w, double)      { return makeConstant (w, 0.25f); } },
        { "denormal sine",      [] (int w, double rate) { return scaled (makeSine (440.0, rate, w), 1.0e-39f); } },
        { "denormal noise",     [] (int w, double)      { return scaled (makeNoise (w, 1.0f, 5u), 3.0e-41f); } },
        { "full-scale square",  [] (int w, double rate) { return makeSquare (441.0, rate, w); } },
        { "random floats",      [] (int w, double)      { return makeRandomFloats (w, 2024u); } },
    };

    // The detector's window for each sample rate it meets, from 11025 Hz to 192 kHz.
    struct WindowCase
    {
        int windowSize;
        double sampleRate;
    };

    constexpr WindowCase windowCases[] { { 512, 11025.0 }, { 1024, 22050.0 }, { 2048, 44100.0 },
                                         { 4096, 96000.0 }, { 8192, 192000.0 } };
}

//==============================================================================
// The equality tests below cover only the paths reported available: the wide ones
// must be reported wherever the processor has them, or they would go untested.
TEST (NormalisedDifferencePaths, PathsTheProcessorSupportsAreAvailable)
{
    EXPECT_TRUE (NormalisedDifference::isAvailable (Path::scalar));
    EXPECT_TRUE (NormalisedDifference::isAvailable (NormalisedDifference::getBestPath()));

   #if defined (__x86_64__) || defined (_M_X64)
    EXPECT_TRUE (NormalisedDifference::isAvailable (Path::sse2));
   #endif

   #if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
    EXPECT_EQ (NormalisedDifference::isAvailable (Path::avx2), __builtin_cpu_supports ("avx2") != 0);
    EXPECT_EQ (NormalisedDifference::isAvailable (Path::avx512), __builtin_cpu_supports ("avx512f") != 0);
   #endif
}

TEST (NormalisedDifferencePaths, EveryPathMatchesTheReferenceOnEveryWindowSize)
{
    for (const auto& w : windowCases)
    {
        for (const auto& signal : signalCases)
        {
            SCOPED_TRACE (signal.name + ", window " + std::to_string (w.windowSize));
            expectSameBitsOnEveryPath (signal.make (w.windowSize, w.sampleRate), w.windowSize / 2);
        }
    }
}

// Lag counts that leave partly filled vector registers, register blocks, passes of
// lags and chunks of samples, and the smallest counts where the wide kernels have
// fewer samples than lanes.
TEST (NormalisedDifferencePaths, EveryPathMatchesTheReferenceForAnyNumberOfLags)
{
    std::vector<int> lagCounts;

    for (int numLags = 1; numLags <= 140; ++numLags)
        lagCounts.push_back (numLags);

    for (int numLags : { 191, 192, 193, 255, 256, 257, 300, 383, 385, 1000, 1023, 1025 })
        lagCounts.push_back (numLags);

    const auto noise = makeNoise (2 * 1025, 0.5f, 17u);
    const auto randomFloats = makeRandomFloats (2 * 1025, 4242u);

    for (int numLags : lagCounts)
    {
        SCOPED_TRACE (std::to_string (numLags) + " lags");
        expectSameBitsOnEveryPath (noise, numLags);
        expectSameBitsOnEveryPath (randomFloats, numLags);
    }
}

// processBlock runs with denormals flushed to zero (and denormal inputs read as
// zero); every path must still agree with the reference under that mode.
TEST (NormalisedDifferencePaths, EveryPathMatchesTheReferenceWithDenormalsFlushed)
{
    const juce::ScopedNoDenormals noDenormals;

    for (const auto& signal : signalCases)
    {
        SCOPED_TRACE (signal.name);
        expectSameBitsOnEveryPath (signal.make (2048, 44100.0), 1024);
    }
}

namespace
{
    // One analysis of the detector, all its fields to the bit.
    struct DetectorAnalysis
    {
        bool voiced;
        std::uint64_t frequencyBits, clarityBits;
        std::uint32_t levelBits;
        std::vector<float> cmnd;

        bool operator== (const DetectorAnalysis& other) const
        {
            return voiced == other.voiced && frequencyBits == other.frequencyBits
                && clarityBits == other.clarityBits && levelBits == other.levelBits && cmnd == other.cmnd;
        }
    };

    // Prepares a detector on one path and pushes the signal in blocks of blockSize;
    // before the block that starts at sample switchAt, the dispatched path becomes
    // switchTo. The best path is dispatched again afterwards.
    std::vector<DetectorAnalysis> analyseWith (Path path, double sampleRate, const std::vector<float>& signal,
                                               int blockSize, Path switchTo, int switchAt)
    {
        NormalisedDifference::setDispatchedPath (path);
        PitchDetector detector;
        detector.prepare (sampleRate, 60.0);
        std::vector<DetectorAnalysis> analyses;

        for (int start = 0; start < (int) signal.size(); start += blockSize)
        {
            if (start == switchAt)
                NormalisedDifference::setDispatchedPath (switchTo);

            detector.pushSamples (signal.data() + start, std::min (blockSize, (int) signal.size() - start),
                                  [&] (const PitchEstimate& estimate, int)
            {
                analyses.push_back ({ estimate.voiced, bitsOf (estimate.frequency), bitsOf (estimate.clarity),
                                      bitsOf (estimate.level), detector.getNormalisedDifference() });
            });
        }

        NormalisedDifference::setDispatchedPath (NormalisedDifference::getBestPath());
        return analyses;
    }

    std::vector<DetectorAnalysis> analyseWith (Path path, double sampleRate, const std::vector<float>& signal)
    {
        return analyseWith (path, sampleRate, signal, (int) signal.size(), path, -1);
    }
}

// The detector's estimates, all fields to the bit, must not depend on the path it
// dispatches to.
TEST (NormalisedDifferencePaths, DetectorGivesTheSameEstimatesOnEveryPath)
{
    for (double sampleRate : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string (sampleRate) + " Hz");
        const int length = (int) sampleRate / 8;
        const auto signal = mixSignals (makeHarmonicTone (233.0, sampleRate, length), makeNoise (length, 0.02f, 8u));

        const auto expected = analyseWith (Path::scalar, sampleRate, signal);
        ASSERT_GE (expected.size(), 3u);
        EXPECT_TRUE (expected.back().voiced);

        for (auto path : availablePaths())
        {
            EXPECT_TRUE (analyseWith (path, sampleRate, signal) == expected) << NormalisedDifference::getName (path);
            EXPECT_EQ (NormalisedDifference::getDispatchedPath(), NormalisedDifference::getBestPath());
        }
    }
}

// The paths form blocks of lags of different widths, each starting its sums at its own
// first arrival time, so sums begun on one path cannot be carried on by another. A
// switch of the dispatched path while a detector runs must leave its estimates as they
// were, whichever two paths, wherever in the hop and in the window the switch falls.
TEST (NormalisedDifferencePaths, SwitchingThePathMidStreamChangesNoEstimate)
{
    const double sampleRate = 44100.0;
    const int length = 2048 + 8 * 512;
    const auto signal = mixSignals (makeSine (220.0, sampleRate, length, 0.5f), makeNoise (length, 0.01f, 3u));
    const int blockSize = 50;

    for (auto from : availablePaths())
    {
        const auto expected = analyseWith (from, sampleRate, signal);
        ASSERT_EQ (expected.size(), 9u);

        for (auto to : availablePaths())
        {
            if (to == from)
                continue;

            // Samples 2150 and 3050 fall in hops whose first lags are still being added;
            // 600 comes while the ring fills.
            for (int switchAt : { 600, 2150, 3050 })
            {
                SCOPED_TRACE (testing::Message() << NormalisedDifference::getName (from) << " to "
                                                 << NormalisedDifference::getName (to) << " at sample " << switchAt);
                EXPECT_TRUE (analyseWith (from, sampleRate, signal, blockSize, to, switchAt) == expected);
            }
        }
    }
}

TEST (NormalisedDifferencePaths, NewestSampleOfTheWindowDoesNotEnter)
{
    // The newest sample of the window enters only the level: changing it, even to
    // NaN, must leave every value as it is.
    auto window = makeNoise (2048, 0.5f, 31u);
    std::vector<float> expected (1024);
    computeNormalisedDifferenceReference (window.data(), 1024, expected.data());

    window.back() = std::numeric_limits<float>::quiet_NaN();

    for (auto path : availablePaths())
    {
        std::vector<float> actual (1024);
        NormalisedDifference::computeWith (path, window.data(), 1024, actual.data());
        EXPECT_EQ (describeFirstDifference (actual, expected), "") << NormalisedDifference::getName (path);
    }
}

TEST (NormalisedDifferencePaths, NoLagsWritesNothing)
{
    const float window[1] { 0.5f };

    for (auto path : availablePaths())
    {
        float cmnd[1] { -2.0f };
        NormalisedDifference::computeWith (path, window, 0, cmnd);
        EXPECT_EQ (cmnd[0], -2.0f) << NormalisedDifference::getName (path);
    }
}

// Windows of 2N samples that start every N / 2 samples, their sums formed the way the
// detector forms them: the terms whose earlier sample lies in the stretch of N / 2
// samples at which a window starts go, computed once, to that window and to the one
// that started a stretch before. The times are added in runs of any length, oldest
// stretch first within a run. Every window's sums must equal the plain loop's to the
// bit on every path, whether the runs are single samples, cut across stretches or
// longer than a window, and for the small lag counts where no register block is
// ever complete.
TEST (NormalisedDifferencePaths, OverlappingWindowsAddedInRunsOfAnyLengthMatchTheReference)
{
    struct Case { int numLags; std::vector<int> runLengths; };

    const Case cases[] {
        { 4, { 1 } }, { 4, { 3 } }, { 16, { 1, 2, 5 } }, { 64, { 1 } }, { 64, { 31, 33 } },
        { 130, { 7 } }, { 130, { 64, 65, 66, 1000 } }, { 1024, { 32 } }, { 1024, { 511, 1, 512 } },
    };

    for (const auto& c : cases)
    {
        // The last window takes the second half of its terms from the stretch of one
        // more window, begun but not compared.
        const int n = c.numLags, hop = n / 2;
        const int numWindows = 7, numStretches = numWindows + 1;
        const int numSamples = (numStretches + 2) * hop;
        const auto signal = makeRandomFloats (numSamples, (std::uint32_t) (n + c.runLengths.front()));

        // Newest first, with the samples older than the first that the kernels may read.
        std::vector<double> newestFirst ((size_t) (numSamples + NormalisedDifference::maxReadBeyondOldest), 0.0);

        for (int i = 0; i < numSamples; ++i)
            newestFirst[(size_t) (numSamples - 1 - i)] = (double) signal[(size_t) i];

        const auto stretchAt = [&] (int window) { return newestFirst.data() + (numSamples - 1 - window * hop); };

        for (auto path : availablePaths())
        {
            SCOPED_TRACE (testing::Message() << NormalisedDifference::getName (path) << " path, " << n
                                             << " lags, runs of " << testing::PrintToString (c.runLengths));

            std::vector<std::vector<double>> sums ((size_t) numStretches,
                                                   std::vector<double> ((size_t) NormalisedDifference::sumsLength (n),
                                                                        std::numeric_limits<double>::quiet_NaN()));
            size_t run = 0;

            for (int time = 0; time < numSamples; time += c.runLengths[run++ % c.runLengths.size()])
            {
                const int end = std::min (numSamples, time + c.runLengths[run % c.runLengths.size()]);

                for (int window = 0; window < numStretches; ++window)
                    NormalisedDifference::addTermsWith (path, stretchAt (window), hop, n, time - window * hop,
                                                        end - window * hop, sums[(size_t) window].data(),
                                                        window > 0 ? sums[(size_t) window - 1].data() : nullptr);
            }

            for (int window = 0; window < numWindows; ++window)
            {
                std::vector<double> d (sums[(size_t) window].begin(), sums[(size_t) window].begin() + n);
                d[0] = 0.0;
                EXPECT_EQ (describeFirstDifference (d, computeDifferenceSumsReference (signal.data() + window * hop, n)), "")
                    << "window " << window;
            }
        }
    }
}
