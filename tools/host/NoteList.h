#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** One note that the plug-in sent: its note-on and the matching note-off, in samples
    from the start of the render. */
struct DetectedNote
{
    int noteNumber = 0;
    int channel = 1;                // 1 to 16
    int velocity = 0;
    juce::int64 startSample = 0;
    juce::int64 endSample = 0;      // the note-off, or the end of the render
    bool endedByNoteOff = false;    // false when the render ended while the note sounded
};

/**
    Turns the plug-in's MIDI output into notes, a standard MIDI file and a readable list.
    Times are kept in samples and converted with the render's sample rate.
*/
namespace NoteList
{
    /** The notes of a sequence whose time stamps are sample positions: each note-on
        paired with the next note-off of the same note and channel (or ended by the next
        note-on of that note, as an instrument ends it). A note still sounding when the
        render ends lasts to totalSamples. */
    std::vector<DetectedNote> fromMidi (juce::MidiMessageSequence midi, juce::int64 totalSamples);

    /** The same for a render's MIDI buffer. */
    std::vector<DetectedNote> fromMidi (const juce::MidiBuffer& midi, juce::int64 totalSamples);

    /** "A4" for 69, "C#5" for 73: sharps, middle C (60) is C4. */
    juce::String noteName (int noteNumber);

    /** A MIDI file of one track at 120 beats per minute with 960 ticks per quarter note,
        so that a second is 1920 ticks: the tempo and 4/4 meta events, then every note-on
        and note-off at its time, and a note-off at the end for a note still sounding. */
    juce::MidiFile toMidiFile (const std::vector<DetectedNote>& notes, double sampleRate);

    constexpr int ticksPerQuarterNote = 960;
    constexpr double ticksPerSecond = 1920.0;

    /** The longest render whose MIDI file times every event: the time from one event to
        the next is stored in at most 28 bits of ticks (about 38.8 hours). */
    constexpr double maxSeconds = 0x0fffffff / ticksPerSecond;

    /** The table printed and written beside the MIDI file: one line per note with its
        start time in seconds, name, MIDI number, channel, velocity and duration. */
    juce::String format (const std::vector<DetectedNote>& notes, double sampleRate);
}
