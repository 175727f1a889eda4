#include "ExampleMelody.h"

#include <cmath>

namespace ExampleMelody
{

std::vector<MelodyNote> notes()
{
    return {
        { 57, 0.20, 0.50, false },   // A3
        { 60, 0.70, 0.50, true },    // C4
        { 64, 1.35, 0.60, false },   // E4
        { 62, 2.10, 0.40, false },   // D4
        { 60, 2.50, 0.40, true },    // C4
        { 62, 3.05, 0.40, false },   // D4
        { 64, 3.45, 1.00, true },    // E4, held
    };
}

juce::AudioBuffer<float> render (double sampleRate)
{
    const auto melody = notes();
    const auto& last = melody.back();
    const auto totalSeconds = last.startSeconds + last.durationSeconds + 0.5;
    const auto numSamples = (int) std::ceil (totalSeconds * sampleRate);

    constexpr double attackSeconds = 0.03, releaseSeconds = 0.05, glideSeconds = 0.04;
    constexpr double vibratoHz = 5.5, vibratoCents = 25.0, vibratoOnsetSeconds = 0.15;
    constexpr float harmonics[] = { 1.0f, 0.5f, 0.35f, 0.2f, 0.12f, 0.08f };
    constexpr float peak = 0.3f;

    float harmonicSum = 0.0f;

    for (auto h : harmonics)
        harmonicSum += h;

    juce::AudioBuffer<float> buffer (1, numSamples);
    buffer.clear();
    auto* out = buffer.getWritePointer (0);

    juce::Random breath (20240601);
    double phase = 0.0;   // of the fundamental, in cycles

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / sampleRate;
        out[i] = 0.002f * (breath.nextFloat() * 2.0f - 1.0f);

        for (size_t n = 0; n < melody.size(); ++n)
        {
            const auto& note = melody[n];
            const auto end = note.startSeconds + note.durationSeconds;

            if (t < note.startSeconds || t >= end)
                continue;

            const auto sinceStart = t - note.startSeconds;
            const auto slursIntoNext = n + 1 < melody.size() && melody[n + 1].slursFromPrevious;

            auto pitch = (double) note.noteNumber;

            if (note.slursFromPrevious && sinceStart < glideSeconds)
                pitch = juce::jmap (sinceStart / glideSeconds, (double) melody[n - 1].noteNumber, pitch);

            const auto vibratoDepth = juce::jlimit (0.0, 1.0, (sinceStart - vibratoOnsetSeconds) / 0.2) * vibratoCents;
            pitch += vibratoDepth / 100.0 * std::sin (juce::MathConstants<double>::twoPi * vibratoHz * sinceStart);

            auto envelope = 1.0;

            if (! note.slursFromPrevious && sinceStart < attackSeconds)
                envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * sinceStart / attackSeconds);

            if (! slursIntoNext && end - t < releaseSeconds)
                envelope = juce::jmin (envelope, 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (end - t) / releaseSeconds));

            const auto frequency = 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
            phase = std::fmod (phase + frequency / sampleRate, 1.0);

            float voice = 0.0f;

            for (size_t h = 0; h < std::size (harmonics); ++h)
                voice += harmonics[h] * (float) std::sin (juce::MathConstants<double>::twoPi * (double) (h + 1) * phase);

            out[i] += peak * (float) envelope * voice / harmonicSum;
            break;
        }
    }

    return buffer;
}

}
