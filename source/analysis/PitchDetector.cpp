#include "PitchDetector.h"
#include "NormalisedDifference.h"

#include <cmath>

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
    sampleRate = newSampleRate;
    writeIndex = 0;
    samplesSinceHop = 0;
    samplesFilled = 0;

    const double ratio = newSampleRate / minFrequency;

    // Below a ratio of 2 there are fewer than four lags to search; above 2^29 the
    // window would not fit an int; a rate that is not positive (two negative ones give
    // a usable ratio) would give negative frequencies. In all these cases (NaN
    // included) the detector stays unprepared and ignores the samples it is given.
    if (! (newSampleRate > 0.0 && minFrequency > 0.0 && ratio > 2.0 && ratio <= 536870912.0))
    {
        ring.clear();
        window.clear();
        cmnd.clear();
        return;
    }

    windowSize = nextPowerOfTwo (2 * (int) std::ceil (ratio));
    hopSize = windowSize / 4;

    ring.assign ((std::size_t) windowSize, 0.0f);
    window.assign ((std::size_t) windowSize, 0.0f);
    cmnd.assign ((std::size_t) windowSize / 2, 1.0f);
}

PitchEstimate PitchDetector::analyse()
{
    PitchEstimate estimate;

    if (! isPrepared())
        return estimate;

    const int w = windowSize;
    const int n = w / 2;

    for (int k = 0; k < w; ++k)
        window[(std::size_t) k] = ring[(std::size_t) ((writeIndex + k) % w)];

    double sumOfSquares = 0.0;

    for (int k = 0; k < w; ++k)
        sumOfSquares += (double) window[(std::size_t) k] * (double) window[(std::size_t) k];

    estimate.level = (float) std::sqrt (sumOfSquares / (double) w);

    NormalisedDifference::compute (window.data(), n, cmnd.data());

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

    const int tau = lag < n - 2 ? lag : n - 2;

    const float s0 = cmnd[(std::size_t) tau - 1];
    const float s1 = cmnd[(std::size_t) tau];
    const float s2 = cmnd[(std::size_t) tau + 1];
    const double den = (double) (((s1 + s1) - s2) - s0);

    double refinedLag = (double) tau;

    if (std::abs (den) > 1e-9)
    {
        const double shift = (((double) s2 - (double) s0) * 0.5) / den;

        // The parabola through three points that bracket a minimum has its vertex
        // within half a lag. When the descent ran off the end of the searched lags
        // the points do not bracket one and the vertex can lie anywhere, down to
        // zero or negative lags: keep the integer lag then, so the frequency stays
        // finite and inside the detectable range.
        if (std::abs (shift) <= 0.5)
            refinedLag += shift;
    }

    estimate.voiced = true;
    estimate.frequency = sampleRate / refinedLag;
    estimate.clarity = limitClarity (1.0 - (double) s1);
    return estimate;
}
