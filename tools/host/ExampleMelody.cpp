/*
 * Lists the example phrase's notes and renders them through renderSungLine into a mono buffer that
 * ends half a second after the last note finishes.
 */
#include "ExampleMelody.h"

#include <cmath>

namespace ExampleMelody
{

std::vector<SungNote> notes()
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
    // The last listed note ends last, so the length is its end plus 0.5 s: 3.45 + 1.00 + 0.5 =
    // 4.95 s, about 218295 samples at 44100 Hz, rounded up.
    const auto numSamples = (int) std::ceil ((last.startSeconds + last.durationSeconds + 0.5) * sampleRate);
    const auto samples = renderSungLine (melody, sampleRate, numSamples);

    juce::AudioBuffer<float> buffer (1, numSamples);
    buffer.copyFrom (0, 0, samples.data(), numSamples);
    return buffer;
}

}
