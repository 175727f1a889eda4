#include "PitchDetector.h"
#include "NormalisedDifferenceTesting.h"
#include "ExactlyEqual.h"
#include "ReferenceNormalisedDifference.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{
    struct Analysis
    {
        int block = 0;             // index of the pushSamples call that produced it
        int sampleOffset = 0;      // as handed to the callback
        long long newestSample = 0; // index of the sample just pushed, counted over the whole signal
        PitchEstimate estimate;
        std::vector<float> cmnd;   // the detector's normalised difference right after the analysis
    };

    // Pushes the signal in blocks of blockSize samples and records every callback.
    std::vector<Analysis> pushInBlocks (PitchDetector& detector, const std::vector<float>& signal, int blockSize)
    {
        std::vector<Analysis> analyses;
        int block = 0;

        for (size_t start = 0; start < signal.size(); start += (size_t) blockSize, ++block)
        {
            const int length = (int) std::min ((size_t) blockSize, signal.size() - start);

            detector.pushSamples (signal.data() + start, length, [&] (const PitchEstimate& estimate, int sampleOffset)
            {
                analyses.push_back ({ block, sampleOffset, (long long) start + sampleOffset, estimate,
                                      detector.getNormalisedDifference() });
            });
        }

        return analyses;
    }

    std::vector<Analysis> pushAll (PitchDetector& detector, const std::vector<float>& signal)
    {
        return pushInBlocks (detector, signal, std::max (1, (int) signal.size()));
    }

    std::vector<float> referenceCmnd (const float* window, int windowSize)
    {
        std::vector<float> cmnd ((size_t) windowSize / 2);
        computeNormalisedDifferenceReference (window, windowSize / 2, cmnd.data());
        return cmnd;
    }

    std::vector<float> referenceCmnd (const std::vector<float>& window)
    {
        return referenceCmnd (window.data(), (int) window.size());
    }

    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    // Index of the first element whose bits differ, or -1 when both arrays are identical.
    int firstBitDifference (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        if (actual.size() != expected.size())
            return 0;

        for (size_t i = 0; i < actual.size(); ++i)
            if (bitsOf (actual[i]) != bitsOf (expected[i]))
                return (int) i;

        return -1;
    }

    double centsBetween (double frequency, double reference)
    {
        return 1200.0 * std::log2 (frequency / reference);
    }

    // A voiced estimate must stay within sampleRate / (N - 1.5) ... sampleRate / 1.5.
    void expectWithinDetectableRange (const PitchEstimate& estimate, double sampleRate, int windowSize)
    {
        const int n = windowSize / 2;
        EXPECT_TRUE (std::isfinite (estimate.frequency)) << estimate.frequency;
        EXPECT_GE (estimate.frequency, sampleRate / ((double) n - 1.5));
        EXPECT_LE (estimate.frequency, sampleRate / 1.5);
    }

    // The refined lag that a plain parabola through cmnd[tau - 1 ... tau + 1] would give.
    double unguardedRefinedLag (const std::vector<float>& cmnd, int tau)
    {
        const float s0 = cmnd[(size_t) tau - 1], s1 = cmnd[(size_t) tau], s2 = cmnd[(size_t) tau + 1];
        const double den = (double) (((s1 + s1) - s2) - s0);

        if (std::abs (den) <= 1e-9)
            return (double) tau;

        return (double) tau + (((double) s2 - (double) s0) * 0.5) / den;
    }

    // Moves window[index] between from and to, by bisection over the floats, until the
    // reference normalised difference at lag is as close to target as the float grid
    // allows. The value must change monotonically over the interval. Returns the value
    // reached at lag.
    float steerNormalisedDifference (std::vector<float>& window, int index, int lag, float target,
                                     float from, float to)
    {
        const auto valueAt = [&] (float x)
        {
            window[(size_t) index] = x;
            return referenceCmnd (window)[(size_t) lag];
        };

        const bool rising = valueAt (to) > valueAt (from);
        float below = rising ? from : to;   // valueAt (below) <= target <= valueAt (above), as far as possible
        float above = rising ? to : from;

        for (int step = 0; step < 200; ++step)
        {
            const float middle = below + (above - below) * 0.5f;

            if (exactlyEqual (middle, below) || exactlyEqual (middle, above))
                break;

            const float value = valueAt (middle);

            if (exactlyEqual (value, target))
                return value;

            (value < target ? below : above) = middle;
        }

        const float valueBelow = valueAt (below);
        const float valueAbove = valueAt (above);

        if (std::abs ((double) valueAbove - (double) target) <= std::abs ((double) valueBelow - (double) target))
            return valueAbove;

        return valueAt (below);
    }

    int firstLagBelowThreshold (const std::vector<float>& cmnd)
    {
        const int n = (int) cmnd.size();

        for (int t = 2; t <= n - 2; ++t)
            if ((double) cmnd[(size_t) t] < 0.15)
                return t;

        return -1;
    }
}

//==============================================================================
TEST (PitchDetectorSizing, NextPowerOfTwo)
{
    const std::pair<int, int> cases[] {
        { std::numeric_limits<int>::min(), 1 }, { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 4, 4 },
        { 5, 8 }, { 1023, 1024 }, { 1024, 1024 }, { 1025, 2048 }, { 1470, 2048 }, { 6400, 8192 },
        { (1 << 29) + 1, 1 << 30 }, { 1 << 30, 1 << 30 }
    };

    for (const auto& [n, expected] : cases)
        EXPECT_EQ (PitchDetector::nextPowerOfTwo (n), expected) << "n = " << n;
}

