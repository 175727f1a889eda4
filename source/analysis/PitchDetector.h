#pragma once

#include <cstddef>
#include <vector>

/** The result of one pitch analysis. */
struct PitchEstimate
{
    bool voiced = false;      // true when some lag passed the absolute threshold
    double frequency = 0.0;   // fundamental frequency in hertz; 0 when not voiced
    double clarity = 0.0;     // 0 to 1: how nearly the window repeats itself at its best lag
    float level = 0.0f;       // RMS level of the whole window, linear amplitude
};

/**
    Monophonic pitch detector in the time domain (YIN-style).

    Keeps the latest windowSize mono samples in a circular buffer; once the buffer
    has been filled, every hopSize samples it unrolls the buffer oldest sample first
    and computes the squared-difference function over half the window, its
    cumulative-mean normalisation, an absolute threshold of 0.15 searched from lag 2
    upwards, the descent to the local minimum and a parabolic refinement of the lag.

    The window is the smallest power of two that holds two periods of the lowest
    frequency given to prepare(), the hop a quarter of it. The difference function
    costs N * (N - 1) squared differences in double precision per analysis (N is
    half the window).

    Real-time guarantees: prepare() is the only call that allocates; pushSamples()
    and analyse() allocate nothing, take no lock and make no system call. One thread
    at a time may use a detector.
*/
class PitchDetector
{
public:
    PitchDetector() = default;

    /** Chooses the window and the hop for sampleRate / minFrequency, sizes the
        buffers and clears the counters. A ratio the analysis cannot work with
        (not above 2, above 2^29, or not finite) leaves the detector unprepared:
        it then ignores every sample until a usable prepare. */
    void prepare (double sampleRate, double minFrequency);

    /** Feeds samples one by one into the circular buffer. Each time a hop completes
        once the buffer has been filled, analyses the window and calls
        callback (const PitchEstimate&, int sampleOffset) synchronously, where
        sampleOffset is the index in samples of the sample that completed the hop.
        Does nothing on an unprepared detector or when numSamples <= 0. */
    template <typename Callback>
    void pushSamples (const float* samples, int numSamples, Callback&& callback)
    {
        if (! isPrepared())
            return;

        for (int i = 0; i < numSamples; ++i)
        {
            ring[(std::size_t) writeIndex] = samples[i];
            writeIndex = (writeIndex + 1) % windowSize;
            ++samplesSinceHop;

            if (samplesFilled < windowSize)
                ++samplesFilled;

            if (samplesSinceHop >= hopSize && samplesFilled >= windowSize)
            {
                samplesSinceHop = 0;
                const PitchEstimate estimate = analyse();
                callback (estimate, i);
            }
        }
    }

    /** Analyses the current contents of the circular buffer. On an unprepared
        detector it returns an unvoiced estimate with zero clarity and level. */
    PitchEstimate analyse();

    /** The smallest power of two not below n; 1 for n <= 1. Defined for n up to 2^30. */
    static int nextPowerOfTwo (int n);

    bool isPrepared() const noexcept     { return ! ring.empty() && (int) ring.size() == windowSize; }
    int getWindowSize() const noexcept   { return windowSize; }
    int getHopSize() const noexcept      { return hopSize; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The normalised difference of the last analysis, indexed by lag (N values). */
    const std::vector<float>& getNormalisedDifference() const noexcept { return cmnd; }

private:
    std::vector<float> ring;     // latest windowSize samples; writeIndex is the oldest once full
    std::vector<float> window;   // ring unrolled oldest sample first, for analyse()
    std::vector<float> cmnd;     // cumulative-mean-normalised difference by lag, windowSize / 2 values
    int windowSize = 2048;
    int hopSize = 512;
    int writeIndex = 0;
    int samplesSinceHop = 0;
    int samplesFilled = 0;
    double sampleRate = 44100.0;
};
