#include "NormalisedDifference.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

// This file must be compiled without floating-point contraction (-ffp-contract=off,
// set in CMakeLists.txt) and without fast-math: a fused multiply-add of the square
// into the sum would change the bits.

#if defined (__x86_64__) || (defined (_M_X64) && ! defined (_M_ARM64EC))
 #define PINDRO_X86_64 1
 #include <immintrin.h>

 #if defined (_MSC_VER)
  #include <intrin.h>
 #endif

 // GCC and Clang compile a function for a wider instruction set only when asked
 // per function, so that the binary still runs on any x86-64; MSVC accepts the
 // intrinsics anywhere.
 #if defined (__GNUC__) || defined (__clang__)
  #define PINDRO_TARGET(isa) __attribute__ ((target (isa)))
 #else
  #define PINDRO_TARGET(isa)
 #endif
#else
 #define PINDRO_X86_64 0
#endif

namespace NormalisedDifference
{
namespace
{
    /*  Every path runs the same scheme. The lags are taken in passes of consecutive
        lags, each pass split into register blocks: one accumulator per lag, one lag
        per vector lane. For each lag the accumulator adds its squared differences in
        increasing j, exactly as the plain loop does; only the interleaving of the
        lags differs, and that changes no bit. After each pass the running sum and
        the divisions follow in increasing lag order.

        The samples reach the vector registers as doubles, converted chunk by chunk
        into small buffers on the stack: the lag-free side ("current", w[j]) in the
        layout its kernel loads best, the lagged side (w[j + lag]) in plain order.
        Positions outside the samples that may be read hold 0.0; they only ever meet
        lanes whose results are thrown away.

        In the plain and duplicated layouts, step s of a kernel is j = s for every
        lane: w[j] is broadcast and set against a vector of lagged samples. The wide
        kernels run skewed instead: at step s, lane k handles j = s - k, so that the
        lagged sample w[s + lag of lane 0] is the same for all lanes of a register
        (one broadcast, never split across cache lines) and the current samples
        w[s], w[s - 1], ... form one vector shared by all registers, loaded from the
        reversed layout. The first and last lanes - 1 steps then hold lanes without
        a sample, which are masked out so that their accumulators stay untouched.
    */
    enum class CurrentLayout
    {
        plain,        // current[i] = w[s0 + i]
        duplicated,   // current[2i] = current[2i + 1] = w[s0 + i], for loading pairs
        reversed      // current[m] = w[s0 + count - 1 - m], lanes - 1 more at the end
    };

    // Steps per chunk, and so samples converted to doubles at a time, and lags whose
    // sums one pass over the samples forms. The buffers on the stack then take about
    // five kilobytes.
    constexpr int chunkSteps = 128, lagsPerPass = 128;

    // window[first ... first + count - 1] as doubles; positions outside [0, readEnd) become 0.0.
    void convertPlain (const float* window, int first, int count, int readEnd, double* dest) noexcept
    {
        const int begin = std::min (count, std::max (0, -first));
        const int end = std::max (begin, std::min (count, readEnd - first));

        std::fill (dest, dest + begin, 0.0);

        for (int i = begin; i < end; ++i)
            dest[i] = (double) window[first + i];

        std::fill (dest + end, dest + count, 0.0);
    }

    template <CurrentLayout layout, int lanes>
    void convertCurrent (const float* window, int numLags, int firstStep, int count, double* dest) noexcept
    {
        if constexpr (layout == CurrentLayout::plain)
        {
            convertPlain (window, firstStep, count, numLags, dest);
        }
        else if constexpr (layout == CurrentLayout::duplicated)
        {
            for (int i = 0; i < count; ++i)
                dest[2 * i] = dest[2 * i + 1] = (double) window[firstStep + i];
        }
        else
        {
            // dest[m] = w[last - m], for last - m in 0 ... numLags - 1.
            const int last = firstStep + count - 1;
            const int size = count + lanes - 1;
            const int begin = std::min (size, std::max (0, last - numLags + 1));
            const int end = std::max (begin, std::min (size, last + 1));

            std::fill (dest, dest + begin, 0.0);

            for (int m = begin; m < end; ++m)
                dest[m] = (double) window[last - m];

            std::fill (dest + end, dest + size, 0.0);
        }
    }

