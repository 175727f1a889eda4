#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

/*  A deterministic stand-in for a sung melody: notes of half a second with short
    glides between them, vibrato that sets in after each onset, eight harmonics with
    a falling spectrum, an attack and release envelope with short breaths between
    phrases, and a little breath noise. The phase runs on in double so that long
    signals stay clean.
*/
inline std::vector<float> makeSungSignal (double sampleRate, int numSamples)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr int melody[] { 57, 60, 62, 64, 62, 60, 67, 65, 64, 60 };
    constexpr int numNotes = (int) (sizeof (melody) / sizeof (melody[0]));
    constexpr double noteSeconds = 0.5, glideSeconds = 0.05, vibratoOnsetSeconds = 0.15;
    constexpr double vibratoHz = 5.5, vibratoCents = 25.0;
    constexpr double attackSeconds = 0.04, releaseSeconds = 0.06, breathEvery = 4;
    constexpr int numHarmonics = 8;

    std::vector<float> samples ((size_t) numSamples);
    double phase = 0.0;
    std::uint32_t noiseState = 0x2545f491u;

    for (int n = 0; n < numSamples; ++n)
    {
        const double t = (double) n / sampleRate;
        const int noteIndex = (int) (t / noteSeconds);
        const double inNote = t - noteSeconds * (double) noteIndex;
        const int note = melody[noteIndex % numNotes];
        const int previous = melody[(noteIndex + numNotes - 1) % numNotes];

        double pitch = (double) note;

        if (inNote < glideSeconds)
            pitch = (double) previous + ((double) (note - previous)) * inNote / glideSeconds;

        if (inNote > vibratoOnsetSeconds)
            pitch += vibratoCents / 100.0 * std::sin (twoPi * vibratoHz * (inNote - vibratoOnsetSeconds));

        const double frequency = 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
        phase += twoPi * frequency / sampleRate;

        if (phase > twoPi)
            phase -= twoPi;

        double voice = 0.0;

        for (int k = 1; k <= numHarmonics; ++k)
            if ((double) k * frequency < 0.45 * sampleRate)
                voice += std::sin ((double) k * phase) / std::pow ((double) k, 1.3);

        // A breath after every few notes: the last part of the note fades out.
        const bool endsPhrase = (noteIndex % (int) breathEvery) == (int) breathEvery - 1;
        const double noteEnd = endsPhrase ? noteSeconds - 0.12 : noteSeconds;
        double envelope = std::fmin (1.0, inNote / attackSeconds);

        if (inNote > noteEnd - releaseSeconds)
            envelope *= std::fmax (0.0, (noteEnd - inNote) / releaseSeconds);

        noiseState = noiseState * 1664525u + 1013904223u;
        const double noise = ((double) (noiseState >> 8) / 16777216.0) * 2.0 - 1.0;

        samples[(size_t) n] = (float) (0.3 * envelope * voice + 0.003 * noise);
    }

    return samples;
}
