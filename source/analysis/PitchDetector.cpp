#include "PitchDetector.h"
#include "NormalisedDifference.h"

#include <cmath>
#include <cstddef>

namespace
{
    constexpr double absoluteThreshold = 0.15;

    double limitClarity (double clarity) noexcept
    {
        if (clarity > 1.0) return 1.0;
        if (clarity < 0.0) return 0.0;
        return clarity;
    }
}

int PitchDetector::nextPowerOfTwo (int n)
{
    int p = 1;

    while (p < n)
        p *= 2;

    return p;
}

void PitchDetector::prepare (double newSampleRate, double minFrequency)
{
    prepared = false;
    sampleRate = newSampleRate;
    writePosition = 0;
    hopPhase = 0;
    samplesWithoutTerms = 0;
    windowsBegun = 0;
    newestWindow = windowsInProgress - 1;
    lastAnalysed = wholeWindow;

    const double ratio = newSampleRate / minFrequency;

    // Below a ratio of 2 there are fewer than four lags to search; above 2^29 the
    // window would not fit an int; a rate that is not positive (two negative ones give
    // a usable ratio) would give negative frequencies. In all these cases (NaN
    // included) the detector stays unprepared and ignores the samples it is given.
    if (! (newSampleRate > 0.0 && minFrequency > 0.0 && ratio > 2.0 && ratio <= 536870912.0))
    {
        history.clear();

        for (auto& w : windows)
        {
            w.sums.clear();
            w.cmnd.clear();
        }

        return;
    }

    addTerms = NormalisedDifference::getAddTerms();
    windowSize = nextPowerOfTwo (2 * (int) std::ceil (ratio));
    hopSize = windowSize / windowsInProgress;
    const int n = windowSize / 2;

    history.assign (2 * (std::size_t) windowSize + NormalisedDifference::maxReadBeyondOldest, 0.0);

    for (auto& w : windows)
    {
        w.sums.assign ((std::size_t) NormalisedDifference::sumsLength (n), 0.0);
        w.cmnd.assign ((std::size_t) n, 1.0f);
    }

    writePosition = windowSize - 1;
    prepared = true;
}

void PitchDetector::beginWindow() noexcept
{
    newestWindow = (newestWindow + 1) % windowsInProgress;
    auto& w = windows[(std::size_t) newestWindow];
    w.sumOfSquares = 0.0;
    w.runningSum = 0.0;

    if (windowsBegun < windowsInProgress)
        ++windowsBegun;
}

void PitchDetector::addSamples (const float* samples, int count) noexcept
{
    if (hopPhase == 0)
        beginWindow();

    const int positionMask = windowSize - 1;
    double* const newestFirst = history.data();

    for (int i = 0; i < count; ++i)
    {
        const auto sample = (double) samples[i];
        newestFirst[writePosition] = sample;
        newestFirst[writePosition + windowSize] = sample;
        writePosition = (writePosition - 1) & positionMask;
    }

    for (int age = 0; age < windowsBegun; ++age)
    {
        auto& w = windowAt (age);

        for (int i = 0; i < count; ++i)
            w.sumOfSquares += (double) samples[i] * (double) samples[i];
    }

    hopPhase = (hopPhase + count) % hopSize;
    samplesWithoutTerms += count;

    if (samplesWithoutTerms >= shortestRunOfTerms || hopPhase == 0)
        addTermsOfWaitingSamples();
}

void PitchDetector::addTermsOfWaitingSamples() noexcept
{
    const int count = samplesWithoutTerms;
    samplesWithoutTerms = 0;

    const int n = windowSize / 2;
    const int positionMask = windowSize - 1;
    const double* const newestFirst = history.data();

    // The waiting samples are the latest ones, all in the current hop (the last sample
    // of a hop adds the terms of its whole hop): where the first of them went, and its
    // place in the hop.
    const int firstPosition = (writePosition + count) & positionMask;
    const int firstPhase = (hopPhase == 0 ? hopSize : hopPhase) - count;

    // Window `age` began age hops before the current one, and its first sample sits
    // age * hopSize + firstPhase positions above the first waiting sample, in the upper copy.
    const auto timeIn = [this, firstPhase] (int age) { return firstPhase + age * hopSize; };
    const auto oldestOf = [this, newestFirst, firstPosition, positionMask, timeIn] (int age)
    {
        return newestFirst + (std::ptrdiff_t) ((firstPosition + timeIn (age)) & positionMask) + windowSize;
    };

    // The terms whose earlier sample lies in the first hop of window `age` go to that
    // window and to the one begun a hop before it (as the second hop of its first
    // half); their later sample comes at most N - 1 samples on, so only the first
    // hops of the three newest windows still have terms to add. Oldest first, so
    // that each window takes the terms of its first hop before those of its second.
    for (int age = std::min (windowsBegun, stretchesWithTerms) - 1; age >= 0; --age)
    {
        auto* continued = age + 1 < windowsBegun ? windowAt (age + 1).sums.data() : nullptr;
        addTerms (oldestOf (age), hopSize, n, timeIn (age), timeIn (age) + count, windowAt (age).sums.data(), continued);
    }

    // The sum of lag tau is complete at time N - 1 + tau.
    for (int age = 0; age < windowsBegun; ++age)
    {
        auto& w = windowAt (age);
        NormalisedDifference::normalise (w.sums.data(), std::max (1, timeIn (age) - n + 1),
                                         std::min (n, timeIn (age) + count - n + 1), w.runningSum, w.cmnd.data());
    }
}

