#pragma once

#include "NormalisedDifference.h"

#include <algorithm>
#include <array>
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

    Once windowSize samples have arrived, every hopSize samples it analyses the latest
    windowSize of them, oldest first: the squared-difference function over half the
    window, its cumulative-mean normalisation, an absolute threshold of 0.15 searched
    from lag 2 upwards, the descent to the local minimum and a parabolic refinement of
    the lag.

    The window is the smallest power of two that holds two periods of the lowest
    frequency given to prepare(), the hop a quarter of it. The difference function
    costs N * (N - 1) squared differences in double precision per window (N is half
    the window). Each of its terms needs two samples of the window and can be added as
    soon as the later one arrives, so the detector does not wait for a hop to complete:
    it keeps the sums of the four windows that overlap the newest sample, and each call
    of pushSamples() adds the terms its samples complete (each term once, to the two
    windows that share it; a very short block leaves them to the next one), normalises
    the lags whose sums are complete and adds to each window's level. The call in which
    a hop completes is left with the search.
    Every sum is still formed in the order of the plain loop, so the estimates are the
    same to the bit, whatever the lengths of the blocks.

    Real-time guarantees: prepare() is the only call that allocates, and the memory it
    takes grows with the window, not with the blocks; pushSamples() and analyse()
    allocate nothing, take no lock and make no system call. One thread at a time may
    use a detector.
*/
class PitchDetector
{
public:
    PitchDetector() = default;

    /** Chooses the window and the hop for sampleRate / minFrequency, sizes the
        buffers and clears the counters. A ratio the analysis cannot work with
        (not above 2, above 2^29, or not finite) leaves the detector unprepared:
        it then ignores every sample until a usable prepare. So does a failure to
        allocate, after which the exception reaches the caller. */
    void prepare (double sampleRate, double minFrequency);

    /** Takes the samples in order. Each time a hop completes once windowSize samples
        have arrived, analyses the window and calls
        callback (const PitchEstimate&, int sampleOffset) synchronously, before the next
        sample is taken, where sampleOffset is the index in samples of the sample that
        completed the hop. Does nothing on an unprepared detector or when numSamples <= 0. */
    template <typename Callback>
    void pushSamples (const float* samples, int numSamples, Callback&& callback)
    {
        if (! isPrepared())
            return;

        for (int done = 0; done < numSamples;)
        {
            const int count = std::min (numSamples - done, hopSize - hopPhase);
            addSamples (samples + done, count);
            done += count;

            if (hopPhase == 0 && windowsBegun == windowsInProgress)
            {
                const PitchEstimate estimate = analyse();
                callback (estimate, done - 1);
            }
        }
    }

    /** Analyses the latest windowSize samples (zeros stand for those not yet pushed
        since prepare). Right after a hop this is the window whose sums pushSamples()
        has formed; at any other moment the whole window is computed here. On an
        unprepared detector it returns an unvoiced estimate with zero clarity and level. */
    PitchEstimate analyse();

    /** The smallest power of two not below n; 1 for n <= 1. Defined for n up to 2^30. */
    static int nextPowerOfTwo (int n);

    bool isPrepared() const noexcept     { return prepared; }
    int getWindowSize() const noexcept   { return windowSize; }
    int getHopSize() const noexcept      { return hopSize; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The normalised difference of the last analysis, indexed by lag (N values): in the
        callback, or after analyse(), until the next pushSamples(), analyse() or
        prepare(). Samples pushed after an analysis reuse its storage for a later
        window, and it then holds that window's values so far. */
    const std::vector<float>& getNormalisedDifference() const noexcept { return windows[(std::size_t) lastAnalysed].cmnd; }

    /** The sums d(tau) of the last analysis before their normalisation, indexed by lag:
        elements 1 ... N - 1 hold them, element 0 and any beyond N - 1 mean nothing.
        Valid as long as getNormalisedDifference() is; afterwards it holds a later
        window's partial sums. */
    const std::vector<double>& getDifferenceSums() const noexcept { return windows[(std::size_t) lastAnalysed].sums; }

private:
    // One window's analysis as its samples arrive.
    struct Window
    {
        std::vector<double> sums;   // d(tau) so far, NormalisedDifference::sumsLength (N) values
        std::vector<float> cmnd;    // normalised difference of the lags whose sums are complete; N values
        double sumOfSquares = 0.0;  // the level's sum so far
        double runningSum = 0.0;    // the normalisation's sum of d(tau) over the lags done so far
    };

    // A window spans four hops, so four windows take every sample: windows[0 ... 3]
    // hold them in turn; windows[4] is for analysing the latest samples between hops.
    static constexpr int windowsInProgress = 4;
    static constexpr int stretchesWithTerms = 3;
    static constexpr int wholeWindow = windowsInProgress;

    // Adding terms loads and stores the sums of every lag that has terms to add; for a
    // sample or two that costs far more than the terms themselves. So the terms of
    // fewer samples than this wait for the next block, unless their hop is complete.
    static constexpr int shortestRunOfTerms = 16;

    void addSamples (const float* samples, int count) noexcept;
    void addTermsOfWaitingSamples() noexcept;
    void beginWindow() noexcept;
    PitchEstimate estimateFrom (const Window& analysed) const noexcept;

    // The window begun `age` hops before the newest one.
    Window& windowAt (int age) noexcept { return windows[(std::size_t) ((newestWindow - age + windowsInProgress) % windowsInProgress)]; }

    // The latest windowSize samples as doubles, newest first: the sample pushed at time
    // t sits at index (windowSize - 1 - t mod windowSize) and again windowSize higher, so
    // that the samples of any window read in one run without wrapping; then room for
    // what the kernels read past the oldest sample.
    std::vector<double> history;
    std::array<Window, windowsInProgress + 1> windows;
    int windowSize = 2048;
    int hopSize = 512;
    int writePosition = 0;         // index in history of the next sample
    int hopPhase = 0;              // samples of the current hop taken so far
    int samplesWithoutTerms = 0;   // the latest samples, whose terms wait to be added
    int windowsBegun = 0;          // windows begun since prepare, counted up to windowsInProgress
    int newestWindow = 0;          // index in windows of the window begun last
    int lastAnalysed = wholeWindow;
    double sampleRate = 44100.0;
    bool prepared = false;

    // The vector path's addTerms(), chosen at prepare: all the partial sums in progress
    // come from one path.
    NormalisedDifference::AddTerms* addTerms = nullptr;
};
