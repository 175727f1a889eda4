#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** One note of the example melody, as it was sung into the buffer. */
struct MelodyNote
{
    int noteNumber = 0;
    double startSeconds = 0.0;
    double durationSeconds = 0.0;
    bool slursFromPrevious = false;   // sung legato from the previous note, without a gap
};

/**
    A short sung-like phrase, synthesised so the tool has something to listen to when no
    file is given: a voice-like tone of six harmonics with a delayed vibrato of about
    5.5 Hz and 25 cents, soft attacks and releases, short glides between slurred notes,
    silent gaps between the others and a faint breath noise (well below the default
    gate). Mono, peak about 0.3; the same buffer on every call.
*/
namespace ExampleMelody
{
    std::vector<MelodyNote> notes();

    /** The phrase at sampleRate, followed by half a second of silence. */
    juce::AudioBuffer<float> render (double sampleRate);
}
