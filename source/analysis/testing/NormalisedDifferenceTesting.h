#pragma once

#include "NormalisedDifference.h"

/**
    What the tests and benchmarks need of the normalised difference beyond what the
    plug-in uses: every vector path by name, the dispatch to a chosen path, and the whole
    function computed at once from a window of floats. Only the tests and benchmarks have
    this folder on their include path.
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

    /** Every path in order from the slowest to the fastest. */
    constexpr Path allPaths[] { Path::scalar, Path::sse2, Path::avx2, Path::avx512 };

    /** True when this build contains the path and this processor (and its operating
        system) can run it. The scalar path is always available. */
    bool isAvailable (Path path) noexcept;

    /** The fastest path that this processor supports, chosen once when the program loads. */
    Path getBestPath() noexcept;

    /** Makes getAddTerms(), and so every pitch detector prepared from now on, use the
        given path (an unavailable one: the best path), so that a benchmark can compare
        the paths inside the whole plug-in; compute() uses it at once. A detector keeps
        the path it was prepared with until it prepares again, so a switch never mixes
        two paths' partial sums. All paths give the same bits: this changes nothing but
        the speed. Safe to call while other threads compute. */
    void setDispatchedPath (Path path) noexcept;

    /** The path that getAddTerms() hands out now. */
    Path getDispatchedPath() noexcept;

    /** "scalar", "sse2", "avx2" or "avx512". */
    const char* getName (Path path) noexcept;

    /** The given path's addTerms(); an unavailable path falls back to the scalar one. */
    void addTermsWith (Path path, const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                       double* sums, double* continued) noexcept;

    /** The whole normalised difference of window[0] ... window[2 numLags - 2] (floats,
        oldest first) into cmnd[0] ... cmnd[numLags - 1], with the given path; does
        nothing when numLags < 1. Reads nothing beyond those samples. Allocates its
        working memory. */
    void computeWith (Path path, const float* window, int numLags, float* cmnd);

    /** computeWith() with the dispatched path. */
    void compute (const float* window, int numLags, float* cmnd);

    /** The sums d(tau) alone, for tau = 1 ... numLags - 1, into d[tau], with d[0] = 0.0;
        the same arithmetic as computeWith() before the normalisation. Tests compare them
        in full double precision, where any change in the order of operations shows; in
        the float results of computeWith() it would show only rarely. */
    void computeDifferenceWith (Path path, const float* window, int numLags, double* d);
}
