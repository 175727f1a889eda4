#pragma once

/**
    The squared-difference function with cumulative-mean normalisation: the inner
    loop of PitchDetector::analyse().

    For a window w and N = numLags it writes cmnd[0] = 1.0f and, for every lag
    tau = 1 ... N - 1 in increasing order,

        d(tau)      = sum over j = 0 ... N - 1 of ((double) w[j] - (double) w[j + tau])^2
        running sum = d(1) + ... + d(tau)
        cmnd[tau]   = (float) (((double) tau * d(tau)) / running sum), or 1.0f while
                      the running sum is not above zero.

    It reads w[0] ... w[2N - 2] and nothing beyond, and writes cmnd[0] ... cmnd[N - 1].

    The order of operations fixes the result to the bit, so that the same audio gives
    the same notes on every machine and in every build: each lag's sum is formed in
    its own double accumulator, term by term in increasing j, each square rounded
    before it is added (no fused multiply-add); the running sum and the divisions
    follow in increasing lag order. Every path below keeps exactly that order for each
    lag and only computes many lags side by side, one lag per vector lane, so all of
    them give the same bits as the plain double loop.

    Cost: N * (N - 1) squared differences and N - 1 divisions. Allocates nothing and
    takes no lock; uses about five kilobytes of stack to hold the samples as doubles.
*/
namespace NormalisedDifference
{
    enum class Path
    {
        scalar,   // portable C++, eight lags at a time
        sse2,     // x86-64 baseline: two lags per register, sixteen at a time
        avx2,     // four lags per register, thirty-two at a time
        avx512    // eight lags per register, sixty-four at a time
    };

    /** Computes with the dispatched path: the fastest one that this processor supports,
        unless setDispatchedPath() chose another. Does nothing when numLags < 1. */
    void compute (const float* window, int numLags, float* cmnd) noexcept;

    /** Computes with the given path; an unavailable path falls back to the scalar one.
        Every path gives the same bits. */
    void computeWith (Path path, const float* window, int numLags, float* cmnd) noexcept;

    /** The sums d(tau) alone, for tau = 1 ... numLags - 1, into d[tau], with d[0] = 0.0;
        the same arithmetic as computeWith() before the normalisation. Tests compare them
        in full double precision, where any change in the order of operations shows;
        in the float results of compute() it would show only rarely. */
    void computeDifferenceWith (Path path, const float* window, int numLags, double* d) noexcept;

    /** True when this build contains the path and this processor (and its operating
        system) can run it. The scalar path is always available. */
    bool isAvailable (Path path) noexcept;

    /** The fastest path that this processor supports, chosen once when the program loads. */
    Path getBestPath() noexcept;

    /** Makes compute() use the given path (an unavailable one: the best path), so that a
        benchmark can compare the paths inside the whole plug-in. All paths give the same
        bits: this changes nothing but the speed. Safe to call while other threads compute. */
    void setDispatchedPath (Path path) noexcept;

    /** The path that compute() uses now. */
    Path getDispatchedPath() noexcept;

    /** "scalar", "sse2", "avx2" or "avx512". */
    const char* getName (Path path) noexcept;

    /** Every path in order from the slowest to the fastest, for tests and benchmarks. */
    constexpr Path allPaths[] { Path::scalar, Path::sse2, Path::avx2, Path::avx512 };
}
