#pragma once

#include <vector>

/*  Straightforward cumulative-mean-normalised squared-difference function, written
    from its definition for use as the reference that faster versions must match bit
    for bit.

    window must hold at least 2 * numLags - 1 samples; cmnd receives numLags values.
    For each lag tau = 1 ... numLags - 1 the squared differences
    ((double) w[j] - (double) w[j + tau])^2 are added for j = 0 ... numLags - 1 in that
    order into one double accumulator d; a double running sum collects d over the lags;
    cmnd[tau] = (float) (((double) tau * d) / runningSum), or 1.0f while the running sum
    is still zero. cmnd[0] is 1.0f.
*/
inline void computeNormalisedDifferenceReference (const float* window, int numLags, float* cmnd)
{
    if (numLags <= 0)
        return;

    cmnd[0] = 1.0f;
    double runningSum = 0.0;

    for (int tau = 1; tau < numLags; ++tau)
    {
        double d = 0.0;

        for (int j = 0; j < numLags; ++j)
        {
            const double difference = (double) window[j] - (double) window[j + tau];
            d += difference * difference;
        }

        runningSum += d;

        if (runningSum > 0.0)
            cmnd[tau] = (float) (((double) tau * d) / runningSum);
        else
            cmnd[tau] = 1.0f;
    }
}

/*  The sums alone, before the normalisation, from the same definition: d[tau] for
    tau = 1 ... numLags - 1, each formed in one double accumulator in increasing j;
    d[0] is 0.0. Compared in full double precision they show any change in the order
    of operations, which the float normalised difference would show only rarely.
*/
inline std::vector<double> computeDifferenceSumsReference (const float* window, int numLags)
{
    std::vector<double> sums ((size_t) (numLags > 0 ? numLags : 0), 0.0);

    for (int tau = 1; tau < numLags; ++tau)
    {
        double d = 0.0;

        for (int j = 0; j < numLags; ++j)
        {
            const double difference = (double) window[j] - (double) window[j + tau];
            d += difference * difference;
        }

        sums[(size_t) tau] = d;
    }

    return sums;
}