PitchEstimate PitchDetector::analyse()
{
    if (! isPrepared())
        return {};

    // Right after a hop, the oldest window in progress ends with the newest sample,
    // and all its sums, its normalisation and its level are complete.
    if (hopPhase == 0 && windowsBegun == windowsInProgress)
    {
        lastAnalysed = (newestWindow + 1) % windowsInProgress;
        return estimateFrom (windows[(std::size_t) lastAnalysed]);
    }

    auto& w = windows[(std::size_t) wholeWindow];
    const int n = windowSize / 2;

    // The oldest of the latest windowSize samples is where the next one goes, read in
    // the upper copy.
    const double* oldest = history.data() + (std::ptrdiff_t) writePosition + windowSize;

    w.sumOfSquares = 0.0;

    for (int i = 0; i < windowSize; ++i)
        w.sumOfSquares += oldest[-i] * oldest[-i];

    addTerms (oldest, n, n, 0, 2 * n - 1, w.sums.data(), nullptr);
    w.runningSum = 0.0;
    NormalisedDifference::normalise (w.sums.data(), 1, n, w.runningSum, w.cmnd.data());

    lastAnalysed = wholeWindow;
    return estimateFrom (w);
}

PitchEstimate PitchDetector::estimateFrom (const Window& analysed) const noexcept
{
    PitchEstimate estimate;
    estimate.level = (float) std::sqrt (analysed.sumOfSquares / (double) windowSize);

    const auto& cmnd = analysed.cmnd;
    const int n = windowSize / 2;
    int lag = -1;

    for (int t = 2; t <= n - 2; ++t)
    {
        if ((double) cmnd[(std::size_t) t] < absoluteThreshold)
        {
            lag = t;
            break;
        }
    }

    if (lag < 0)
    {
        int best = 2;

        for (int t = 3; t <= n - 2; ++t)
            if (cmnd[(std::size_t) t] < cmnd[(std::size_t) best])
                best = t;

        estimate.voiced = false;
        estimate.frequency = 0.0;
        estimate.clarity = limitClarity (1.0 - (double) cmnd[(std::size_t) best]);
        return estimate;
    }

    while (lag + 1 <= n - 1 && cmnd[(std::size_t) lag + 1] < cmnd[(std::size_t) lag])
        ++lag;

    // The descent may run on to the last lag, N - 1, whose right neighbour was never
    // computed: the parabola then goes through lags N - 3 ... N - 1.
    const bool pulledBack = lag > n - 2;
    const int tau = pulledBack ? n - 2 : lag;

    const float s0 = cmnd[(std::size_t) tau - 1];
    const float s1 = cmnd[(std::size_t) tau];
    const float s2 = cmnd[(std::size_t) tau + 1];
    const double den = (double) (((s1 + s1) - s2) - s0);

    double refinedLag = (double) tau;

    if (std::abs (den) > 1e-9)
    {
        const double shift = (((double) s2 - (double) s0) * 0.5) / den;

        // Three points that bracket a minimum put the vertex within half a lag of tau
        // (a hair beyond it when the period lies half-way between two lags and rounding
        // tips the shift over 0.5): take it as it is. Pulled back from the last lag, the
        // points fall from left to right and the vertex can lie anywhere, down to zero
        // or negative lags: keep the integer lag then unless the vertex is within half
        // a lag, so the frequency stays finite and inside the detectable range.
        if (! pulledBack || std::abs (shift) <= 0.5)
            refinedLag += shift;
    }

    estimate.voiced = true;
    estimate.frequency = sampleRate / refinedLag;
    estimate.clarity = limitClarity (1.0 - (double) s1);
    return estimate;
}
