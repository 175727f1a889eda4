#pragma once

#include "PitchDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The rules the note tracker applies; the processor derives them from its parameters. */
struct NoteTrackerSettings
{
    float gateLevel = 0.01f;             // linear amplitude (-40 dB): minimum window level
    double minClarity = 0.85;            // minimum clarity of a qualifying estimate
    int confirmHops = 3;                 // agreeing hops that confirm a candidate note
    int releaseHops = 4;                 // consecutive non-qualifying hops that release a note
    double centsTolerance = 35.0;        // largest deviation from the nearest semitone, in cents
    int transpose = 0;                   // semitones added before rounding
    int midiChannel = 1;                 // 1 to 16, limited when a note-on is built
    bool fixedVelocity = false;          // true: every note-on carries fixedVelocityValue
    juce::uint8 fixedVelocityValue = 100; // sent as at most 127
};

/**
    Turns a stream of pitch estimates, one per analysis hop, into debounced
    monophonic MIDI note-on and note-off messages.

    A note-on is sent once confirmHops consecutive qualifying estimates agree on a
    note within the cents tolerance; the sounding note is released after releaseHops
    consecutive non-qualifying estimates, or replaced (note-off, then note-on at the
    same offset) when another note is confirmed. Estimates whose note falls outside
    0 to 127 neither start nor end a note. A note-off goes out on the channel of its
    note-on, whatever the channel setting is by then, so that the receiving
    instrument hears the note end.

    Constant time per estimate; allocates nothing itself (the MIDI buffer may grow
    once its reserved storage is used up); no locks. One thread at a time.
*/
class NoteTracker
{
public:
    NoteTracker() = default;

    /** The rules in force; the owner may replace the whole record between estimates,
        which changes no state. */
    NoteTrackerSettings settings;

    /** Takes the settings and resets the state. Sends nothing. */
    void prepare (const NoteTrackerSettings& newSettings);

    /** Back to idle, forgetting a sounding note without a note-off. */
    void reset();

    /** Handles one hop's estimate, adding zero, one or two messages to midi at sampleOffset. */
    void processEstimate (const PitchEstimate& estimate, int sampleOffset, juce::MidiBuffer& midi);

    /** MIDI velocity 1 to 127 from a linear level: -40 dB and below give 1, 0 dB and above 127. */
    static juce::uint8 velocityFromLevel (float level);

    bool isNoteActive() const noexcept       { return noteActive; }
    int getActiveNote() const noexcept       { return activeNote; }
    int getActiveChannel() const noexcept    { return activeChannel; }
    int getSilentHops() const noexcept       { return silentHops; }
    int getCandidateNote() const noexcept    { return candidateNote; }
    int getCandidateCount() const noexcept   { return candidateCount; }
    float getCandidatePeak() const noexcept  { return candidatePeak; }

private:
    bool qualifies (const PitchEstimate& estimate) const noexcept;
    void processQualifying (const PitchEstimate& estimate, int sampleOffset, juce::MidiBuffer& midi);
    void processNonQualifying (int sampleOffset, juce::MidiBuffer& midi);
    int channel() const noexcept;

    bool noteActive = false;
    int activeNote = -1;
    int activeChannel = 0;   // 1 to 16: the channel the sounding note went out on; 0 when none sounds
    int silentHops = 0;
    int candidateNote = -1;
    int candidateCount = 0;
    float candidatePeak = 0.0f;
};