    // Forms the sums d(tau) with the kernel, one pass of lags at a time, and hands each
    // pass to usePass (firstLag, endLag, sums) in increasing lag order, with
    // sums[tau - firstLag] = d(tau). A kernel adds the squared differences of `count`
    // steps, starting at step firstStep, to the sums of one register block of lags;
    // `lagged` starts at the block's first lag: lagged[i] = w[firstStep + firstLagOfBlock + i].
    template <typename Kernel, typename UsePass>
    void sumInPasses (const float* window, int numLags, UsePass&& usePass) noexcept
    {
        constexpr int lanes = Kernel::lanes;
        constexpr int blockLags = Kernel::lagsPerBlock;
        static_assert (lagsPerPass % blockLags == 0, "a pass holds whole register blocks");
        constexpr bool skewed = Kernel::layout == CurrentLayout::reversed;

        alignas (64) double current[(std::size_t) (2 * chunkSteps + lanes)];
        alignas (64) double lagged[chunkSteps + lagsPerPass];
        alignas (64) double sums[lagsPerPass];

        const int readEnd = 2 * numLags - 1;
        const int numSteps = skewed ? numLags + lanes - 1 : numLags;

        for (int firstLag = 1; firstLag < numLags; firstLag += lagsPerPass)
        {
            const int endLag = std::min (firstLag + lagsPerPass, numLags);
            const int numBlocks = (endLag - firstLag + blockLags - 1) / blockLags;
            std::fill (sums, sums + lagsPerPass, 0.0);

            for (int firstStep = 0; firstStep < numSteps; firstStep += chunkSteps)
            {
                const int count = std::min (chunkSteps, numSteps - firstStep);
                convertCurrent<Kernel::layout, lanes> (window, numLags, firstStep, count, current);
                convertPlain (window, firstStep + firstLag, count + numBlocks * blockLags - 1, readEnd, lagged);

                for (int block = 0; block < numBlocks; ++block)
                    Kernel::accumulate (current, lagged + block * blockLags, firstStep, count, numLags,
                                        sums + block * blockLags);
            }

            usePass (firstLag, endLag, (const double*) sums);
        }
    }

    //==============================================================================
    struct ScalarKernel
    {
        static constexpr CurrentLayout layout = CurrentLayout::plain;
        static constexpr int lanes = 1, lagsPerBlock = 8;

        static void accumulate (const double* current, const double* lagged, int, int count, int,
                                double* sums) noexcept
        {
            double acc[lagsPerBlock];
            std::copy (sums, sums + lagsPerBlock, acc);

            for (int s = 0; s < count; ++s)
            {
                const double x = current[s];

                for (int k = 0; k < lagsPerBlock; ++k)
                {
                    const double diff = x - lagged[s + k];
                    acc[k] += diff * diff;
                }
            }

            std::copy (acc, acc + lagsPerBlock, sums);
        }
    };

   #if PINDRO_X86_64
    // The vector kernels keep eight accumulator registers, named one by one: held in
    // an array, compilers keep them in registers too but also store them to memory
    // on every step. Eight independent sums hide the latency of the additions.

    //==============================================================================
    inline __m128d addSquaredDifference (__m128d acc, __m128d x, const double* lagged) noexcept
    {
        const __m128d diff = _mm_sub_pd (x, _mm_loadu_pd (lagged));
        return _mm_add_pd (acc, _mm_mul_pd (diff, diff));
    }

    struct Sse2Kernel
    {
        static constexpr CurrentLayout layout = CurrentLayout::duplicated;
        static constexpr int lanes = 2, lagsPerBlock = 8 * lanes;

