/*
 * Converts the plug-in's MIDI output into DetectedNote records, and those into a standard MIDI
 * file or a text table. A MidiBuffer is first copied into a MidiMessageSequence whose time stamps
 * are sample positions. The sequence overload then pairs each note-on with its note-off. The notes
 * it returns carry sample times, which toMidiFile and format turn into ticks and seconds with the
 * render's sample rate.
 */
#include "NoteList.h"

#include <cmath>

namespace NoteList
{

std::vector<DetectedNote> fromMidi (juce::MidiMessageSequence midi, juce::int64 totalSamples)
{
    // Fills each note-on's noteOffObject, which the loop reads; without this call every note would
    // look unended and would last to totalSamples.
    midi.updateMatchedPairs();
    std::vector<DetectedNote> notes;

    for (const auto* event : midi)
    {
        // JUCE's isNoteOn is false for a note-on of velocity 0 by default, so such events count as
        // note-offs rather than as notes.
        if (! event->message.isNoteOn())
            continue;

        DetectedNote note;
        note.noteNumber = event->message.getNoteNumber();
        note.channel = event->message.getChannel();
        note.velocity = event->message.getVelocity();
        // The cast truncates any fractional time stamp to a whole sample.
        note.startSample = (juce::int64) event->message.getTimeStamp();
        note.endedByNoteOff = event->noteOffObject != nullptr;
        note.endSample = note.endedByNoteOff ? (juce::int64) event->noteOffObject->message.getTimeStamp() : totalSamples;
        notes.push_back (note);
    }

    return notes;
}

std::vector<DetectedNote> fromMidi (const juce::MidiBuffer& midi, juce::int64 totalSamples)
{
    juce::MidiMessageSequence sequence;

    // Each MidiBuffer message comes out with its sample position as time stamp, and addEvent keeps
    // the sequence in time order.
    for (const auto metadata : midi)
        sequence.addEvent (metadata.getMessage());

    return fromMidi (std::move (sequence), totalSamples);
}

juce::String noteName (int noteNumber)
{
    return juce::MidiMessage::getMidiNoteName (noteNumber, true, true, 4);
}

juce::MidiFile toMidiFile (const std::vector<DetectedNote>& notes, double sampleRate)
{
    // Seconds times 1920 ticks, rounded: at 44100 Hz, sample 22050 is 0.5 s, which is 960 ticks or
    // one quarter note.
    const auto toTicks = [sampleRate] (juce::int64 sample)
    {
        return std::round ((double) sample / sampleRate * ticksPerSecond);
    };

    juce::MidiMessageSequence track;

    auto addAt = [&track] (juce::MidiMessage message, double tick)
    {
        message.setTimeStamp (tick);
        track.addEvent (message);
    };

    addAt (juce::MidiMessage::textMetaEvent (3, "Pindro (Beta)"), 0.0);
    addAt (juce::MidiMessage::tempoMetaEvent (500000), 0.0);   // 120 beats per minute
    addAt (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);

    // The latest note-off tick, where the end-of-track event goes; it stays 0 when there are no
    // notes.
    double lastTick = 0.0;

    for (const auto& note : notes)
    {
        const auto on = toTicks (note.startSample);
        const auto off = toTicks (note.endSample);
        addAt (juce::MidiMessage::noteOn (note.channel, note.noteNumber, (juce::uint8) note.velocity), on);
        addAt (juce::MidiMessage::noteOff (note.channel, note.noteNumber), off);
        lastTick = juce::jmax (lastTick, off);
    }

    // The sort is stable: a note-off stays before the next note's note-on at the same
    // tick, as the plug-in sent them.
    track.sort();
    // Added after the sort at the latest note-off tick, so it follows every note-off, including
    // one at that same tick.
    addAt (juce::MidiMessage::endOfTrack(), lastTick);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (track);
    return file;
}

juce::String format (const std::vector<DetectedNote>& notes, double sampleRate)
{
    juce::String text;
    text << "time (s)  note  number  channel  velocity  duration (s)\n";

    for (const auto& note : notes)
    {
        const auto start = (double) note.startSample / sampleRate;
        // For a note still sounding, endSample is the render's end, so the duration runs to there;
        // a start of 66150 at 44100 Hz prints as 1.500.
        const auto duration = (double) (note.endSample - note.startSample) / sampleRate;

        text << juce::String (start, 3).paddedLeft (' ', 8)
             << "  " << noteName (note.noteNumber).paddedRight (' ', 4)
             << "  " << juce::String (note.noteNumber).paddedLeft (' ', 6)
             << "  " << juce::String (note.channel).paddedLeft (' ', 7)
             << "  " << juce::String (note.velocity).paddedLeft (' ', 8)
             << "  " << juce::String (duration, 3).paddedLeft (' ', 12)
             << (note.endedByNoteOff ? "" : "  (still sounding at the end)") << "\n";
    }

    return text;
}

}
