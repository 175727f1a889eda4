#include "NormalisedDifference.h"
#include "testing/NormalisedDifferenceTesting.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// This file must be compiled without floating-point contraction (-ffp-contract=off,
// set in CMakeLists.txt) and without fast-math: a fused multiply-add of the square
// into the sum would change the bits.

#if defined (__x86_64__) || (defined (_M_X64) && ! defined (_M_ARM64EC))
 #define PINDRO_X86_64 1
 #include <immintrin.h>

 #if defined (_MSC_VER)
  #include <intrin.h>
 #endif
#else
 #define PINDRO_X86_64 0
#endif

// GCC and Clang compile a function for a wider instruction set only when asked per
// function, so that the binary still runs on any x86-64; MSVC accepts the intrinsics
// anywhere. The kernel is written once, for any vector width, in functions that are
// always inlined; each path's entry point is compiled for its instruction set and
// takes the whole kernel inline, so that the kernel's vector operations become that
// instruction set's. (A kernel function left out of line would be compiled for the
// baseline and could not take the wider operations inline.)
#if defined (__GNUC__) || defined (__clang__)
 #define PINDRO_TARGET(isa) __attribute__ ((target (isa)))
 #define PINDRO_KERNEL inline __attribute__ ((always_inline))
#elif defined (_MSC_VER)
 #define PINDRO_TARGET(isa)
 #define PINDRO_KERNEL __forceinline
#else
 #define PINDRO_TARGET(isa)
 #define PINDRO_KERNEL inline
#endif

// Complete unrolling of the kernel's loops over registers and sets of sums lets
// compilers keep each accumulator of its arrays in a register of its own; left as
// loops, they would keep the arrays in memory and load and store them on every step.
#if defined (__GNUC__) || defined (__clang__)
 #define PINDRO_UNROLL _Pragma ("GCC unroll 16")
#else
 #define PINDRO_UNROLL
#endif

namespace NormalisedDifference
{
namespace
{
    /*  The operations of one vector width, one lag per lane. Vectors pass by reference:
        a wide vector passed by value between functions compiled for different
        instruction sets would change the calling convention, which compilers refuse.

        squaredDifference forms ((double) w[j] - (double) w[j + lag])^2 for every lane:
        `current` points at the lanes' samples w[j] (one vector load), `lagged` holds
        w[j + lag], the same for every lane. add adds a square to a sum; maskedAdd
        leaves the lanes outside the mask untouched. maskFromBits makes the mask of the
        lanes whose bits (lane k: bit k) are set.
    */
    struct ScalarLanes
    {
        using Vec = double;
        using Mask = bool;
        static constexpr int lanes = 1, registersForTwoSums = 4;

        static void zero (Vec& v) noexcept                                { v = 0.0; }
        static void load (Vec& v, const double* source) noexcept          { v = *source; }
        static void store (double* dest, const Vec& v) noexcept           { *dest = v; }
        static void broadcast (Vec& v, const double* source) noexcept     { v = *source; }
        static void add (Vec& acc, const Vec& square) noexcept            { acc += square; }
        static void maskFromBits (Mask& mask, unsigned bits) noexcept     { mask = (bits & 1u) != 0; }

        static void squaredDifference (Vec& square, const double* current, const Vec& lagged) noexcept
        {
            const double diff = *current - lagged;
            square = diff * diff;
        }

        static void maskedAdd (Vec& acc, const Vec& square, const Mask& mask) noexcept
        {
            if (mask)
                acc += square;
        }
    };

   #if PINDRO_X86_64
    struct Sse2Lanes
    {
        using Vec = __m128d;
        using Mask = __m128d;
        static constexpr int lanes = 2, registersForTwoSums = 4;

        static void zero (Vec& v) noexcept                                { v = _mm_setzero_pd(); }
        static void load (Vec& v, const double* source) noexcept          { v = _mm_loadu_pd (source); }
        static void store (double* dest, const Vec& v) noexcept           { _mm_storeu_pd (dest, v); }
        static void broadcast (Vec& v, const double* source) noexcept     { v = _mm_load1_pd (source); }
        static void add (Vec& acc, const Vec& square) noexcept            { acc = _mm_add_pd (acc, square); }

        static void squaredDifference (Vec& square, const double* current, const Vec& lagged) noexcept
        {
            const __m128d diff = _mm_sub_pd (_mm_loadu_pd (current), lagged);
            square = _mm_mul_pd (diff, diff);
        }

