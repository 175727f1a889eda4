#pragma once

/**
    The squared-difference function with cumulative-mean normalisation: the inner loop
    of the pitch analysis, in a form that can be spread over the samples as they arrive.

    For a window w of 2N samples (N = numLags) every lag tau = 1 ... N - 1 has the sum

        d(tau)      = sum over j = 0 ... N - 1 of ((double) w[j] - (double) w[j + tau])^2

    and, in increasing lag order,

        running sum = d(1) + ... + d(tau)
        cmnd[tau]   = (float) (((double) tau * d(tau)) / running sum), or 1.0f while
                      the running sum is not above zero; cmnd[0] = 1.0f.

    The order of operations fixes the result to the bit, so that the same audio gives
    the same notes on every machine and in every build: each lag's sum is formed in its
    own double accumulator that starts at 0.0 and adds its terms in increasing j, each
    square rounded before it is added (no fused multiply-add). Every vector path
    computes many lags side by side, one per vector lane, and gives the same bits as
    the plain double loop.

    Term j of lag tau needs w[j + tau]; call j + tau its arrival time. For every lag the
    terms arrive in increasing j, one per sample, so adding at any moment the terms
    that have arrived keeps exactly that order: the sum of lag tau is complete once
    time N - 1 + tau has been added, the last of all at time 2N - 2 (w[2N - 1] enters
    no sum).

    A term depends on its two samples only, not on the window: windows that overlap
    share it wherever both have its earlier sample among their first N. So addTerms()
    works on a stretch of such earlier samples, x[0] ... x[numCurrent - 1], with the
    samples after them: term (i, tau) = ((double) x[i] - (double) x[i + tau])^2 arrives
    at time i + tau, and is added to one set of sums or, computed once, to two. A
    whole window is one stretch of its first N samples; windows that start every N / 2
    samples share each stretch of N / 2 of them as the first half of one window's
    first N and the second half of the other's.

    The samples are doubles stored newest first: `first` points at x[0] and x[i] is
    first[-i]. addTerms() reads first[-(numCurrent + numLags - 2)] ...
    first[maxReadBeyondOldest]; the positions after first[0] hold samples older than
    the stretch (or anything else): their values never reach a sum.

    Allocates nothing, takes no lock and keeps no state of its own.
*/
namespace NormalisedDifference
{
    /** How far addTerms() may read past the stretch's oldest sample (first[0]). */
    constexpr int maxReadBeyondOldest = 63;

    /** The number of doubles that an array of sums for numLags lags must hold: the
        kernels form whole blocks of lags, so the last block may reach past lag
        numLags - 1 and writes meaningless sums there. */
    int sumsLength (int numLags) noexcept;

    /** The form of addTerms(), which each vector path implements: adds to sums[tau] the
        terms (i, tau) of every lag tau = 0 ... numLags - 1 and i = 0 ... numCurrent - 1
        that arrive at times firstTime ... endTime - 1, in increasing time, and adds them
        to continued[tau] as well unless continued is null. Each block of lags starts its
        sums at 0.0 at its first arrival time (its first lag, i = 0): `sums` needs no
        clearing as long as the stretch's times are added in order from 0 on, while
        `continued` carries on from the terms of an earlier stretch. sums[0] (lag 0)
        means nothing. */
    using AddTerms = void (const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                           double* sums, double* continued) noexcept;

    /** addTerms() of the fastest path this processor supports (or of the path a test or
        benchmark chose). The paths give the same sums to the bit, but each forms blocks
        of lags of its own width, and a block starts its sums at its own first arrival
        time: sums that a series of calls builds up must come from one path alone. So
        the pitch detector takes the function when it prepares and keeps it. */
    AddTerms* getAddTerms() noexcept;

    /** Normalises lags firstLag ... endLag - 1 (firstLag >= 1), whose sums are complete,
        in increasing order: runningSum grows by each d(tau), and cmnd[tau] receives the
        normalised value. runningSum starts at 0.0 for lag 1. */
    void normalise (const double* sums, int firstLag, int endLag, double& runningSum, float* cmnd) noexcept;
}