TEST (PitchDetectorSizing, ConstructedDetectorHoldsTheSizesFor44100HzButIsNotPrepared)
{
    PitchDetector detector;

    EXPECT_EQ (detector.getWindowSize(), 2048);
    EXPECT_EQ (detector.getHopSize(), 512);
    EXPECT_EQ (detector.getSampleRate(), 44100.0);
    EXPECT_FALSE (detector.isPrepared());
    EXPECT_TRUE (detector.getNormalisedDifference().empty());
}

TEST (PitchDetectorSizing, WindowAndHopFollowTheSampleRate)
{
    struct Case { double sampleRate; double minFrequency; int windowSize; int hopSize; };

    const Case cases[] {
        { 8000.0, 60.0, 512, 128 },     { 11025.0, 60.0, 512, 128 },   { 16000.0, 60.0, 1024, 256 },
        { 22050.0, 60.0, 1024, 256 },   { 32000.0, 60.0, 2048, 512 },  { 44100.0, 60.0, 2048, 512 },
        { 48000.0, 60.0, 2048, 512 },   { 88200.0, 60.0, 4096, 1024 }, { 96000.0, 60.0, 4096, 1024 },
        { 176400.0, 60.0, 8192, 2048 }, { 192000.0, 60.0, 8192, 2048 },
        // twice the period is itself a power of two: 1024 samples per period, window 2048
        { 61440.0, 60.0, 2048, 512 },
        // one more sample per period doubles the window
        { 61500.0, 60.0, 4096, 1024 },
        // the smallest usable ratio, just above 2: N = 4
        { 8.0, 3.0, 8, 2 },
        { 44100.0, 45.0, 2048, 512 },
    };

    PitchDetector detector;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz / " << c.minFrequency << " Hz");
        detector.prepare (c.sampleRate, c.minFrequency);

        EXPECT_TRUE (detector.isPrepared());
        EXPECT_EQ (detector.getWindowSize(), c.windowSize);
        EXPECT_EQ (detector.getHopSize(), c.hopSize);
        EXPECT_EQ (detector.getSampleRate(), c.sampleRate);
        EXPECT_EQ (detector.getNormalisedDifference(), std::vector<float> ((size_t) c.windowSize / 2, 1.0f));
    }
}

//==============================================================================
TEST (PitchDetectorSignals, SilenceGivesOneUnvoicedAnalysisAtTheSampleThatFillsTheWindow)
{
    PitchDetector detector;
    detector.prepare (44100.0, 60.0);

    EXPECT_TRUE (pushAll (detector, makeSilence (2000)).empty());
    EXPECT_TRUE (pushAll (detector, makeSilence (47)).empty());

    // The 2048th sample is the first of this call.
    const auto analyses = pushAll (detector, makeSilence (100));
    ASSERT_EQ (analyses.size(), 1u);
    EXPECT_EQ (analyses[0].sampleOffset, 0);

    const auto& estimate = analyses[0].estimate;
    EXPECT_FALSE (estimate.voiced);
    EXPECT_EQ (estimate.frequency, 0.0);
    EXPECT_EQ (estimate.clarity, 0.0);
    EXPECT_EQ (estimate.level, 0.0f);
    EXPECT_EQ (analyses[0].cmnd, std::vector<float> (1024, 1.0f));
}

TEST (PitchDetectorSignals, ConstantInputIsUnvoicedWithItsLevel)
{
    PitchDetector detector;
    detector.prepare (44100.0, 60.0);

    const auto analyses = pushAll (detector, makeConstant (2048, 0.25f));
    ASSERT_EQ (analyses.size(), 1u);
    EXPECT_EQ (analyses[0].sampleOffset, 2047);

    const auto& estimate = analyses[0].estimate;
    EXPECT_FALSE (estimate.voiced);
    EXPECT_EQ (estimate.frequency, 0.0);
    EXPECT_EQ (estimate.clarity, 0.0);
    EXPECT_EQ (estimate.level, 0.25f);
}