        static void maskFromBits (Mask& mask, unsigned bits) noexcept
        {
            const __m128i laneBits = _mm_setr_epi32 (1, 1, 2, 2);
            const __m128i selected = _mm_and_si128 (_mm_set1_epi32 ((int) bits), laneBits);
            mask = _mm_castsi128_pd (_mm_cmpeq_epi32 (selected, laneBits));
        }

        static void maskedAdd (Vec& acc, const Vec& square, const Mask& mask) noexcept
        {
            acc = _mm_or_pd (_mm_and_pd (mask, _mm_add_pd (acc, square)), _mm_andnot_pd (mask, acc));
        }
    };

    struct Avx2Lanes
    {
        using Vec = __m256d;
        using Mask = __m256d;
        static constexpr int lanes = 4, registersForTwoSums = 4;

        PINDRO_TARGET ("avx2") static void zero (Vec& v) noexcept                            { v = _mm256_setzero_pd(); }
        PINDRO_TARGET ("avx2") static void load (Vec& v, const double* source) noexcept      { v = _mm256_loadu_pd (source); }
        PINDRO_TARGET ("avx2") static void store (double* dest, const Vec& v) noexcept       { _mm256_storeu_pd (dest, v); }
        PINDRO_TARGET ("avx2") static void broadcast (Vec& v, const double* source) noexcept { v = _mm256_broadcast_sd (source); }
        PINDRO_TARGET ("avx2") static void add (Vec& acc, const Vec& square) noexcept        { acc = _mm256_add_pd (acc, square); }

        PINDRO_TARGET ("avx2")
        static void squaredDifference (Vec& square, const double* current, const Vec& lagged) noexcept
        {
            const __m256d diff = _mm256_sub_pd (_mm256_loadu_pd (current), lagged);
            square = _mm256_mul_pd (diff, diff);
        }

        PINDRO_TARGET ("avx2")
        static void maskFromBits (Mask& mask, unsigned bits) noexcept
        {
            const __m256i laneBits = _mm256_setr_epi32 (1, 1, 2, 2, 4, 4, 8, 8);
            const __m256i selected = _mm256_and_si256 (_mm256_set1_epi32 ((int) bits), laneBits);
            mask = _mm256_castsi256_pd (_mm256_cmpeq_epi32 (selected, laneBits));
        }

        PINDRO_TARGET ("avx2")
        static void maskedAdd (Vec& acc, const Vec& square, const Mask& mask) noexcept
        {
            acc = _mm256_blendv_pd (acc, _mm256_add_pd (acc, square), mask);
        }
    };

    struct Avx512Lanes
    {
        using Vec = __m512d;
        using Mask = __mmask8;
        static constexpr int lanes = 8, registersForTwoSums = 8;

        PINDRO_TARGET ("avx512f") static void zero (Vec& v) noexcept                            { v = _mm512_setzero_pd(); }
        PINDRO_TARGET ("avx512f") static void load (Vec& v, const double* source) noexcept      { v = _mm512_loadu_pd (source); }
        PINDRO_TARGET ("avx512f") static void store (double* dest, const Vec& v) noexcept       { _mm512_storeu_pd (dest, v); }
        PINDRO_TARGET ("avx512f") static void broadcast (Vec& v, const double* source) noexcept { v = _mm512_set1_pd (*source); }
        PINDRO_TARGET ("avx512f") static void add (Vec& acc, const Vec& square) noexcept        { acc = _mm512_add_pd (acc, square); }
        static void maskFromBits (Mask& mask, unsigned bits) noexcept                            { mask = (Mask) (bits & 0xffu); }

        PINDRO_TARGET ("avx512f")
        static void squaredDifference (Vec& square, const double* current, const Vec& lagged) noexcept
        {
            const __m512d diff = _mm512_sub_pd (_mm512_loadu_pd (current), lagged);
            square = _mm512_mul_pd (diff, diff);
        }

        PINDRO_TARGET ("avx512f")
        static void maskedAdd (Vec& acc, const Vec& square, const Mask& mask) noexcept
        {
            acc = _mm512_mask_add_pd (acc, mask, acc, square);
        }
    };
   #endif