        static void accumulate (const double* current, const double* lagged, int, int count, int,
                                double* sums) noexcept
        {
            __m128d a0 = _mm_loadu_pd (sums),      a1 = _mm_loadu_pd (sums + 2),
                    a2 = _mm_loadu_pd (sums + 4),  a3 = _mm_loadu_pd (sums + 6),
                    a4 = _mm_loadu_pd (sums + 8),  a5 = _mm_loadu_pd (sums + 10),
                    a6 = _mm_loadu_pd (sums + 12), a7 = _mm_loadu_pd (sums + 14);

            for (int s = 0; s < count; ++s)
            {
                const __m128d x = _mm_load_pd (current + 2 * s);
                const double* l = lagged + s;
                a0 = addSquaredDifference (a0, x, l);
                a1 = addSquaredDifference (a1, x, l + 2);
                a2 = addSquaredDifference (a2, x, l + 4);
                a3 = addSquaredDifference (a3, x, l + 6);
                a4 = addSquaredDifference (a4, x, l + 8);
                a5 = addSquaredDifference (a5, x, l + 10);
                a6 = addSquaredDifference (a6, x, l + 12);
                a7 = addSquaredDifference (a7, x, l + 14);
            }

            _mm_storeu_pd (sums, a0);      _mm_storeu_pd (sums + 2, a1);
            _mm_storeu_pd (sums + 4, a2);  _mm_storeu_pd (sums + 6, a3);
            _mm_storeu_pd (sums + 8, a4);  _mm_storeu_pd (sums + 10, a5);
            _mm_storeu_pd (sums + 12, a6); _mm_storeu_pd (sums + 14, a7);
        }
    };

    //==============================================================================
    // The skewed kernels: at step s, lane k handles j = s - k, which holds a sample
    // only when 0 <= s - k < numLags. The steps in which every lane has one run
    // unmasked; the others keep the sums of the lanes without a sample untouched.
    struct SkewedSteps
    {
        int fullBegin, fullEnd;   // local steps [fullBegin, fullEnd) have a sample in every lane

        SkewedSteps (int lanes, int firstStep, int count, int numLags) noexcept
            : fullBegin (std::min (count, std::max (0, lanes - 1 - firstStep))),
              fullEnd (std::max (fullBegin, std::min (count, numLags - firstStep)))
        {
        }

        static int firstLaneWithSample (int step, int numLags) noexcept     { return std::max (0, step - numLags + 1); }
        static int lastLaneWithSample (int step, int lanes) noexcept        { return std::min (lanes - 1, step); }
    };

    //==============================================================================
    struct Avx2Sums
    {
        __m256d a0, a1, a2, a3, a4, a5, a6, a7;
    };

    PINDRO_TARGET ("avx2")
    inline __m256d addSquaredDifference (__m256d acc, __m256d x, const double* lagged) noexcept
    {
        const __m256d diff = _mm256_sub_pd (x, _mm256_broadcast_sd (lagged));
        return _mm256_add_pd (acc, _mm256_mul_pd (diff, diff));
    }

    PINDRO_TARGET ("avx2")
    inline __m256d addSquaredDifference (__m256d acc, __m256d x, const double* lagged, __m256d withSample) noexcept
    {
        return _mm256_blendv_pd (acc, addSquaredDifference (acc, x, lagged), withSample);
    }

    struct Avx2Kernel
    {
        static constexpr CurrentLayout layout = CurrentLayout::reversed;
        static constexpr int lanes = 4, lagsPerBlock = 8 * lanes;

        PINDRO_TARGET ("avx2")
        static void accumulate (const double* current, const double* lagged, int firstStep, int count,
                                int numLags, double* sums) noexcept
        {
            Avx2Sums a { _mm256_loadu_pd (sums),      _mm256_loadu_pd (sums + 4),
                         _mm256_loadu_pd (sums + 8),  _mm256_loadu_pd (sums + 12),
                         _mm256_loadu_pd (sums + 16), _mm256_loadu_pd (sums + 20),
                         _mm256_loadu_pd (sums + 24), _mm256_loadu_pd (sums + 28) };

            const SkewedSteps steps (lanes, firstStep, count, numLags);

            for (int s = 0; s < steps.fullBegin; ++s)
                maskedStep (a, current + count - 1 - s, lagged + s, firstStep + s, numLags);

            for (int s = steps.fullBegin; s < steps.fullEnd; ++s)
            {
                const __m256d x = _mm256_loadu_pd (current + count - 1 - s);
                const double* l = lagged + s;
                a.a0 = addSquaredDifference (a.a0, x, l);
                a.a1 = addSquaredDifference (a.a1, x, l + 4);
                a.a2 = addSquaredDifference (a.a2, x, l + 8);
                a.a3 = addSquaredDifference (a.a3, x, l + 12);
                a.a4 = addSquaredDifference (a.a4, x, l + 16);
                a.a5 = addSquaredDifference (a.a5, x, l + 20);
                a.a6 = addSquaredDifference (a.a6, x, l + 24);
                a.a7 = addSquaredDifference (a.a7, x, l + 28);
            }

            for (int s = steps.fullEnd; s < count; ++s)
                maskedStep (a, current + count - 1 - s, lagged + s, firstStep + s, numLags);

            _mm256_storeu_pd (sums, a.a0);      _mm256_storeu_pd (sums + 4, a.a1);
            _mm256_storeu_pd (sums + 8, a.a2);  _mm256_storeu_pd (sums + 12, a.a3);
            _mm256_storeu_pd (sums + 16, a.a4); _mm256_storeu_pd (sums + 20, a.a5);
            _mm256_storeu_pd (sums + 24, a.a6); _mm256_storeu_pd (sums + 28, a.a7);
        }

