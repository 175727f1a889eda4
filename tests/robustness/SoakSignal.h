#pragma once

#include "SungLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

/*  A long, varied test signal for soak runs, generated segment by segment from a
    fixed seed: sung lines (SungLine.h), noise bursts, silence, sine sweeps across the
    whole detectable range, hard-clipped and over-range passages, tails that decay into
    denormal levels, and short non-finite glitches. The same seed and sample rate give the same samples everywhere: all
    randomness comes from a Mersenne Twister's bits, never from the library's
    (implementation-defined) distributions.
*/
class SoakRandom
{
public:
    explicit SoakRandom (std::uint32_t seed) : generator (seed) {}

    /** Uniform in [0, 1). */
    double unit()                           { return (double) (generator() >> 5) / 134217728.0; }
    double between (double low, double high) { return low + (high - low) * unit(); }

    /** Uniform whole number in [low, high]. */
    int integer (int low, int high)
    {
        return low + (int) std::min ((double) (high - low), std::floor (unit() * (double) (high - low + 1)));
    }

    bool chance (double probability)        { return unit() < probability; }

private:
    std::mt19937 generator;
};

class SoakSignal
{
public:
    enum class Kind { melody, clipped, noiseBurst, silence, sweep, denormalTail, nonFinite };
    static constexpr int numKinds = 7;

    /** everything: all kinds of segment; sungLine: a singer's phrases with breaths
        (melodies, silence and soft noise only). */
    enum class Mix { everything, sungLine };

    SoakSignal (double sampleRateToUse, std::uint32_t seed, Mix mixToUse = Mix::everything)
        : sampleRate (sampleRateToUse), mix (mixToUse), random (seed)
    {
    }

    /** Writes the next numSamples samples of the signal. */
    void fill (float* destination, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (position >= segment.size())
                startNextSegment();

            destination[i] = segment[position++];
        }
    }

    /** How many segments of each kind have started so far. */
    int segmentsOf (Kind kind) const { return counts[(size_t) kind]; }

private:
    static constexpr double twoPi = 6.283185307179586476925286766559;

    int samplesFor (double seconds) const { return std::max (1, (int) (seconds * sampleRate)); }

    void startNextSegment()
    {
        // Melodies dominate, as in the plug-in's real use; every other kind comes often.
        const double pick = random.unit();
        Kind kind = Kind::melody;

        if (mix == Mix::sungLine)
            kind = pick < 0.7 ? Kind::melody : pick < 0.85 ? Kind::silence : Kind::noiseBurst;
        else if (pick < 0.36) kind = Kind::melody;
        else if (pick < 0.46) kind = Kind::clipped;
        else if (pick < 0.58) kind = Kind::noiseBurst;
        else if (pick < 0.70) kind = Kind::silence;
        else if (pick < 0.83) kind = Kind::sweep;
        else if (pick < 0.96) kind = Kind::denormalTail;
        else                  kind = Kind::nonFinite;

        ++counts[(size_t) kind];
        segment.clear();
        position = 0;

        switch (kind)
        {
            case Kind::melody:       addMelody (random.between (1.0, 5.0), random.between (0.02, 0.5)); break;
            case Kind::clipped:      addClipped(); break;
            case Kind::noiseBurst:   addNoise (random.between (0.03, 0.8), mix == Mix::sungLine ? 0.005 : random.between (0.01, 1.0)); break;
            case Kind::silence:      segment.assign ((size_t) samplesFor (random.between (0.05, 2.0)), 0.0f); break;
            case Kind::sweep:        addSweep(); break;
            case Kind::denormalTail: addDenormalTail(); break;
            case Kind::nonFinite:    addNonFinite(); break;
        }
    }

    /** A sung line (SungLine.h) of random notes, some slurred, some after a breath,
        with random vibrato depths. The lowest notes lie below the lowest frequency
        that the detector's window is sized for. */
    void addMelody (double seconds, double amplitude)
    {
        std::vector<SungNote> notes;
        double end = 0.0;

        while (end < seconds)
        {
            const double length = random.between (0.12, 0.9);
            const bool slurred = ! notes.empty() && random.chance (0.6);
            notes.push_back ({ random.integer (lowestNote, highestNote), end, length, slurred, random.between (0.0, 40.0) });
            end += length;

            if (random.chance (0.25))
                end += random.between (0.05, 0.25);
        }

        const SungVoice voice { (float) amplitude, (float) (amplitude * 0.02), (std::uint32_t) random.integer (1, 1 << 30) };
        const auto line = renderSungLine (notes, sampleRate, samplesFor (end), voice);
        segment.insert (segment.end(), line.begin(), line.end());
    }

    /** A loud line driven into hard clipping; sometimes left over full scale. */
    void addClipped()
    {
        const size_t begin = segment.size();
        addMelody (random.between (0.5, 3.0), 0.5);
        const double gain = random.between (4.0, 30.0);
        const float ceiling = random.chance (0.3) ? 4.0f : 1.0f;

        for (size_t i = begin; i < segment.size(); ++i)
            segment[i] = std::clamp ((float) ((double) segment[i] * gain), -ceiling, ceiling);
    }

    void addNoise (double seconds, double amplitude)
    {
        const int length = samplesFor (seconds);

        for (int n = 0; n < length; ++n)
            segment.push_back ((float) (amplitude * (2.0 * random.unit() - 1.0)));
    }

    /** An exponential sine sweep between 20 Hz and just below half the sample rate,
        up or down. */
    void addSweep()
    {
        const int length = samplesFor (random.between (1.0, 4.0));
        const double amplitude = random.between (0.1, 0.7);
        double from = 20.0, to = 0.45 * sampleRate;

        if (random.chance (0.5))
            std::swap (from, to);

        for (int n = 0; n < length; ++n)
        {
            const double f = from * std::pow (to / from, (double) n / (double) length);
            phase = std::fmod (phase + twoPi * f / sampleRate, twoPi);
            segment.push_back ((float) (amplitude * std::sin (phase)));
        }
    }

    /** A tone that decays from 0.5 through the denormal range to zero, then a stretch
        of the smallest denormal floats. */
    void addDenormalTail()
    {
        const int length = samplesFor (random.between (0.5, 2.5));
        const double frequency = random.between (80.0, 1200.0);
        const double decayPerSample = std::log (0.5 / 1.0e-44) / (double) length;

        for (int n = 0; n < length; ++n)
        {
            phase = std::fmod (phase + twoPi * frequency / sampleRate, twoPi);
            segment.push_back ((float) (0.5 * std::exp (-decayPerSample * n) * std::sin (phase)));
        }

        const float smallest = std::numeric_limits<float>::denorm_min();
        const int tail = samplesFor (random.between (0.1, 0.5));

        for (int n = 0; n < tail; ++n)
            segment.push_back ((n & 1) != 0 ? smallest * 3.0f : -smallest * 100.0f);
    }

    /** A held note with a few NaN and infinite samples in it, as a faulty plug-in
        before ours might send. */
    void addNonFinite()
    {
        const size_t begin = segment.size();
        addMelody (random.between (0.2, 0.6), 0.3);
        const float glitches[] = { std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity() };

        for (int k = 0; k < 3; ++k)
            segment[begin + (size_t) random.integer (0, (int) (segment.size() - begin) - 1)] = glitches[k];
    }

    static constexpr int lowestNote = 26, highestNote = 90;   // 36.7 Hz to 1480 Hz

    double sampleRate;
    Mix mix;
    SoakRandom random;
    std::vector<float> segment;
    size_t position = 0;
    double phase = 0.0;
    int counts[numKinds] = {};
};