    /*  The kernel, for any vector width, adding each square to one set of sums or to
        two. The lags go in blocks of `registers` registers, lane k of register r
        holding lag L + r * lanes + k of the block that starts at lag L. The block's
        terms arrive from time L (its first lag's term i = 0) to time
        L + blockLags - 1 + numCurrent - 1. Each step is one arrival time u: the
        arriving sample x[u] is broadcast to every lane, and lane k of register r takes
        term i = u - L - r * lanes - k, whose samples x[u - L - r * lanes - k] lie in
        order in the newest-first layout, one vector load per register. So every lane's
        terms go in increasing i, as in the plain loop, and the accumulators stay in
        registers for a whole run of times.

        In the first and last blockLags - 1 steps of a block some lanes have no term
        (i below 0 or beyond numCurrent - 1); those steps are masked so that their sums
        stay untouched. Lanes of lags beyond numLags - 1 form sums that nobody reads.
    */
    template <typename Lanes, int numSums>
    struct Kernel
    {
        using Vec = typename Lanes::Vec;
        using Mask = typename Lanes::Mask;
        static constexpr int lanes = Lanes::lanes;
        static constexpr int registers = numSums == 1 ? 8 : Lanes::registersForTwoSums;
        static constexpr int blockLags = registers * lanes;
        static_assert (blockLags - 1 <= maxReadBeyondOldest, "a block reads at most this far past the oldest sample");
        static_assert ((maxReadBeyondOldest + 1) % blockLags == 0, "sum arrays hold whole blocks");

        struct Sums
        {
            Vec acc[(std::size_t) numSums][(std::size_t) registers];
        };

        // The first set of sums starts at zero at the block's first time; any other set
        // carries on from earlier terms.
        PINDRO_KERNEL static void loadSums (Sums& s, double* const* sums, int lag, bool startsHere) noexcept
        {
            PINDRO_UNROLL
            for (int r = 0; r < registers; ++r)
            {
                if (startsHere)
                    Lanes::zero (s.acc[0][r]);
                else
                    Lanes::load (s.acc[0][r], sums[0] + lag + r * lanes);
            }

            PINDRO_UNROLL
            for (int k = 1; k < numSums; ++k)
                PINDRO_UNROLL
                for (int r = 0; r < registers; ++r)
                    Lanes::load (s.acc[k][r], sums[k] + lag + r * lanes);
        }

        PINDRO_KERNEL static void storeSums (const Sums& s, double* const* sums, int lag) noexcept
        {
            PINDRO_UNROLL
            for (int k = 0; k < numSums; ++k)
                PINDRO_UNROLL
                for (int r = 0; r < registers; ++r)
                    Lanes::store (sums[k] + lag + r * lanes, s.acc[k][r]);
        }

        // current[r * lanes + k] is the sample of lane k of register r, *lagged the arriving one.
        PINDRO_KERNEL static void step (Sums& s, const double* current, const double* lagged) noexcept
        {
            Vec x;
            Lanes::broadcast (x, lagged);

            PINDRO_UNROLL
            for (int r = 0; r < registers; ++r)
            {
                Vec square;
                Lanes::squaredDifference (square, current + r * lanes, x);

                PINDRO_UNROLL
                for (int k = 0; k < numSums; ++k)
                    Lanes::add (s.acc[k][r], square);
            }
        }

        // step() where only the block's lanes whose bits are set (lane k of register r:
        // bit r * lanes + k) have a term.
        PINDRO_KERNEL static void maskedStep (Sums& s, const double* current, const double* lagged, std::uint64_t withTerm) noexcept
        {
            Vec x;
            Lanes::broadcast (x, lagged);

            PINDRO_UNROLL
            for (int r = 0; r < registers; ++r)
            {
                Vec square;
                Lanes::squaredDifference (square, current + r * lanes, x);
                Mask mask;
                Lanes::maskFromBits (mask, (unsigned) (withTerm >> (r * lanes)));

                PINDRO_UNROLL
                for (int k = 0; k < numSums; ++k)
                    Lanes::maskedAdd (s.acc[k][r], square, mask);
            }
        }

        // Lane m of the block (m = r * lanes + k) takes term i = offset - m, which
        // exists for 0 <= i <= numCurrent - 1.
        PINDRO_KERNEL static std::uint64_t lanesWithTerm (int offset, int numCurrent) noexcept
        {
            const int first = std::clamp (offset - numCurrent + 1, 0, blockLags);
            const int end = std::clamp (offset + 1, 0, blockLags);

            if (first >= end)
                return 0;

            return (~std::uint64_t {} >> (64 - (end - first))) << first;
        }

