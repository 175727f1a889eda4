/*
 * Runs the tracker's per-hop state machine. processEstimate sends each estimate down one of two
 * paths. Non-qualifying estimates drop the candidate and count silent hops toward a release.
 * Qualifying estimates reset that count and round the transposed frequency to a note. A candidate
 * note builds up until confirmHops agree, then sounds, after a note-off for any previous note.
 */
#include "NoteTracker.h"

#include <cmath>

void NoteTracker::prepare (const NoteTrackerSettings& newSettings)
{
    settings = newSettings;
    reset();
}

void NoteTracker::reset()
{
    noteActive = false;
    activeNote = -1;
    activeChannel = 0;
    silentHops = 0;
    candidateNote = -1;
    candidateCount = 0;
    candidatePeak = 0.0f;
}

bool NoteTracker::qualifies (const PitchEstimate& estimate) const noexcept
{
    // A voiced estimate must carry a usable frequency; anything else (zero,
    // negative, infinite, NaN) has no note and counts as not hearing a pitch.
    return estimate.voiced
        && std::isfinite (estimate.frequency) && estimate.frequency > 0.0
        && estimate.clarity >= settings.minClarity
        && estimate.level >= settings.gateLevel;
}

int NoteTracker::channel() const noexcept
{
    // MIDI channels as users count them, limited to 1..16.
    if (settings.midiChannel <= 1)  return 1;
    if (settings.midiChannel >= 16) return 16;
    return settings.midiChannel;
}

void NoteTracker::processEstimate (const PitchEstimate& estimate, int sampleOffset, juce::MidiBuffer& midi)
{
    if (qualifies (estimate))
        processQualifying (estimate, sampleOffset, midi);
    else
        processNonQualifying (sampleOffset, midi);
}

void NoteTracker::processNonQualifying (int sampleOffset, juce::MidiBuffer& midi)
{
    candidateNote = -1;
    candidateCount = 0;

    if (! noteActive)
        return;

    // With releaseHops 4, the fourth consecutive non-qualifying hop sends the note-off; a value of
    // 1 or less releases on the first.
    if (++silentHops < settings.releaseHops)
        return;

    midi.addEvent (juce::MidiMessage::noteOff (activeChannel, activeNote), sampleOffset);
    noteActive = false;
    activeNote = -1;
    activeChannel = 0;
    silentHops = 0;
}

void NoteTracker::processQualifying (const PitchEstimate& estimate, int sampleOffset, juce::MidiBuffer& midi)
{
    // Any qualifying estimate keeps a sounding note alive, even one dropped below.
    silentHops = 0;

    // For example, 452 Hz with transpose 0 gives about 69.47, which rounds to note 69, 47 cents
    // away.
    const double position = (double) settings.transpose + (69.0 + 12.0 * std::log2 (estimate.frequency / 440.0));
    const double rounded = std::round (position); // halfway cases away from zero

    // Leaves the candidate untouched, but silentHops was already cleared, so an out-of-range pitch
    // still holds a sounding note.
    if (rounded < 0.0 || rounded > 127.0)
        return;

    const int note = (int) rounded;

    // Another note must then be confirmed again from its first hop.
    if (noteActive && note == activeNote)
    {
        candidateNote = -1;
        candidateCount = 0;
        return;
    }

    const double deviationCents = std::abs ((position - (double) note) * 100.0);

    // The 47-cent example fails the default 35 and restarts the count, while keeping
    // candidateNote.
    if (deviationCents > settings.centsTolerance)
    {
        candidateCount = 0;
        return;
    }

    if (note == candidateNote)
    {
        ++candidateCount;

        if (estimate.level > candidatePeak)
            candidatePeak = estimate.level;
    }
    else
    {
        candidateNote = note;
        candidateCount = 1;
        candidatePeak = estimate.level;
    }

    // With confirmHops 3, the third agreeing hop sends the note-on.
    if (candidateCount < settings.confirmHops)
        return;

    if (noteActive)
        midi.addEvent (juce::MidiMessage::noteOff (activeChannel, activeNote), sampleOffset);

    const juce::uint8 velocity = settings.fixedVelocity ? settings.fixedVelocityValue
                                                        : velocityFromLevel (candidatePeak);

    // The framework's note-on limits the velocity to 127. The channel is kept for the
    // note-off.
    activeChannel = channel();
    midi.addEvent (juce::MidiMessage::noteOn (activeChannel, candidateNote, velocity), sampleOffset);

    activeNote = candidateNote;
    candidateNote = -1;
    noteActive = true;
    candidateCount = 0;
    candidatePeak = 0.0f;
}

juce::uint8 NoteTracker::velocityFromLevel (float level)
{
    // For example, level 0.1 gives -20 dB, then t 0.5, then round(63), so velocity 64; the -60 dB
    // floor keeps silence finite.
    const float db = juce::Decibels::gainToDecibels (level, -60.0f);
    const float t = juce::jlimit (0.0f, 1.0f, (db + 40.0f) / 40.0f);
    const int v = juce::jlimit (0, 126, (int) std::round (126.0f * t));
    return (juce::uint8) (v + 1);
}