        PINDRO_TARGET ("avx2")
        static void maskedStep (Avx2Sums& a, const double* current, const double* l, int step, int numLags) noexcept
        {
            const __m256d laneIndex = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0);
            const __m256d first = _mm256_set1_pd ((double) SkewedSteps::firstLaneWithSample (step, numLags));
            const __m256d last = _mm256_set1_pd ((double) SkewedSteps::lastLaneWithSample (step, lanes));
            const __m256d m = _mm256_and_pd (_mm256_cmp_pd (laneIndex, first, _CMP_GE_OQ),
                                             _mm256_cmp_pd (laneIndex, last, _CMP_LE_OQ));
            const __m256d x = _mm256_loadu_pd (current);
            a.a0 = addSquaredDifference (a.a0, x, l, m);
            a.a1 = addSquaredDifference (a.a1, x, l + 4, m);
            a.a2 = addSquaredDifference (a.a2, x, l + 8, m);
            a.a3 = addSquaredDifference (a.a3, x, l + 12, m);
            a.a4 = addSquaredDifference (a.a4, x, l + 16, m);
            a.a5 = addSquaredDifference (a.a5, x, l + 20, m);
            a.a6 = addSquaredDifference (a.a6, x, l + 24, m);
            a.a7 = addSquaredDifference (a.a7, x, l + 28, m);
        }
    };

    //==============================================================================
    struct Avx512Sums
    {
        __m512d a0, a1, a2, a3, a4, a5, a6, a7;
    };

    PINDRO_TARGET ("avx512f")
    inline __m512d addSquaredDifference (__m512d acc, __m512d x, const double* lagged) noexcept
    {
        const __m512d diff = _mm512_sub_pd (x, _mm512_set1_pd (*lagged));
        return _mm512_add_pd (acc, _mm512_mul_pd (diff, diff));
    }

    PINDRO_TARGET ("avx512f")
    inline __m512d addSquaredDifference (__m512d acc, __m512d x, const double* lagged, __mmask8 withSample) noexcept
    {
        const __m512d diff = _mm512_sub_pd (x, _mm512_set1_pd (*lagged));
        return _mm512_mask_add_pd (acc, withSample, acc, _mm512_mul_pd (diff, diff));
    }

    struct Avx512Kernel
    {
        static constexpr CurrentLayout layout = CurrentLayout::reversed;
        static constexpr int lanes = 8, lagsPerBlock = 8 * lanes;