        PINDRO_KERNEL static void addTerms (const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                                            double* const* sums) noexcept
        {
            const int begin = std::max (firstTime, 0);
            const int finish = std::min (endTime, numCurrent + numLags - 1);

            // The first block whose terms still arrive at time begin.
            const int behind = begin - (blockLags + numCurrent - 2);
            const int firstBlock = behind > 0 ? (behind + blockLags - 1) / blockLags * blockLags : 0;

            for (int lag = firstBlock; lag < numLags && lag < finish; lag += blockLags)
            {
                const int blockBegin = std::max (begin, lag);
                const int blockEnd = std::min (finish, lag + blockLags + numCurrent - 1);

                // Every lane has a term at times lag + blockLags - 1 ... lag + numCurrent - 1.
                const int fullBegin = std::min (std::max (blockBegin, lag + blockLags - 1), blockEnd);
                const int fullEnd = std::max (fullBegin, std::min (blockEnd, lag + numCurrent));

                Sums s;
                loadSums (s, sums, lag, blockBegin == lag);
                int u = blockBegin;

                for (; u < fullBegin; ++u)
                    maskedStep (s, first - (u - lag), first - u, lanesWithTerm (u - lag, numCurrent));

                for (; u < fullEnd; ++u)
                    step (s, first - (u - lag), first - u);

                for (; u < blockEnd; ++u)
                    maskedStep (s, first - (u - lag), first - u, lanesWithTerm (u - lag, numCurrent));

                storeSums (s, sums, lag);
            }
        }
    };

    template <typename Lanes>
    PINDRO_KERNEL void addTermsOnce (const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                                     double* sums, double* continued) noexcept
    {
        if (continued == nullptr)
        {
            double* const one[] { sums };
            Kernel<Lanes, 1>::addTerms (first, numCurrent, numLags, firstTime, endTime, one);
        }
        else
        {
            double* const two[] { sums, continued };
            Kernel<Lanes, 2>::addTerms (first, numCurrent, numLags, firstTime, endTime, two);
        }
    }

    // One entry point per path, each compiled for its instruction set.
    void addTermsScalar (const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                         double* sums, double* continued) noexcept
    {
        addTermsOnce<ScalarLanes> (first, numCurrent, numLags, firstTime, endTime, sums, continued);
    }

   #if PINDRO_X86_64
    void addTermsSse2 (const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                       double* sums, double* continued) noexcept
    {
        addTermsOnce<Sse2Lanes> (first, numCurrent, numLags, firstTime, endTime, sums, continued);
    }

    PINDRO_TARGET ("avx2")
    void addTermsAvx2 (const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                       double* sums, double* continued) noexcept
    {
        addTermsOnce<Avx2Lanes> (first, numCurrent, numLags, firstTime, endTime, sums, continued);
    }

    PINDRO_TARGET ("avx512f")
    void addTermsAvx512 (const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                         double* sums, double* continued) noexcept
    {
        addTermsOnce<Avx512Lanes> (first, numCurrent, numLags, firstTime, endTime, sums, continued);
    }
   #endif

    //==============================================================================
    struct CpuFeatures
    {
        bool avx2 = false;
        bool avx512f = false;
    };

    CpuFeatures detectCpuFeatures() noexcept
    {
        CpuFeatures features;

       #if PINDRO_X86_64 && defined (_MSC_VER)
        // The instruction sets count only when the operating system saves the wider
        // registers on a context switch (XCR0: YMM state for AVX, ZMM state too for AVX-512).
        int info[4] {};
        __cpuid (info, 0);
        const int maxLeaf = info[0];

        __cpuid (info, 1);
        const bool osxsave = (info[2] & (1 << 27)) != 0;
        const bool avx = (info[2] & (1 << 28)) != 0;

        if (osxsave && avx && maxLeaf >= 7)
        {
            const auto xcr0 = _xgetbv (0);
            const bool ymmState = (xcr0 & 0x6) == 0x6;
            const bool zmmState = (xcr0 & 0xe6) == 0xe6;

            __cpuidex (info, 7, 0);
            features.avx2 = ymmState && (info[1] & (1 << 5)) != 0;
            features.avx512f = zmmState && (info[1] & (1 << 16)) != 0;
        }
       #elif PINDRO_X86_64
        // These checks include the operating system's support for the wider registers.
        __builtin_cpu_init();
        features.avx2 = __builtin_cpu_supports ("avx2") != 0;
        features.avx512f = __builtin_cpu_supports ("avx512f") != 0;
       #endif

        return features;
    }

    const CpuFeatures cpuFeatures = detectCpuFeatures();

