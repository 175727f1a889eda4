#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

/*  Small synthetic test signals. Every generator is deterministic: the sine is
    computed in double and rounded once to float, and the noise comes from a
    fixed-seed Mersenne Twister whose output the standard defines bit for bit, turned
    into floats without the library's (implementation-defined) distributions.
*/

/** amplitude * sin (2 pi frequency n / sampleRate + phase) for n = 0 ... numSamples - 1. */
inline std::vector<float> makeSine (double frequency, double sampleRate, int numSamples,
                                    float amplitude = 1.0f, double phase = 0.0)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::vector<float> samples ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
        samples[(size_t) n] = (float) ((double) amplitude * std::sin (twoPi * frequency * (double) n / sampleRate + phase));

    return samples;
}

/** Uniform white noise in [-amplitude, amplitude), the same for the same seed everywhere. */
inline std::vector<float> makeNoise (int numSamples, float amplitude = 0.5f, std::uint32_t seed = 12345u)
{
    std::mt19937 generator (seed);
    std::vector<float> samples ((size_t) numSamples);

    for (auto& sample : samples)
    {
        // 24 random bits give every float in [0, 1) on a 2^-24 grid exactly.
        const double unit = (double) (generator() >> 8) / 16777216.0;
        sample = (float) ((2.0 * unit - 1.0) * (double) amplitude);
    }

    return samples;
}

inline std::vector<float> makeConstant (int numSamples, float value)
{
    return std::vector<float> ((size_t) numSamples, value);
}

inline std::vector<float> makeSilence (int numSamples)
{
    return makeConstant (numSamples, 0.0f);
}

/** Sample-by-sample sum of two signals of the same length. */
inline std::vector<float> mixSignals (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> sum (a);

    for (size_t i = 0; i < sum.size() && i < b.size(); ++i)
        sum[i] += b[i];

    return sum;
}

/** The root mean square of numSamples samples, the squares summed in double in sample
    order and the result rounded once to float: the level the pitch detector reports
    for a window. */
inline float rmsLevel (const float* samples, int numSamples)
{
    double sum = 0.0;

    for (int k = 0; k < numSamples; ++k)
        sum += (double) samples[k] * (double) samples[k];

    return (float) std::sqrt (sum / (double) numSamples);
}
