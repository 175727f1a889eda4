#pragma once

#include <cstdint>
#include <vector>

/*  A synthetic sung line: the one stand-in for a singer that the host tool's example
    melody, the benchmarks and the soak and concurrency tests all use. Plain C++ and
    deterministic: the same notes, voice and sample rate give the same samples on every
    machine and with every framework version.
*/

/** One sung note. A slurred note is sung legato from the one before it: a short glide
    into its pitch and no new attack, and the note before it does not fade out. */
struct SungNote
{
    int noteNumber = 0;
    double startSeconds = 0.0;
    double durationSeconds = 0.0;
    bool slursFromPrevious = false;
    double vibratoCents = 25.0;   // depth of the vibrato once it has set in
};

/** How the line is sung. */
struct SungVoice
{
    float peak = 0.3f;                  // of the voice without the breath noise
    float breathNoise = 0.002f;         // amplitude of the uniform noise under everything
    std::uint32_t breathSeed = 20240601u;
};

/** The notes at sampleRate, numSamples long: a voice of six harmonics (those at or above
    0.45 of the sample rate left out) with a vibrato of 5.5 Hz that sets in 0.15 s after
    each onset, raised-cosine attacks of 30 ms and releases of 50 ms, glides of 40 ms
    into slurred notes, and the breath noise throughout. Notes must be in time order;
    between them there is only the noise. */
std::vector<float> renderSungLine (const std::vector<SungNote>& notes, double sampleRate, int numSamples,
                                   const SungVoice& voice = {});

/** A long sung line for benchmarks: a phrase of ten half-second notes, four slurred
    notes to a breath, repeated for numSamples samples. */
std::vector<float> makeSungSignal (double sampleRate, int numSamples);