    Path chooseBestPath() noexcept
    {
        Path best = Path::scalar;

        for (auto path : allPaths)
            if (isAvailable (path))
                best = path;

        return best;
    }

    const Path bestPath = chooseBestPath();

    // What getAddTerms() hands out: the best path unless a test or benchmark chose another.
    std::atomic<Path> dispatchedPath { bestPath };

    AddTerms* kernelFor (Path path) noexcept
    {
        switch (isAvailable (path) ? path : Path::scalar)
        {
           #if PINDRO_X86_64
            case Path::sse2:    return addTermsSse2;
            case Path::avx2:    return addTermsAvx2;
            case Path::avx512:  return addTermsAvx512;
           #else
            case Path::sse2:
            case Path::avx2:
            case Path::avx512:
           #endif
            case Path::scalar:  break;
        }

        return addTermsScalar;
    }

    // The whole set of sums of window[0 ... 2 numLags - 2] (floats, oldest first), from
    // a copy of the samples as doubles in the layout addTerms() reads.
    std::vector<double> sumsOfWholeWindow (Path path, const float* window, int numLags)
    {
        const int numSamples = 2 * numLags - 1;
        std::vector<double> newestFirst ((size_t) (numSamples + maxReadBeyondOldest), 0.0);

        for (int i = 0; i < numSamples; ++i)
            newestFirst[(size_t) (numSamples - 1 - i)] = (double) window[i];

        std::vector<double> sums ((size_t) sumsLength (numLags));
        addTermsWith (path, newestFirst.data() + (numSamples - 1), numLags, numLags, 0, numSamples, sums.data(), nullptr);
        return sums;
    }
}

//==============================================================================
int sumsLength (int numLags) noexcept
{
    constexpr int widestBlock = maxReadBeyondOldest + 1;
    return numLags > 0 ? (numLags + widestBlock - 1) / widestBlock * widestBlock : 0;
}

AddTerms* getAddTerms() noexcept
{
    return kernelFor (getDispatchedPath());
}

void normalise (const double* sums, int firstLag, int endLag, double& runningSum, float* cmnd) noexcept
{
    for (int tau = firstLag; tau < endLag; ++tau)
    {
        const double d = sums[tau];
        runningSum += d;
        cmnd[tau] = runningSum > 0.0 ? (float) (((double) tau * d) / runningSum) : 1.0f;
    }
}

//==============================================================================
bool isAvailable (Path path) noexcept
{
    switch (path)
    {
        case Path::scalar:  return true;
        case Path::sse2:    return PINDRO_X86_64 != 0;
        case Path::avx2:    return PINDRO_X86_64 != 0 && cpuFeatures.avx2;
        case Path::avx512:  return PINDRO_X86_64 != 0 && cpuFeatures.avx512f;
    }

    return false;
}

Path getBestPath() noexcept
{
    return bestPath;
}

void setDispatchedPath (Path path) noexcept
{
    dispatchedPath.store (isAvailable (path) ? path : bestPath, std::memory_order_relaxed);
}

Path getDispatchedPath() noexcept
{
    return dispatchedPath.load (std::memory_order_relaxed);
}

const char* getName (Path path) noexcept
{
    switch (path)
    {
        case Path::scalar:  return "scalar";
        case Path::sse2:    return "sse2";
        case Path::avx2:    return "avx2";
        case Path::avx512:  return "avx512";
    }

    return "unknown";
}

void addTermsWith (Path path, const double* first, int numCurrent, int numLags, int firstTime, int endTime,
                   double* sums, double* continued) noexcept
{
    kernelFor (path) (first, numCurrent, numLags, firstTime, endTime, sums, continued);
}

void computeWith (Path path, const float* window, int numLags, float* cmnd)
{
    if (numLags < 1)
        return;

    const auto sums = sumsOfWholeWindow (path, window, numLags);
    cmnd[0] = 1.0f;
    double runningSum = 0.0;
    normalise (sums.data(), 1, numLags, runningSum, cmnd);
}

void compute (const float* window, int numLags, float* cmnd)
{
    computeWith (getDispatchedPath(), window, numLags, cmnd);
}

void computeDifferenceWith (Path path, const float* window, int numLags, double* d)
{
    if (numLags < 1)
        return;

    const auto sums = sumsOfWholeWindow (path, window, numLags);
    d[0] = 0.0;
    std::copy (sums.begin() + 1, sums.begin() + numLags, d + 1);
}
}
