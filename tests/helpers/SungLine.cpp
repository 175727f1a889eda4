/*
 * Synthesises a sung line sample by sample: each sample first gets breath noise, then, if a note
 * is sounding, a harmonic voice at that note's pitch with glide, vibrato and envelope. Notes are
 * walked with one index that only moves forward, so they must be in time order. makeSungSignal
 * builds a repeating phrase of notes and renders it with a fixed voice.
 */
#include "SungLine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

std::vector<float> renderSungLine (const std::vector<SungNote>& notes, double sampleRate, int numSamples,
                                   const SungVoice& voice)
{
    constexpr double pi = 3.141592653589793238462643383279502884;
    constexpr double twoPi = 2.0 * pi;
    constexpr double attackSeconds = 0.03, releaseSeconds = 0.05, glideSeconds = 0.04;
    constexpr double vibratoHz = 5.5, vibratoOnsetSeconds = 0.15, vibratoRampSeconds = 0.2;
    constexpr float harmonics[] = { 1.0f, 0.5f, 0.35f, 0.2f, 0.12f, 0.08f };

    // 1 + 0.5 + 0.35 + 0.2 + 0.12 + 0.08 = 2.25, the divisor that keeps the in-phase sum of all
    // six harmonics at the voice's peak.
    float harmonicSum = 0.0f;

    for (auto h : harmonics)
        harmonicSum += h;

    std::vector<float> out ((size_t) std::max (0, numSamples));
    std::mt19937 breath (voice.breathSeed);
    double phase = 0.0;   // of the fundamental, in cycles; it runs on through the gaps
    size_t current = 0;   // the first note that has not ended yet

    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto t = (double) i / sampleRate;
        // A noise value is drawn for every sample, in gaps too, so the noise sequence does not
        // depend on the notes.
        const auto unit = (float) ((double) (breath() >> 8) / 16777216.0);
        out[i] = voice.breathNoise * (unit * 2.0f - 1.0f);

        while (current < notes.size() && t >= notes[current].startSeconds + notes[current].durationSeconds)
            ++current;

        if (current == notes.size() || t < notes[current].startSeconds)
            continue;

        const auto& note = notes[current];
        const auto end = note.startSeconds + note.durationSeconds;
        const auto sinceStart = t - note.startSeconds;
        const auto slursIntoNext = current + 1 < notes.size() && notes[current + 1].slursFromPrevious;

        auto pitch = (double) note.noteNumber;

        if (note.slursFromPrevious && current > 0 && sinceStart < glideSeconds)
        {
            const auto from = (double) notes[current - 1].noteNumber;
            // Linear in semitones: 20 ms into a slur from 60 to 62 the pitch is 61.
            pitch = from + (pitch - from) * (sinceStart / glideSeconds);
        }

        const auto vibratoAmount = std::clamp ((sinceStart - vibratoOnsetSeconds) / vibratoRampSeconds, 0.0, 1.0);
        // The depth ramps from zero at 0.15 s to full at 0.35 s; 25 cents swings the pitch by 0.25
        // semitones each way.
        pitch += vibratoAmount * note.vibratoCents / 100.0 * std::sin (twoPi * vibratoHz * sinceStart);

        auto envelope = 1.0;

        if (! note.slursFromPrevious && sinceStart < attackSeconds)
            envelope = 0.5 - 0.5 * std::cos (pi * sinceStart / attackSeconds);

        // The release fades to zero at the note's end; taking the minimum keeps a short note's
        // attack and release from adding.
        if (! slursIntoNext && end - t < releaseSeconds)
            envelope = std::min (envelope, 0.5 - 0.5 * std::cos (pi * (end - t) / releaseSeconds));

        // Note 69 gives 440 Hz, 57 gives 220 Hz.
        const auto frequency = 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
        phase = std::fmod (phase + frequency / sampleRate, 1.0);

        float sung = 0.0f;

        for (size_t h = 0; h < std::size (harmonics); ++h)
            if ((double) (h + 1) * frequency < 0.45 * sampleRate)
                sung += harmonics[h] * (float) std::sin (twoPi * (double) (h + 1) * phase);

        out[i] += voice.peak * (float) envelope * sung / harmonicSum;
    }

    return out;
}

std::vector<float> makeSungSignal (double sampleRate, int numSamples)
{
    constexpr int phrase[] { 57, 60, 62, 64, 62, 60, 67, 65, 64, 60 };
    constexpr double noteSeconds = 0.5, breathSeconds = 0.12;
    constexpr int notesToABreath = 4;

    std::vector<SungNote> notes;
    const auto totalSeconds = (double) numSamples / sampleRate;

    for (int n = 0; (double) n * noteSeconds < totalSeconds; ++n)
    {
        // Every fourth note ends 0.12 s early, leaving a gap, and the note after it starts with an
        // attack; all others slur from the note before.
        const auto endsPhrase = n % notesToABreath == notesToABreath - 1;
        const auto afterBreath = n % notesToABreath == 0;

        notes.push_back ({ phrase[n % (int) std::size (phrase)], (double) n * noteSeconds,
                           endsPhrase ? noteSeconds - breathSeconds : noteSeconds, ! afterBreath, 25.0 });
    }

    return renderSungLine (notes, sampleRate, numSamples, { 0.3f, 0.003f, 0x2545f491u });
}