        PINDRO_TARGET ("avx512f")
        static void accumulate (const double* current, const double* lagged, int firstStep, int count,
                                int numLags, double* sums) noexcept
        {
            Avx512Sums a { _mm512_loadu_pd (sums),      _mm512_loadu_pd (sums + 8),
                           _mm512_loadu_pd (sums + 16), _mm512_loadu_pd (sums + 24),
                           _mm512_loadu_pd (sums + 32), _mm512_loadu_pd (sums + 40),
                           _mm512_loadu_pd (sums + 48), _mm512_loadu_pd (sums + 56) };

            const SkewedSteps steps (lanes, firstStep, count, numLags);

            for (int s = 0; s < steps.fullBegin; ++s)
                maskedStep (a, current + count - 1 - s, lagged + s, firstStep + s, numLags);

            for (int s = steps.fullBegin; s < steps.fullEnd; ++s)
            {
                const __m512d x = _mm512_loadu_pd (current + count - 1 - s);
                const double* l = lagged + s;
                a.a0 = addSquaredDifference (a.a0, x, l);
                a.a1 = addSquaredDifference (a.a1, x, l + 8);
                a.a2 = addSquaredDifference (a.a2, x, l + 16);
                a.a3 = addSquaredDifference (a.a3, x, l + 24);
                a.a4 = addSquaredDifference (a.a4, x, l + 32);
                a.a5 = addSquaredDifference (a.a5, x, l + 40);
                a.a6 = addSquaredDifference (a.a6, x, l + 48);
                a.a7 = addSquaredDifference (a.a7, x, l + 56);
            }

            for (int s = steps.fullEnd; s < count; ++s)
                maskedStep (a, current + count - 1 - s, lagged + s, firstStep + s, numLags);

            _mm512_storeu_pd (sums, a.a0);      _mm512_storeu_pd (sums + 8, a.a1);
            _mm512_storeu_pd (sums + 16, a.a2); _mm512_storeu_pd (sums + 24, a.a3);
            _mm512_storeu_pd (sums + 32, a.a4); _mm512_storeu_pd (sums + 40, a.a5);
            _mm512_storeu_pd (sums + 48, a.a6); _mm512_storeu_pd (sums + 56, a.a7);
        }

        PINDRO_TARGET ("avx512f")
        static void maskedStep (Avx512Sums& a, const double* current, const double* l, int step, int numLags) noexcept
        {
            const auto m = (__mmask8) (((2u << SkewedSteps::lastLaneWithSample (step, lanes)) - 1u)
                                       & ~((1u << SkewedSteps::firstLaneWithSample (step, numLags)) - 1u));
            const __m512d x = _mm512_loadu_pd (current);
            a.a0 = addSquaredDifference (a.a0, x, l, m);
            a.a1 = addSquaredDifference (a.a1, x, l + 8, m);
            a.a2 = addSquaredDifference (a.a2, x, l + 16, m);
            a.a3 = addSquaredDifference (a.a3, x, l + 24, m);
            a.a4 = addSquaredDifference (a.a4, x, l + 32, m);
            a.a5 = addSquaredDifference (a.a5, x, l + 40, m);
            a.a6 = addSquaredDifference (a.a6, x, l + 48, m);
            a.a7 = addSquaredDifference (a.a7, x, l + 56, m);
        }
    };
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

    // What compute() uses: the best path unless a benchmark chose another.
    std::atomic<Path> dispatchedPath { bestPath };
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

namespace
{
    template <typename UsePass>
    void sumWithPath (Path path, const float* window, int numLags, UsePass&& usePass) noexcept
    {
        if (! isAvailable (path))
            path = Path::scalar;

        switch (path)
        {
           #if PINDRO_X86_64
            case Path::sse2:    sumInPasses<Sse2Kernel>   (window, numLags, usePass); return;
            case Path::avx2:    sumInPasses<Avx2Kernel>   (window, numLags, usePass); return;
            case Path::avx512:  sumInPasses<Avx512Kernel> (window, numLags, usePass); return;
           #else
            case Path::sse2:
            case Path::avx2:
            case Path::avx512:
           #endif
            case Path::scalar:  break;
        }

        sumInPasses<ScalarKernel> (window, numLags, usePass);
    }
}

void computeWith (Path path, const float* window, int numLags, float* cmnd) noexcept
{
    if (numLags < 1)
        return;

    cmnd[0] = 1.0f;
    double runningSum = 0.0;

    sumWithPath (path, window, numLags, [cmnd, &runningSum] (int firstLag, int endLag, const double* sums)
    {
        for (int tau = firstLag; tau < endLag; ++tau)
        {
            const double d = sums[tau - firstLag];
            runningSum += d;
            cmnd[tau] = runningSum > 0.0 ? (float) (((double) tau * d) / runningSum) : 1.0f;
        }
    });
}

void computeDifferenceWith (Path path, const float* window, int numLags, double* d) noexcept
{
    if (numLags < 1)
        return;

    d[0] = 0.0;

    sumWithPath (path, window, numLags, [d] (int firstLag, int endLag, const double* sums)
    {
        std::copy (sums, sums + (endLag - firstLag), d + firstLag);
    });
}

void compute (const float* window, int numLags, float* cmnd) noexcept
{
    computeWith (getDispatchedPath(), window, numLags, cmnd);
}
}