TEST (PitchDetectorSignals, SinesAreFoundAtTheirPeriod)
{
    struct Case
    {
        double frequency;
        double sampleRate;
        float amplitude;
        double maxCents;
        double minClarity;
        double maxLevelError;   // relative to amplitude / sqrt (2)
    };

    const Case cases[] {
        { 440.0, 44100.0, 0.5f, 0.1, 0.999, 0.005 },
        { 440.0, 44100.0, 0.1f, 0.1, 0.999, 0.005 },
        { 100.0, 48000.0, 0.5f, 0.1, 0.999, 0.005 },
        { 1000.0, 96000.0, 0.3f, 0.1, 0.999, 0.005 },
        { 3000.0, 192000.0, 0.5f, 0.25, 0.999, 0.005 },
        { 82.41, 22050.0, 0.5f, 0.1, 0.999, 0.02 },
        { 220.0, 8000.0, 0.5f, 0.5, 0.99, 0.005 },
        // below the 60 Hz used for sizing, but its period (980 samples) is still searched
        { 45.0, 44100.0, 0.5f, 0.1, 0.999, 0.02 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz at " << c.sampleRate << " Hz, amplitude " << c.amplitude);

        PitchDetector detector;
        detector.prepare (c.sampleRate, 60.0);
        const int windowSize = detector.getWindowSize();
        const auto analyses = pushAll (detector, makeSine (c.frequency, c.sampleRate, windowSize, c.amplitude));
        ASSERT_EQ (analyses.size(), 1u);

        const auto& estimate = analyses[0].estimate;
        ASSERT_TRUE (estimate.voiced);
        EXPECT_LE (std::abs (c.sampleRate / estimate.frequency - std::round (c.sampleRate / c.frequency)), 0.5);
        EXPECT_LE (std::abs (centsBetween (estimate.frequency, c.frequency)), c.maxCents);
        EXPECT_GT (estimate.clarity, c.minClarity);
        EXPECT_LE (estimate.clarity, 1.0);

        const double expectedLevel = (double) c.amplitude / std::sqrt (2.0);
        EXPECT_NEAR (estimate.level, expectedLevel, expectedLevel * c.maxLevelError);
    }
}

TEST (PitchDetectorSignals, SineAt440HzGivesTheSameFrequencyAtAnyAmplitude)
{
    double frequencies[2] {};
    int index = 0;

    for (float amplitude : { 0.5f, 0.1f })
    {
        PitchDetector detector;
        detector.prepare (44100.0, 60.0);
        const auto analyses = pushAll (detector, makeSine (440.0, 44100.0, 2048, amplitude));
        ASSERT_EQ (analyses.size(), 1u);
        ASSERT_TRUE (analyses[0].estimate.voiced);
        frequencies[index++] = analyses[0].estimate.frequency;
    }

    // lag 100, refined to about 100.22
    EXPECT_NEAR (44100.0 / frequencies[0], 100.22, 0.01);
    EXPECT_NEAR (frequencies[1], frequencies[0], frequencies[0] * 1e-9);
}

TEST (PitchDetectorSignals, FirstLagBelowTheThresholdWinsOverADeeperMinimumLater)
{
    // A 400 Hz tone with a little of its sub-octave repeats almost exactly after one
    // period and exactly after two. The threshold takes the first dip while it is
    // below 0.15; once the sub-octave is strong enough to keep that dip above 0.15,
    // the deeper dip at two periods is taken.
    struct Case { float subOctaveAmplitude; double expectedFrequency; };

    const Case cases[] { { 0.1f, 400.0 }, { 0.6f, 200.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "sub-octave amplitude " << c.subOctaveAmplitude);

        PitchDetector detector;
        detector.prepare (48000.0, 60.0);
        const auto signal = mixSignals (makeSine (400.0, 48000.0, 2048, 0.5f),
                                        makeSine (200.0, 48000.0, 2048, c.subOctaveAmplitude));
        const auto analyses = pushAll (detector, signal);
        ASSERT_EQ (analyses.size(), 1u);

        const auto& cmnd = analyses[0].cmnd;
        ASSERT_LT (cmnd[240], cmnd[120]) << "the later dip must be the deeper one";

        ASSERT_TRUE (analyses[0].estimate.voiced);
        EXPECT_LE (std::abs (centsBetween (analyses[0].estimate.frequency, c.expectedFrequency)), 25.0);
    }
}

TEST (PitchDetectorSignals, WhiteNoiseIsUnvoiced)
{
    PitchDetector detector;
    detector.prepare (44100.0, 60.0);

    const auto analyses = pushAll (detector, makeNoise (2048 + 3 * 512, 0.5f, 2024u));
    ASSERT_EQ (analyses.size(), 4u);

    for (const auto& analysis : analyses)
    {
        const auto& estimate = analysis.estimate;
        EXPECT_FALSE (estimate.voiced);
        EXPECT_EQ (estimate.frequency, 0.0);
        EXPECT_LE (estimate.clarity, 0.85);
        EXPECT_NEAR (estimate.level, 1.0 / std::sqrt (12.0), 0.01);

        // The clarity comes from the smallest normalised difference of lags 2 ... N - 2.
        const auto smallest = *std::min_element (analysis.cmnd.begin() + 2, analysis.cmnd.end() - 1);
        EXPECT_EQ (estimate.clarity, 1.0 - (double) smallest);
    }
}

//==============================================================================
// The normalised difference and the level must match a plain double-precision
// computation bit for bit, on the window as it stood at each analysis: the last
// windowSize samples pushed, oldest first, also once the circular buffer has wrapped.
TEST (PitchDetectorArithmetic, NormalisedDifferenceAndLevelMatchTheReferenceBitForBit)
{
    struct Case { double sampleRate; int blockSize; std::vector<float> signal; };

    const Case cases[] {
        { 44100.0, 333, mixSignals (makeSine (440.0, 44100.0, 3300, 0.5f), makeNoise (3300, 0.05f, 7u)) },
        { 8000.0, 64, makeNoise (1100, 0.5f, 11u) },
        { 48000.0, 2048, mixSignals (makeSine (45.0, 48000.0, 4096, 0.4f), makeNoise (4096, 0.01f, 3u)) },
        { 96000.0, 1000, mixSignals (makeSine (1234.5, 96000.0, 4096, 0.7f), makeNoise (4096, 0.3f, 5u)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz");

        PitchDetector detector;
        detector.prepare (c.sampleRate, 60.0);
        const int windowSize = detector.getWindowSize();

        const auto analyses = pushInBlocks (detector, c.signal, c.blockSize);
        ASSERT_FALSE (analyses.empty());

        for (const auto& analysis : analyses)
        {
            SCOPED_TRACE (testing::Message() << "analysis after sample " << analysis.newestSample);
            const float* window = c.signal.data() + analysis.newestSample + 1 - windowSize;

            const int difference = firstBitDifference (analysis.cmnd, referenceCmnd (window, windowSize));
            EXPECT_EQ (difference, -1) << "first differing lag";
            EXPECT_EQ (bitsOf (analysis.estimate.level), bitsOf (rmsLevel (window, windowSize)));
        }
    }
}

//==============================================================================
TEST (PitchDetectorTiming, CallbacksComeEveryHopOnceTheWindowIsFull)
{
    struct Case
    {
        double sampleRate;
        int blockSize;
        int numBlocks;
        std::vector<std::pair<int, int>> expected; // (block, sampleOffset)
    };

    const Case cases[] {
        { 44100.0, 480, 8, { { 4, 127 }, { 5, 159 }, { 6, 191 }, { 7, 223 } } },
        { 44100.0, 2048, 3, { { 0, 2047 },
                              { 1, 511 }, { 1, 1023 }, { 1, 1535 }, { 1, 2047 },
                              { 2, 511 }, { 2, 1023 }, { 2, 1535 }, { 2, 2047 } } },
        { 8000.0, 100, 9, { { 5, 11 }, { 6, 39 }, { 7, 67 }, { 8, 95 } } },
        { 44100.0, 1, 3072, { { 2047, 0 }, { 2559, 0 }, { 3071, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz in blocks of " << c.blockSize);

        PitchDetector detector;
        detector.prepare (c.sampleRate, 60.0);
        const auto analyses = pushInBlocks (detector, makeNoise (c.blockSize * c.numBlocks), c.blockSize);

        std::vector<std::pair<int, int>> actual;

        for (const auto& analysis : analyses)
            actual.emplace_back (analysis.block, analysis.sampleOffset);

        EXPECT_EQ (actual, c.expected);
    }
}

TEST (PitchDetectorTiming, EmptyAndNegativeLengthCallsChangeNothing)
{
    PitchDetector detector;
    detector.prepare (44100.0, 60.0);
    const auto samples = makeNoise (2048);
    int callbacks = 0;
    const auto count = [&callbacks] (const PitchEstimate&, int) { ++callbacks; };

    detector.pushSamples (samples.data(), 2047, count);
    detector.pushSamples (samples.data(), 0, count);
    detector.pushSamples (samples.data(), -5, count);
    EXPECT_EQ (callbacks, 0);

    detector.pushSamples (samples.data() + 2047, 1, count);
    EXPECT_EQ (callbacks, 1);
}

TEST (PitchDetectorTiming, NewPrepareStartsFillingAgain)
{
    struct Case { double firstRate; int pushedBefore; double secondRate; };

    const Case cases[] {
        { 44100.0, 3000, 44100.0 },  // running, same size
        { 44100.0, 1000, 44100.0 },  // still filling
        { 44100.0, 3000, 8000.0 },   // smaller window
        { 8000.0, 3000, 96000.0 },   // larger window
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.firstRate << " Hz, " << c.pushedBefore << " samples, then " << c.secondRate << " Hz");

        PitchDetector detector;
        detector.prepare (c.firstRate, 60.0);
        pushAll (detector, makeNoise (c.pushedBefore, 0.5f, 1u));

        detector.prepare (c.secondRate, 60.0);
        const int windowSize = detector.getWindowSize();
        const auto signal = makeSine (440.0, c.secondRate, windowSize, 0.5f);

        EXPECT_TRUE (pushAll (detector, std::vector<float> (signal.begin(), signal.end() - 1)).empty());

        const auto analyses = pushAll (detector, std::vector<float> (signal.end() - 1, signal.end()));
        ASSERT_EQ (analyses.size(), 1u);
        EXPECT_EQ (analyses[0].sampleOffset, 0);

        // Nothing of the earlier samples reaches the analysis.
        EXPECT_EQ (firstBitDifference (analyses[0].cmnd, referenceCmnd (signal)), -1);
        EXPECT_EQ (analyses[0].estimate.level, rmsLevel (signal.data(), windowSize));
    }
}

//==============================================================================
// Crafted windows: with a tiny window a single sample steers single lags of the
// normalised difference, which lets the tests place values exactly.

TEST (PitchDetectorDecisions, ThresholdIsStrict)
{
    // Window 8 (N = 4): lag 2 is the only one searched. With samples A 0 A 0 A x A 0,
    // d(1) = 4 A^2 and d(2) = x^2, so x sets cmnd[2] = 2 x^2 / (4 A^2 + x^2).
    const float atThreshold = 0.15f;
    const float justBelow = std::nextafter (0.15f, 0.0f);

    for (const float target : { atThreshold, justBelow })
    {
        SCOPED_TRACE (testing::Message() << "cmnd[2] = " << target);

        std::vector<float> window;
        bool found = false;

        for (float a : { 1.0f, 1.1f, 1.3f, 1.7f, 1.9f, 2.3f })
        {
            window = { a, 0.0f, a, 0.0f, a, 0.0f, a, 0.0f };

            if (exactlyEqual (steerNormalisedDifference (window, 5, 2, target, 0.0f, a), target))
            {
                found = true;
                break;
            }
        }

        ASSERT_TRUE (found) << "no window gives exactly this value";

        PitchDetector detector;
        detector.prepare (8.0, 3.0);
        ASSERT_EQ (detector.getWindowSize(), 8);

        const auto analyses = pushAll (detector, window);
        ASSERT_EQ (analyses.size(), 1u);
        ASSERT_EQ (bitsOf (analyses[0].cmnd[2]), bitsOf (target));

        const auto& estimate = analyses[0].estimate;
        EXPECT_EQ (estimate.clarity, 1.0 - (double) target);

        if (exactlyEqual (target, atThreshold))
        {
            EXPECT_FALSE (estimate.voiced);
            EXPECT_EQ (estimate.frequency, 0.0);
        }
        else
        {
            EXPECT_TRUE (estimate.voiced);
            expectWithinDetectableRange (estimate, 8.0, 8);
        }
    }
}

TEST (PitchDetectorDecisions, LastLagIsNeitherSearchedNorTakenForTheClarity)
{
    // Window 8 (N = 4): the samples repeat after three, so cmnd[3] = 0, but lag 3 is
    // N - 1, outside the lags 2 ... N - 2 that are searched. Only lag 2 counts:
    // d(1) = 10.5, d(2) = 6.75, cmnd[2] = 13.5 / 17.25.
    const std::vector<float> window { 1.0f, -1.0f, 0.5f, 1.0f, -1.0f, 0.5f, 1.0f, 0.0f };

    PitchDetector detector;
    detector.prepare (8.0, 3.0);
    const auto analyses = pushAll (detector, window);
    ASSERT_EQ (analyses.size(), 1u);

    const float cmnd2 = (float) (13.5 / 17.25);
    ASSERT_EQ (analyses[0].cmnd, (std::vector<float> { 1.0f, 1.0f, cmnd2, 0.0f }));

    const auto& estimate = analyses[0].estimate;
    EXPECT_FALSE (estimate.voiced);
    EXPECT_EQ (estimate.frequency, 0.0);
    EXPECT_EQ (estimate.clarity, 1.0 - (double) cmnd2);
}

TEST (PitchDetectorDecisions, EqualRightNeighbourStopsTheDescent)
{
    // Window 64 (N = 32), a sine of period 24 in whole numbers: the threshold is first
    // passed at lag 22 and the minimum lies at 24. Sample 54 enters only lags 23 and
    // above, so it can make cmnd[23] equal to cmnd[22] while cmnd[24] stays lower: a
    // descent that stepped onto equal values would end at 24 instead of 22.
    const int n = 32;
    std::vector<float> window (64);

    for (size_t i = 0; i < window.size(); ++i)
        window[i] = (float) std::lround (1000.0 * std::sin (6.283185307179586 * (double) i / 24.0));

    ASSERT_EQ (firstLagBelowThreshold (referenceCmnd (window)), 22);

    bool found = false;
    const float sample53 = window[53];

    for (int nudge = 0; nudge < 20 && ! found; ++nudge)
    {
        window[53] = sample53 + (float) nudge;  // enters lags 22 and above: another target
        const float target = referenceCmnd (window)[22];
        found = exactlyEqual (steerNormalisedDifference (window, n + 22, 23, target, window[31] - 3000.0f, window[31]), target);
    }

    ASSERT_TRUE (found) << "no window gives equal values at lags 22 and 23";

    const auto cmnd = referenceCmnd (window);
    ASSERT_EQ (firstLagBelowThreshold (cmnd), 22);
    ASSERT_EQ (cmnd[23], cmnd[22]);
    ASSERT_LT (cmnd[24], cmnd[23]);

    PitchDetector detector;
    detector.prepare (64.0, 3.0);
    ASSERT_EQ (detector.getWindowSize(), 64);

    const auto analyses = pushAll (detector, window);
    ASSERT_EQ (analyses.size(), 1u);
    const auto& estimate = analyses[0].estimate;
    ASSERT_TRUE (estimate.voiced);

    const double refinedLag = 64.0 / estimate.frequency;
    EXPECT_GE (refinedLag, 22.0 - 0.5);
    EXPECT_LE (refinedLag, 22.0 + 0.5 + 1e-9);
}

// A sine whose period lies half-way between two lags gives equal (or all but equal)
// normalised differences at tau and tau + 1, and the parabola's vertex lies half a lag
// from tau, where rounding can put the shift a hair beyond 0.5. The vertex is still the
// refined lag: the frequency is sampleRate / (tau + shift) to the bit, on every path.
TEST (PitchDetectorDecisions, HalfLagTiesTakeTheParabolasVertex)
{
    struct Case { double frequency, sampleRate; };

    std::vector<Case> cases {
        { 452.30174698349265, 44100.0 },   // shift 0.50000001 at tau 97
        { 340.35273115009835, 8000.0 },    // at tau 23
        { 487.2859567252894, 44100.0 },    // s0 one ulp above s1, shift -0.50000003 at tau 91
    };

    // Periods of exactly tau + 0.5 samples over a range of lags, at three rates.
    for (const double sampleRate : { 8000.0, 44100.0, 48000.0 })
        for (int tau = 8; tau <= 200; tau += 3)
            cases.push_back ({ sampleRate / (tau + 0.5), sampleRate });

    int halfLagShifts = 0;

    for (const auto path : NormalisedDifference::allPaths)
    {
        if (! NormalisedDifference::isAvailable (path))
            continue;

        NormalisedDifference::setDispatchedPath (path);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << std::setprecision (17) << c.frequency << " Hz at " << c.sampleRate
                                             << " Hz, " << NormalisedDifference::getName (path));

            PitchDetector detector;
            detector.prepare (c.sampleRate, 60.0);
            const int windowSize = detector.getWindowSize();
            const auto window = makeSine (c.frequency, c.sampleRate, windowSize, 0.5f);
            const auto analyses = pushAll (detector, window);
            ASSERT_EQ (analyses.size(), 1u);

            const auto cmnd = referenceCmnd (window);
            int tau = firstLagBelowThreshold (cmnd);
            ASSERT_GT (tau, 0);

            while (cmnd[(size_t) tau + 1] < cmnd[(size_t) tau])
                ++tau;

            ASSERT_LT (tau, windowSize / 2 - 2);

            const double refinedLag = unguardedRefinedLag (cmnd, tau);
            halfLagShifts += std::abs (refinedLag - tau) > 0.5 ? 1 : 0;

            const auto& estimate = analyses[0].estimate;
            ASSERT_TRUE (estimate.voiced);
            EXPECT_TRUE (exactlyEqual (estimate.frequency, c.sampleRate / refinedLag))
                << std::setprecision (17) << estimate.frequency << " instead of " << c.sampleRate / refinedLag;
        }
    }

    NormalisedDifference::setDispatchedPath (NormalisedDifference::getBestPath());

    // The three first cases at least, on the scalar path.
    EXPECT_GE (halfLagShifts, 3);
}

TEST (PitchDetectorDecisions, RefinementPastTheLastLagKeepsTheFrequencyInRange)
{
    // When the descent runs on to lag N - 1, the chosen lag is pulled back to N - 2 and
    // the three points no longer bracket a minimum; a plain parabola would then give any
    // lag at all, down to zero and below. Window 64 (N = 32, lag range 30.5 ... 1.5, so
    // 2.098 ... 42.67 Hz at 64 Hz): a signal of period 31 passes the threshold first at
    // lag 30 and falls on to lag 31. Sample 61 sets cmnd[30] and sample 62 sets cmnd[31]
    // alone, which places the vertex of that parabola wherever a case asks.
    const int n = 32;
    const double sampleRate = 64.0;
    std::vector<float> base (64);

    for (size_t i = 0; i < base.size(); ++i)
    {
        const double phase = 6.283185307179586 * (double) i / 31.0;
        base[i] = (float) (std::sin (phase) + 0.3 * std::sin (7.0 * phase));
    }

    ASSERT_EQ (firstLagBelowThreshold (referenceCmnd (base)), 30);
    steerNormalisedDifference (base, 61, 30, 0.145f, base[31] - 3.0f, base[31]);

    // Unguarded vertex positions: far below zero, just below zero, zero (an infinite
    // frequency), above the highest frequency, just past the last lag, far past it.
    for (const double vertexLag : { -1.0e4, -3.0, 0.0, 0.25, 1.2, 30.75, 1.0e4 })
    {
        SCOPED_TRACE (testing::Message() << "unguarded refined lag near " << vertexLag);

        std::vector<float> window (base);
        const auto before = referenceCmnd (window);
        const double s0 = before[29], s1 = before[30];
        const double k = 2.0 * (vertexLag - 30.0);
        const auto s2 = (float) ((s0 + k * (2.0 * s1 - s0)) / (1.0 + k));
        steerNormalisedDifference (window, 62, 31, s2, window[31], window[31] + 3.0f);

        const auto cmnd = referenceCmnd (window);
        ASSERT_EQ (firstLagBelowThreshold (cmnd), 30);
        ASSERT_LT (cmnd[31], cmnd[30]) << "the descent must run on to the last lag";

        const double unguardedFrequency = sampleRate / unguardedRefinedLag (cmnd, n - 2);
        ASSERT_FALSE (unguardedFrequency >= sampleRate / (n - 1.5) && unguardedFrequency <= sampleRate / 1.5)
            << "the case must need the guard: " << unguardedFrequency;

        PitchDetector detector;
        detector.prepare (sampleRate, 3.0);
        const auto analyses = pushAll (detector, window);
        ASSERT_EQ (analyses.size(), 1u);
        ASSERT_TRUE (analyses[0].estimate.voiced);
        expectWithinDetectableRange (analyses[0].estimate, sampleRate, 64);
    }
}

TEST (PitchDetectorDecisions, LowTonesStayWithinTheDetectableRange)
{
    struct Case { double frequency; double sampleRate; bool runsToLastLag; };

    // Tones below the 60 Hz used for sizing, at several rates; the ones whose period is
    // longer than the last lag run the descent to N - 1 and need the guarded refinement.
    const Case cases[] {
        { 45.0, 48000.0, true }, { 44.0, 48000.0, true }, { 45.0, 96000.0, true },
        { 30.0, 8000.0, true }, { 40.0, 11025.0, true }, { 30.0, 16000.0, true }, { 42.0, 22050.0, true },
        { 40.0, 44100.0, true }, { 60.0, 61440.0, true },
        { 45.0, 44100.0, false }, { 47.0, 16000.0, false }, { 50.0, 8000.0, false },
    };

    for (const auto& c : cases)
    {
        for (const double phase : { 0.0, 1.0, 2.0 })
        {
            SCOPED_TRACE (testing::Message() << c.frequency << " Hz at " << c.sampleRate << " Hz, phase " << phase);

            PitchDetector detector;
            detector.prepare (c.sampleRate, 60.0);
            const int windowSize = detector.getWindowSize();
            const int n = windowSize / 2;

            const auto analyses = pushAll (detector, makeSine (c.frequency, c.sampleRate, windowSize, 0.5f, phase));
            ASSERT_EQ (analyses.size(), 1u);

            const auto& cmnd = analyses[0].cmnd;
            const int start = firstLagBelowThreshold (cmnd);
            ASSERT_GT (start, 0);
            int end = start;

            while (end + 1 <= n - 1 && cmnd[(size_t) end + 1] < cmnd[(size_t) end])
                ++end;

            ASSERT_EQ (end == n - 1, c.runsToLastLag);

            const auto& estimate = analyses[0].estimate;
            ASSERT_TRUE (estimate.voiced);
            expectWithinDetectableRange (estimate, c.sampleRate, windowSize);

            if (! c.runsToLastLag)
            {
                EXPECT_LE (std::abs (c.sampleRate / estimate.frequency - c.sampleRate / c.frequency), 0.5);
            }
        }
    }
}

//==============================================================================
TEST (PitchDetectorDecisions, UnpreparedDetectorIgnoresSamples)
{
    const auto signal = makeSine (440.0, 44100.0, 10000, 0.5f);

    const auto expectIgnored = [&signal] (PitchDetector& detector)
    {
        EXPECT_FALSE (detector.isPrepared());
        EXPECT_TRUE (pushInBlocks (detector, signal, 512).empty());

        const auto estimate = detector.analyse();
        EXPECT_FALSE (estimate.voiced);
        EXPECT_EQ (estimate.frequency, 0.0);
        EXPECT_EQ (estimate.clarity, 0.0);
        EXPECT_EQ (estimate.level, 0.0f);
    };

    {
        SCOPED_TRACE ("never prepared");
        PitchDetector detector;
        expectIgnored (detector);
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const std::pair<double, double> unusable[] {
        { 44100.0, 22050.0 },               // ratio exactly 2
        { 100.0, 60.0 },                    // ratio below 2
        { 1.0e9, 1.0 },                     // ratio above 2^29
        { 536870912.0 * 1.000001, 1.0 },
        { nan, 60.0 }, { 44100.0, nan },
        { 0.0, 60.0 }, { -44100.0, 60.0 }, { 44100.0, 0.0 }, { 44100.0, -60.0 },
        { inf, 60.0 }, { 44100.0, inf }, { 0.0, 0.0 }, { -44100.0, -60.0 },
    };

    for (const auto& [sampleRate, minFrequency] : unusable)
    {
        SCOPED_TRACE (testing::Message() << "prepare (" << sampleRate << ", " << minFrequency << ")");

        PitchDetector fresh;
        fresh.prepare (sampleRate, minFrequency);
        expectIgnored (fresh);

        // A detector that was running stops as well.
        PitchDetector running;
        running.prepare (44100.0, 60.0);
        ASSERT_FALSE (pushAll (running, signal).empty());
        running.prepare (sampleRate, minFrequency);
        expectIgnored (running);
    }
}

//==============================================================================
namespace
{
    // The first lag whose sum d(tau) differs in any bit from the plain computation on
    // the window, or -1.
    int firstSumDifference (const std::vector<double>& sums, const float* window, int windowSize)
    {
        const auto expected = computeDifferenceSumsReference (window, windowSize / 2);

        for (size_t lag = 1; lag < expected.size(); ++lag)
            if (std::memcmp (&sums[lag], &expected[lag], sizeof (double)) != 0)
                return (int) lag;

        return -1;
    }
}

// The detector forms each window's sums as its samples arrive, in whatever blocks they
// come: the blocks' lengths must change nothing. Every analysis must come after the
// same sample and match the plain computation on its window to the bit, whether the
// blocks are single samples, empty, cut across hops or longer than the window, and on
// windows so small that no register block of the kernels is ever complete. The sums
// are compared too, in double precision, where adding the same terms in another order
// would show.
TEST (PitchDetectorArithmetic, BlocksOfAnyLengthGiveTheSameAnalysesBitForBit)
{
    struct Case
    {
        double sampleRate, minFrequency;
        std::vector<std::vector<int>> blockLengths;   // each list is repeated over the signal
    };

    const std::vector<std::vector<int>> aroundEveryBoundary {
        { 1 }, { 2 }, { 3 }, { 31 }, { 32 }, { 33 }, { 127 }, { 128 }, { 129 }, { 511 }, { 513 },
        { 2047 }, { 2049 }, { 5000 }, { 0, 5, 0, 700, 1, 64 },
    };

    const Case cases[] {
        { 8000.0, 60.0, aroundEveryBoundary },      // window 512, hop 128
        { 44100.0, 60.0, aroundEveryBoundary },     // window 2048, hop 512
        { 192000.0, 60.0, { { 32 }, { 1000 } } },   // window 8192
        { 8.0, 3.0, { { 1 }, { 3 }, { 9 } } },      // window 8, hop 2
        { 64.0, 3.0, { { 1 }, { 15 }, { 17 } } },   // window 64, hop 16
    };

    std::mt19937 random (77u);
    std::uniform_int_distribution<int> anyLength (0, 3000);

    for (const auto& c : cases)
    {
        PitchDetector detector;
        detector.prepare (c.sampleRate, c.minFrequency);
        const int windowSize = detector.getWindowSize();
        const int numAnalyses = 6;
        const int length = windowSize + (numAnalyses - 1) * detector.getHopSize();
        const auto tone = mixSignals (makeSine (c.sampleRate / 9.3, c.sampleRate, length, 0.4f), makeNoise (length, 0.2f, 21u));

        // Noise whose samples range over 2^-60 ... 2^60: there, adding the same terms in
        // another order changes the sums, and that shows in the normalised difference.
        const auto wideRange = [length]
        {
            auto noise = makeNoise (length, 0.5f, 22u);

            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] = std::ldexp (noise[i], (int) ((i * 7919u) % 121u) - 60);

            return noise;
        }();

        std::vector<std::vector<int>> blockLengths (c.blockLengths);
        blockLengths.emplace_back();

        for (int i = 0; i < 40; ++i)
            blockLengths.back().push_back (anyLength (random));

        for (const auto& lengths : blockLengths)
        for (const auto* signalOf : { &tone, &wideRange })
        {
            const auto& signal = *signalOf;
            SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << (signalOf == &tone ? "tone" : "wide-range noise")
                                             << ", blocks of " << testing::PrintToString (lengths));
            detector.prepare (c.sampleRate, c.minFrequency);

            std::vector<Analysis> analyses;
            std::vector<std::vector<double>> sums;
            size_t start = 0;

            for (int block = 0; start < signal.size(); ++block)
            {
                const auto blockLength = std::min ((size_t) lengths[(size_t) block % lengths.size()], signal.size() - start);

                detector.pushSamples (signal.data() + start, (int) blockLength, [&] (const PitchEstimate& estimate, int sampleOffset)
                {
                    analyses.push_back ({ block, sampleOffset, (long long) start + sampleOffset, estimate,
                                          detector.getNormalisedDifference() });
                    sums.push_back (detector.getDifferenceSums());
                });

                start += blockLength;
            }

            ASSERT_EQ (analyses.size(), (size_t) numAnalyses);

            for (size_t k = 0; k < analyses.size(); ++k)
            {
                const auto& analysis = analyses[k];
                ASSERT_EQ (analysis.newestSample, windowSize - 1 + (long long) k * detector.getHopSize());

                const float* window = signal.data() + analysis.newestSample + 1 - windowSize;
                EXPECT_EQ (firstSumDifference (sums[k], window, windowSize), -1) << "analysis " << k;
                EXPECT_EQ (firstBitDifference (analysis.cmnd, referenceCmnd (window, windowSize)), -1) << "analysis " << k;
                EXPECT_EQ (bitsOf (analysis.estimate.level), bitsOf (rmsLevel (window, windowSize))) << "analysis " << k;
            }
        }
    }
}

// analyse() may be called at any moment: it gives the estimate of the latest
// windowSize samples (zeros for those not yet pushed since prepare), right after a hop
// the very estimate that the callback had, and it changes nothing that pushSamples()
// does afterwards.
TEST (PitchDetectorArithmetic, AnalyseAtAnyMomentGivesTheLatestWindowAndChangesNothingAfter)
{
    for (const double sampleRate : { 8000.0, 44100.0 })
    {
        SCOPED_TRACE (testing::Message() << sampleRate << " Hz");

        PitchDetector undisturbed, asked;
        undisturbed.prepare (sampleRate, 60.0);
        asked.prepare (sampleRate, 60.0);

        const int windowSize = asked.getWindowSize(), hopSize = asked.getHopSize();
        const int length = windowSize + 4 * hopSize;
        const auto signal = mixSignals (makeSine (233.0, sampleRate, length, 0.5f), makeNoise (length, 0.05f, 4u));

        // Zeros before the signal stand for what the detector held before the first sample.
        std::vector<float> padded ((size_t) windowSize, 0.0f);
        padded.insert (padded.end(), signal.begin(), signal.end());

        // Block ends that fall on hops and between them.
        const int lengths[] { hopSize / 2, 37, hopSize / 2 - 37 };
        std::vector<Analysis> expected, actual;
        size_t start = 0;

        for (int block = 0; start < signal.size(); ++block)
        {
            const auto blockLength = std::min ((size_t) lengths[block % 3], signal.size() - start);
            const float* samples = signal.data() + start;
            start += blockLength;

            undisturbed.pushSamples (samples, (int) blockLength, [&] (const PitchEstimate& estimate, int sampleOffset)
            {
                expected.push_back ({ block, sampleOffset, 0, estimate, undisturbed.getNormalisedDifference() });
            });

            asked.pushSamples (samples, (int) blockLength, [&] (const PitchEstimate& estimate, int sampleOffset)
            {
                actual.push_back ({ block, sampleOffset, 0, estimate, asked.getNormalisedDifference() });
            });

            SCOPED_TRACE (testing::Message() << start << " samples pushed");
            const auto estimate = asked.analyse();
            const float* latest = padded.data() + start;

            EXPECT_EQ (firstSumDifference (asked.getDifferenceSums(), latest, windowSize), -1);
            EXPECT_EQ (firstBitDifference (asked.getNormalisedDifference(), referenceCmnd (latest, windowSize)), -1);
            EXPECT_EQ (bitsOf (estimate.level), bitsOf (rmsLevel (latest, windowSize)));

            const bool afterHop = start >= (size_t) windowSize && (start - (size_t) windowSize) % (size_t) hopSize == 0;

            if (afterHop)
            {
                ASSERT_FALSE (actual.empty());
                const auto& atHop = actual.back().estimate;
                EXPECT_EQ (estimate.voiced, atHop.voiced);
                EXPECT_EQ (std::memcmp (&estimate.frequency, &atHop.frequency, sizeof (double)), 0);
                EXPECT_EQ (std::memcmp (&estimate.clarity, &atHop.clarity, sizeof (double)), 0);
                EXPECT_EQ (bitsOf (estimate.level), bitsOf (atHop.level));
            }
        }

        ASSERT_EQ (actual.size(), expected.size());
        ASSERT_EQ (actual.size(), 5u);

        for (size_t k = 0; k < actual.size(); ++k)
        {
            SCOPED_TRACE (testing::Message() << "analysis " << k);
            EXPECT_EQ (actual[k].block, expected[k].block);
            EXPECT_EQ (actual[k].sampleOffset, expected[k].sampleOffset);
            EXPECT_EQ (actual[k].estimate.voiced, expected[k].estimate.voiced);
            EXPECT_EQ (std::memcmp (&actual[k].estimate.frequency, &expected[k].estimate.frequency, sizeof (double)), 0);
            EXPECT_EQ (bitsOf (actual[k].estimate.level), bitsOf (expected[k].estimate.level));
            EXPECT_EQ (firstBitDifference (actual[k].cmnd, expected[k].cmnd), -1);
        }
    }
}
