#pragma once

#include "SungLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    A short sung phrase, so the tool has something to listen to when no file is given:
    seven notes, some slurred, with silent gaps between the others, sung by the shared
    synthetic voice (SungLine.h): six harmonics, a delayed vibrato of about 5.5 Hz and
    25 cents, soft attacks and releases and a faint breath noise (well below the default
    gate). Mono, peak about 0.3; the same buffer on every call.
*/
namespace ExampleMelody
{
    std::vector<SungNote> notes();

    /** The phrase at sampleRate, followed by half a second of silence. */
    juce::AudioBuffer<float> render (double sampleRate);
}
