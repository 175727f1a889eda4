/*
 * Tests NoteTracker, which turns a stream of pitch estimates (voiced flag, frequency, clarity,
 * level), one per hop, into MIDI note-on and note-off messages. Helpers build estimates at note
 * positions and feed them one at a time, each into a fresh MidiBuffer, returning the events it
 * produced. After each step, the tracker's five observable counters are snapshotted into a
 * TrackerState and compared exactly. Settings are usually written straight into tracker.settings
 * between estimates, and the tests rely on the tracker keeping its counts when that happens.
 * Covered are the per-state transitions, qualification thresholds, release counting, transposition
 * and range, tolerance, velocity, channel, lifecycle, and a long random run that checks the
 * message invariants.
 */
#include "ExactlyEqual.h"
#include "NoteTracker.h"
#include "MidiTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
    // Used to feed NaN and infinite values to estimates and settings, and as the failure result of
    // frequencyAtExactPosition.
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr float notANumberF = std::numeric_limits<float>::quiet_NaN();

    // Equal temperament with 12 positions per octave and position 69 at 440 Hz; for example, 81
    // gives 880 Hz and 57 gives 220 Hz.
    double frequencyOf (double notePosition)
    {
        return 440.0 * std::pow (2.0, (notePosition - 69.0) / 12.0);
    }

    // A clearly audible voiced estimate at a note position (69.0 is A4 at 440 Hz;
    // 69.4 lies 40 cents above it).
    PitchEstimate voicedAt (double notePosition, float level = 0.5f, double clarity = 0.95)
    {
        // Fields in PitchEstimate order: voiced, frequency, clarity, level. The defaults pass the
        // default thresholds (clarity 0.95 against a minimum of 0.85, level 0.5 against a gate of
        // 0.01), and level 0.5 maps to velocity 108 in the velocity tests.
        return { true, frequencyOf (notePosition), clarity, level };
    }

    // Fails on the voiced flag alone, and its clarity of 0.3 is also below the default minimum, so
    // it never qualifies whatever the level.
    PitchEstimate unvoiced()
    {
        return { false, 0.0, 0.3, 0.5f };
    }

    // The note position exactly as the tracker forms it, before the transposition.
    double notePositionOf (double frequency)
    {
        // Rounding means frequencyOf followed by this does not always give back the exact
        // position, which is why frequencyAtExactPosition searches.
        return 69.0 + 12.0 * std::log2 (frequency / 440.0);
    }

    // A frequency whose note position comes out exactly at the given value.
    double frequencyAtExactPosition (double position)
    {
        // The starting point lands near the position, usually within a few units in the last
        // place.
        double frequency = frequencyOf (position);

        // Walks the frequency one representable double at a time; the step limit bounds the
        // search.
        for (int step = 0; step < 100000; ++step)
        {
            const double reached = notePositionOf (frequency);

            // Stops only on exact equality, so the halfway and tolerance cases below see the
            // position they name, with no residue from rounding.
            if (exactlyEqual (reached, position))
                return frequency;

            // A position that is too low moves the frequency up, toward infinity; one that is too
            // high moves it down, toward zero. This relies on the note position rising with the
            // frequency.
            frequency = std::nextafter (frequency, reached < position ? infinity : 0.0);
        }

        // NaN makes the ASSERT_EQ on the found position fail instead of quietly testing a nearby
        // value.
        return notANumber;
    }

    // Mirrors the tracker's getters. Aggregate order is { active, silent, candidate, count, peak
    // }, and the defaults are the idle state.
    struct TrackerState
    {
        int activeNote = -1;
        int silentHops = 0;
        int candidateNote = -1;
        int candidateCount = 0;
        float candidatePeak = 0.0f;

        // Peaks are compared exactly because the tracker is expected to store a hop's level
        // unchanged, not a value derived from it.
        bool operator== (const TrackerState& other) const
        {
            return activeNote == other.activeNote && silentHops == other.silentHops
                && candidateNote == other.candidateNote && candidateCount == other.candidateCount
                && exactlyEqual (candidatePeak, other.candidatePeak);
        }
    };

    // Lets gtest print both states when an EXPECT_EQ on TrackerState fails.
    std::ostream& operator<< (std::ostream& stream, const TrackerState& state)
    {
        return stream << "{ active " << state.activeNote << ", silent " << state.silentHops
                      << ", candidate " << state.candidateNote << " x" << state.candidateCount
                      << " peak " << state.candidatePeak << " }";
    }

    const TrackerState idleState;

    // Each snapshot also checks that an active note, a note number other than -1, and a channel
    // other than 0 always go together.
    TrackerState stateOf (const NoteTracker& tracker)
    {
        EXPECT_EQ (tracker.isNoteActive(), tracker.getActiveNote() != -1);
        EXPECT_EQ (tracker.isNoteActive(), tracker.getActiveChannel() != 0);
        return { tracker.getActiveNote(), tracker.getSilentHops(), tracker.getCandidateNote(),
                 tracker.getCandidateCount(), tracker.getCandidatePeak() };
    }

    // Hands one estimate to the tracker with a fresh buffer and returns what it sent.
    std::vector<MidiEventRecord> feed (NoteTracker& tracker, const PitchEstimate& estimate, int sampleOffset = 0)
    {
        // A fresh buffer per call means the returned events belong to this estimate only.
        juce::MidiBuffer midi;
        tracker.processEstimate (estimate, sampleOffset, midi);
        return collectMidiEvents (midi);
    }

    // Every estimate goes in at offset 0, so all expected events from this helper carry offset 0.
    std::vector<MidiEventRecord> feedAll (NoteTracker& tracker, const std::vector<PitchEstimate>& estimates)
    {
        std::vector<MidiEventRecord> events;

        for (const auto& estimate : estimates)
            for (auto& event : feed (tracker, estimate))
                events.push_back (event);

        return events;
    }

    // All other fields keep their defaults: gate 0.01, minimum clarity 0.85, transpose 0, channel
    // 1, velocity from level.
    NoteTrackerSettings makeSettings (int confirmHops, int releaseHops, double centsTolerance = 35.0)
    {
        NoteTrackerSettings settings;
        settings.confirmHops = confirmHops;
        settings.releaseHops = releaseHops;
        settings.centsTolerance = centsTolerance;
        return settings;
    }

    NoteTracker makeTracker (const NoteTrackerSettings& settings)
    {
        NoteTracker tracker;
        tracker.prepare (settings);
        return tracker;
    }

    // Position 130 rounds above 127, so this voiced, clear estimate is dropped as out of range.
    // Position 71.4 rounds to 71 but lies 40 cents off, beyond the default 35-cent tolerance, so
    // it is rejected.
    const PitchEstimate outOfRange = voicedAt (130.0);
    const PitchEstimate offTune71 = voicedAt (71.4);   // 40 cents above 71
}

//==============================================================================
TEST (NoteTrackerSettingsRecord, DefaultsAreTheDocumentedOnes)
{
    // A record built without arguments must carry these values.
    const NoteTrackerSettings settings;

    EXPECT_EQ (settings.gateLevel, 0.01f);
    EXPECT_EQ (settings.minClarity, 0.85);
    EXPECT_EQ (settings.confirmHops, 3);
    EXPECT_EQ (settings.releaseHops, 4);
    EXPECT_EQ (settings.centsTolerance, 35.0);
    EXPECT_EQ (settings.transpose, 0);
    EXPECT_EQ (settings.midiChannel, 1);
    EXPECT_FALSE (settings.fixedVelocity);
    EXPECT_EQ (settings.fixedVelocityValue, 100);

    // A tracker that was never prepared must already be idle and hold the default settings.
    const NoteTracker tracker;
    EXPECT_EQ (stateOf (tracker), idleState);
    EXPECT_EQ (tracker.settings.confirmHops, 3);
}

//==============================================================================
// One estimate at a time from each state, with confirmHops 2, releaseHops 4 and a
// tolerance of 35 cents unless a case says otherwise.
TEST (NoteTrackerTransitions, EachStateAndEstimateKind)
{
    // confirmHops is applied only after the setup has run (see the loop below). centsTolerance is
    // in force from the start.
    struct Case
    {
        std::string name;
        std::vector<PitchEstimate> setup;
        PitchEstimate estimate;
        TrackerState expected;
        std::vector<MidiEventRecord> expectedMidi;
        int confirmHops = 2;
        double centsTolerance = 35.0;
    };

    // Traced with confirmHops 2: one hop on 69 leaves candidate 69 with count 1 and peak 0.1. A
    // second hop confirms it, sending a note-on and clearing the candidate with peak 0. A
    // following 71 at 0.05 becomes a new candidate while 69 sounds.
    const std::vector<PitchEstimate> confirming { voicedAt (69.0, 0.1f) };                         // 69 x1, peak 0.1
    const std::vector<PitchEstimate> sounding { voicedAt (69.0, 0.1f), voicedAt (69.0, 0.1f) };     // 69 sounds
    const std::vector<PitchEstimate> soundingWithCandidate { voicedAt (69.0, 0.1f), voicedAt (69.0, 0.1f),
                                                             voicedAt (71.0, 0.05f) };              // and 71 x1, peak 0.05
    // These leave 69 sounding with one and three silent hops, just short of the release count of
    // 4.
    const std::vector<PitchEstimate> soundingOneSilent { voicedAt (69.0), voicedAt (69.0), unvoiced() };
    const std::vector<PitchEstimate> soundingThreeSilent { voicedAt (69.0), voicedAt (69.0),
                                                           unvoiced(), unvoiced(), unvoiced() };

    // Rows to note: a non-qualifying hop clears the candidate but leaves candidatePeak as it was.
    // A rejection zeroes the count but keeps the candidate note and peak. Out-of-range hops touch
    // no candidate yet reset silentHops. An estimate on the held note, even one off tune, clears
    // any candidate. A confirmed change sends note-off then note-on, with velocity from the
    // candidate's peak (0.05 gives 45).
    const std::vector<Case> cases {
        { "idle, non-qualifying", {}, unvoiced(), idleState, {} },
        { "idle, out of range", {}, outOfRange, idleState, {} },
        { "idle, rejected", {}, offTune71, idleState, {} },
        { "idle, within tolerance", {}, voicedAt (69.0, 0.1f), { -1, 0, 69, 1, 0.1f }, {} },
        { "idle, within tolerance, confirmHops 1", {}, voicedAt (69.0, 0.5f), { 69, 0, -1, 0, 0.0f },
          { noteOnEvent (77, 1, 69, 108) }, 1 },

        { "confirming, non-qualifying", confirming, unvoiced(), { -1, 0, -1, 0, 0.1f }, {} },
        { "confirming, out of range", confirming, outOfRange, { -1, 0, 69, 1, 0.1f }, {} },
        { "confirming, rejected on its own note", confirming, voicedAt (69.4, 0.9f), { -1, 0, 69, 0, 0.1f }, {} },
        { "confirming, same note, higher level", confirming, voicedAt (69.0, 0.5f), { -1, 0, 69, 2, 0.5f }, {}, 3 },
        { "confirming, same note, lower level", confirming, voicedAt (69.0, 0.05f), { -1, 0, 69, 2, 0.1f }, {}, 3 },
        { "confirming, same note, confirmed", confirming, voicedAt (69.0, 0.5f), { 69, 0, -1, 0, 0.0f },
          { noteOnEvent (77, 1, 69, 108) } },
        { "confirming, other note, lower level", confirming, voicedAt (71.0, 0.05f), { -1, 0, 71, 1, 0.05f }, {} },
        { "confirming, other note, confirmHops now 1", confirming, voicedAt (71.0, 0.05f), { 71, 0, -1, 0, 0.0f },
          { noteOnEvent (77, 1, 71, 45) }, 1 },

        { "sounding, non-qualifying", sounding, unvoiced(), { 69, 1, -1, 0, 0.0f }, {} },
        { "sounding with candidate, non-qualifying", soundingWithCandidate, unvoiced(), { 69, 1, -1, 0, 0.05f }, {} },
        { "sounding, fourth non-qualifying", soundingThreeSilent, unvoiced(), idleState, { noteOffEvent (77, 1, 69) } },
        { "sounding, out of range", soundingOneSilent, outOfRange, { 69, 0, -1, 0, 0.0f }, {} },
        { "sounding with candidate, out of range", soundingWithCandidate, outOfRange, { 69, 0, 71, 1, 0.05f }, {} },
        { "sounding, held note 45 cents off", soundingOneSilent, voicedAt (69.45), { 69, 0, -1, 0, 0.0f }, {}, 2, 20.0 },
        { "sounding with candidate, held note 45 cents off", soundingWithCandidate, voicedAt (68.55),
          { 69, 0, -1, 0, 0.05f }, {}, 2, 20.0 },
        { "sounding, rejected", soundingOneSilent, offTune71, { 69, 0, -1, 0, 0.0f }, {} },
        { "sounding with candidate, rejected", soundingWithCandidate, offTune71, { 69, 0, 71, 0, 0.05f }, {} },
        { "sounding, other note", soundingOneSilent, voicedAt (71.0, 0.1f), { 69, 0, 71, 1, 0.1f }, {} },
        { "sounding with candidate, other note confirmed", soundingWithCandidate, voicedAt (71.0, 0.02f),
          { 71, 0, -1, 0, 0.0f }, { noteOffEvent (77, 1, 69), noteOnEvent (77, 1, 71, 45) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto tracker = makeTracker (makeSettings (2, 4, c.centsTolerance));
        // The setup always runs with confirmHops 2, whatever the case sets, so every case starts
        // from the state its setup comment describes.
        feedAll (tracker, c.setup);
        tracker.settings.confirmHops = c.confirmHops;

        // Offset 77 checks that the events carry the offset passed with the estimate.
        EXPECT_EQ (feed (tracker, c.estimate, 77), c.expectedMidi);
        EXPECT_EQ (stateOf (tracker), c.expected);
    }
}

//==============================================================================
TEST (NoteTrackerQualification, ThresholdsAreInclusiveAndNaNNeverQualifies)
{
    struct Case
    {
        std::string name;
        PitchEstimate estimate;
        float gateLevel;
        double minClarity;
        bool qualifies;
    };

    // A voiced estimate at a valid 440 Hz, so only clarity and level decide the outcome.
    const auto at440 = [] (double clarity, float level) { return PitchEstimate { true, 440.0, clarity, level }; };

    // Both thresholds are inclusive: a value equal to the threshold passes, and one a single ulp
    // below fails. NaN in the estimate or in either threshold never qualifies. A voiced estimate
    // whose frequency is zero, negative, infinite or NaN fails as well.
    const std::vector<Case> cases {
        { "well above both", at440 (0.95, 0.5f), 0.01f, 0.85, true },
        { "level equal to the gate", at440 (0.95, 0.01f), 0.01f, 0.85, true },
        { "level just below the gate", at440 (0.95, std::nextafter (0.01f, 0.0f)), 0.01f, 0.85, false },
        { "clarity equal to the minimum", at440 (0.85, 0.5f), 0.01f, 0.85, true },
        { "clarity just below the minimum", at440 (std::nextafter (0.85, 0.0), 0.5f), 0.01f, 0.85, false },
        { "silent window under a zero gate", at440 (0.95, 0.0f), 0.0f, 0.85, true },
        { "unvoiced", { false, 440.0, 1.0, 1.0f }, 0.01f, 0.85, false },
        { "NaN clarity", at440 (notANumber, 0.5f), 0.01f, 0.85, false },
        { "NaN level", at440 (0.95, notANumberF), 0.01f, 0.85, false },
        { "NaN minimum clarity", at440 (0.95, 0.5f), 0.01f, notANumber, false },
        { "NaN gate", at440 (0.95, 0.5f), notANumberF, 0.85, false },
        // A voiced estimate without a usable frequency counts as hearing no pitch.
        { "frequency 0", { true, 0.0, 0.95, 0.5f }, 0.01f, 0.85, false },
        { "negative frequency", { true, -440.0, 0.95, 0.5f }, 0.01f, 0.85, false },
        { "infinite frequency", { true, infinity, 0.95, 0.5f }, 0.01f, 0.85, false },
        { "minus infinite frequency", { true, -infinity, 0.95, 0.5f }, 0.01f, 0.85, false },
        { "NaN frequency", { true, notANumber, 0.95, 0.5f }, 0.01f, 0.85, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Only the gate and clarity thresholds differ between cases; confirmHops 1 and releaseHops
        // 2 let one estimate decide the outcome in both scenarios.
        auto rules = makeSettings (1, 2);
        rules.gateLevel = c.gateLevel;
        rules.minClarity = c.minClarity;

        // From idle, a qualifying estimate on 69 confirms at once.
        {
            auto tracker = makeTracker (makeSettings (1, 2));
            tracker.settings = rules;
            const auto events = feed (tracker, c.estimate, 5);

            if (c.qualifies)
            {
                ASSERT_EQ (events.size(), 1u);
                EXPECT_EQ (events[0].sampleOffset, 5);
                // 0x90 is the MIDI note-on status on channel 1.
                EXPECT_EQ (events[0].bytes[0], 0x90);
                EXPECT_EQ (events[0].bytes[1], 69);
            }
            else
            {
                EXPECT_TRUE (events.empty());
            }
        }

        // While 69 sounds after one non-qualifying hop, a qualifying estimate restarts
        // the release count and a non-qualifying one completes it.
        {
            auto tracker = makeTracker (makeSettings (1, 2));
            // Played under the default thresholds, before the case's rules are installed.
            // Otherwise a NaN gate or minimum would keep the setup note from ever sounding.
            feedAll (tracker, { voicedAt (69.0), unvoiced() });
            ASSERT_EQ (tracker.getSilentHops(), 1);

            tracker.settings = rules;
            const auto events = feed (tracker, c.estimate, 9);

            if (c.qualifies)
            {
                EXPECT_TRUE (events.empty());
                // silentHops back at 0 shows that a qualifying estimate restarts the release
                // count.
                EXPECT_EQ (stateOf (tracker), (TrackerState { 69, 0, -1, 0, 0.0f }));
            }
            else
            {
                // With releaseHops 2, this second non-qualifying hop releases 69 at this
                // estimate's offset.
                EXPECT_EQ (events, std::vector<MidiEventRecord> { noteOffEvent (9, 1, 69) });
                EXPECT_EQ (stateOf (tracker), idleState);
            }
        }
    }
}

// Shows that an unusable frequency is handled like a non-qualifying hop, which clears the
// candidate, and not like an out-of-range one, which would keep it.
TEST (NoteTrackerQualification, CandidateIsClearedByAVoicedEstimateWithoutUsableFrequency)
{
    for (const double frequency : { 0.0, -440.0, infinity, notANumber })
    {
        SCOPED_TRACE (testing::Message() << "frequency " << frequency);

        auto tracker = makeTracker (makeSettings (3, 4));
        feed (tracker, voicedAt (69.0));
        EXPECT_TRUE (feed (tracker, { true, frequency, 0.95, 0.5f }).empty());
        // The candidate is gone, but its peak of 0.5 stays stored.
        EXPECT_EQ (stateOf (tracker), (TrackerState { -1, 0, -1, 0, 0.5f }));
    }
}

//==============================================================================
TEST (NoteTrackerRelease, FourthNonQualifyingHopReleasesUnlessAQualifyingOneIntervenes)
{
    struct Case { std::string name; std::vector<PitchEstimate> interruption; };

    // Each interruption is a voiced, clear estimate that starts no new note: it resets silentHops,
    // so three more silent hops still fall short of four. The other note, 71, becomes a candidate
    // only once (confirmHops 2), and the silent hops that follow clear it.
    const std::vector<Case> cases {
        { "no interruption", {} },
        { "out of range", { outOfRange } },
        { "rejected", { offTune71 } },
        { "held note far off tune", { voicedAt (69.45) } },
        { "other note", { voicedAt (71.0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto tracker = makeTracker (makeSettings (2, 4));
        feedAll (tracker, { voicedAt (69.0), voicedAt (69.0) });

        juce::MidiBuffer midi;
        int offset = 0;
        // Advancing the offset by 10 per call lets the check below tell which call produced the
        // note-off.
        const auto process = [&] (const PitchEstimate& estimate) { tracker.processEstimate (estimate, offset, midi); offset += 10; };

        for (int i = 0; i < 3; ++i)
            process (unvoiced());

        for (const auto& estimate : c.interruption)
        {
            process (estimate);
            EXPECT_EQ (tracker.getSilentHops(), 0);

            for (int i = 0; i < 3; ++i)
                process (unvoiced());
        }

        EXPECT_TRUE (collectMidiEvents (midi).empty());
        EXPECT_TRUE (tracker.isNoteActive());

        const int releaseOffset = offset;
        process (unvoiced());
        // The note-off carries the offset of the fourth consecutive silent hop.
        EXPECT_EQ (collectMidiEvents (midi), std::vector<MidiEventRecord> { noteOffEvent (releaseOffset, 1, 69) });
        EXPECT_FALSE (tracker.isNoteActive());
        EXPECT_EQ (tracker.getSilentHops(), 0);
        EXPECT_EQ (tracker.getCandidateNote(), -1);
    }
}

// Any count of one or below, down to the smallest int, acts as one: the first qualifying hop
// confirms and the first non-qualifying hop releases.
TEST (NoteTrackerRelease, ConfirmAndReleaseCountsOfOneOrLessActAtOnce)
{
    for (const int hops : { 1, 0, -3, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (testing::Message() << "hops " << hops);

        auto tracker = makeTracker (makeSettings (hops, hops));
        EXPECT_EQ (feed (tracker, voicedAt (69.0), 3), std::vector<MidiEventRecord> { noteOnEvent (3, 1, 69, 108) });
        EXPECT_EQ (feed (tracker, unvoiced(), 4), std::vector<MidiEventRecord> { noteOffEvent (4, 1, 69) });
        EXPECT_EQ (stateOf (tracker), idleState);
    }
}

//==============================================================================
TEST (NoteTrackerNotes, TwoAgreeingEstimatesSendOneNoteOnAtTheSecondOffset)
{
    auto tracker = makeTracker (makeSettings (2, 4));
    juce::MidiBuffer midi;

    // Positions 69.1 and 68.8 both round to 69 and lie 10 and 20 cents off, within 35, so they
    // count as two agreeing hops. The note-on takes the second hop's offset, 612.
    tracker.processEstimate (voicedAt (69.1), 100, midi);
    tracker.processEstimate (voicedAt (68.8), 612, midi);

    // Further hops on the sounding note send nothing.
    for (int i = 0; i < 5; ++i)
        tracker.processEstimate (voicedAt (69.0), 1124 + i, midi);

    EXPECT_EQ (collectMidiEvents (midi), std::vector<MidiEventRecord> { noteOnEvent (612, 1, 69, 108) });
}

TEST (NoteTrackerNotes, NoteChangeSendsNoteOffBeforeNoteOnAtTheSameOffset)
{
    auto tracker = makeTracker (makeSettings (2, 4));
    juce::MidiBuffer midi;

    tracker.processEstimate (voicedAt (69.0), 0, midi);
    tracker.processEstimate (voicedAt (69.0), 0, midi);
    // Level 0.1 maps to velocity 64. The change confirms at 1023, where both messages go out,
    // note-off first.
    tracker.processEstimate (voicedAt (71.0, 0.1f), 511, midi);
    tracker.processEstimate (voicedAt (71.0, 0.1f), 1023, midi);

    EXPECT_EQ (collectMidiEvents (midi), (std::vector<MidiEventRecord> {
        noteOnEvent (0, 1, 69, 108), noteOffEvent (1023, 1, 69), noteOnEvent (1023, 1, 71, 64) }));
}

TEST (NoteTrackerNotes, NotesThatNeverSettleSendNothing)
{
    struct Case { std::string name; std::vector<PitchEstimate> pattern; };

    // 71.4 is rejected on every hop, so its count never rises. In the alternating pattern each
    // note replaces the other as candidate, or the held note clears the candidate, so no count
    // ever reaches 2.
    const std::vector<Case> cases {
        { "71 always 40 cents sharp", { voicedAt (71.4) } },
        { "alternating 69 and 71", { voicedAt (69.0), voicedAt (71.0) } },
    };

    for (const auto& c : cases)
    {
        for (const double sounding : { -1.0, 69.0, 64.0 })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", sounding " << sounding);

            auto tracker = makeTracker (makeSettings (2, 4));

            if (sounding >= 0.0)
                feedAll (tracker, { voicedAt (sounding), voicedAt (sounding) });

            std::vector<PitchEstimate> estimates;

            for (int i = 0; i < 20; ++i)
                estimates.push_back (c.pattern[(size_t) i % c.pattern.size()]);

            EXPECT_TRUE (feedAll (tracker, estimates).empty());
            // (int) -1.0 is -1, so the idle case expects no active note.
            EXPECT_EQ (tracker.getActiveNote(), (int) sounding);
        }
    }
}

TEST (NoteTrackerNotes, TranspositionRoundingAndRange)
{
    // Exactly 69.5, so the case below exercises the rounding tie and the deviation is exactly 50
    // cents, accepted by the inclusive tolerance of 50.
    const double halfAbove69 = frequencyAtExactPosition (69.5);
    ASSERT_EQ (notePositionOf (halfAbove69), 69.5);

    // Transposition is added to the position before rounding. For example, 69.5 - 70 = -0.5 rounds
    // away from zero to -1 and is dropped, while 69.5 - 69 = 0.5 gives 1. Results outside 0 to 127
    // are dropped: 440 Hz (69) plus 59 gives 128. 1 Hz and 20 kHz fall near -36 and 135.
    struct Case { double frequency; int transpose; int expectedNote; };   // -1: dropped

    const Case cases[] {
        { 440.0, 0, 69 }, { 440.0, 12, 81 }, { 440.0, -12, 57 },
        { 440.0, 58, 127 }, { 440.0, 59, -1 },
        { 440.0, -69, 0 }, { 440.0, -70, -1 },
        { frequencyOf (0.0), 0, 0 }, { frequencyOf (127.0), 0, 127 }, { frequencyOf (128.0), 0, -1 },
        { 1.0, 0, -1 }, { 20000.0, 0, -1 },
        // halfway positions round away from zero; the deviation is then exactly 50 cents
        { halfAbove69, 0, 70 }, { halfAbove69, 1, 71 }, { halfAbove69, -69, 1 }, { halfAbove69, -70, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz, transpose " << c.transpose);

        // confirmHops 1, so any kept estimate changes the note on the spot.
        auto settings = makeSettings (1, 4, 50.0);
        settings.transpose = c.transpose;
        auto tracker = makeTracker (settings);

        // Something in range sounds first: note 60 after the transposition.
        const int soundingNote = 60;
        // Position 60 - transpose lands on note 60 after transposition, whatever the case's
        // transpose.
        ASSERT_EQ (feed (tracker, voicedAt (60.0 - c.transpose), 0),
                   std::vector<MidiEventRecord> { noteOnEvent (0, 1, soundingNote, 108) });

        const auto changed = feed (tracker, { true, c.frequency, 0.95, 0.5f }, 8);

        if (c.expectedNote < 0)
        {
            // Dropped: the sounding note carries on and nothing is counted.
            EXPECT_TRUE (changed.empty());
            EXPECT_EQ (stateOf (tracker), (TrackerState { soundingNote, 0, -1, 0, 0.0f }));
        }
        else
        {
            EXPECT_EQ (changed, (std::vector<MidiEventRecord> { noteOffEvent (8, 1, soundingNote),
                                                                  noteOnEvent (8, 1, c.expectedNote, 108) }));
        }

        // From idle the note-on carries the transposed number.
        auto fresh = makeTracker (settings);
        const auto fromIdle = feed (fresh, { true, c.frequency, 0.95, 0.5f }, 8);

        if (c.expectedNote < 0)
        {
            EXPECT_TRUE (fromIdle.empty());
            EXPECT_EQ (stateOf (fresh), idleState);
        }
        else
        {
            EXPECT_EQ (fromIdle, std::vector<MidiEventRecord> { noteOnEvent (8, 1, c.expectedNote, 108) });
        }
    }
}

TEST (NoteTrackerNotes, CentsToleranceIsInclusive)
{
    // About 30 cents, computed as the case below relies on: equality with the tracker's own
    // deviation is what makes the inclusive case meaningful.
    const double position = notePositionOf (frequencyOf (69.3));
    const double deviation = std::abs ((position - 69.0) * 100.0);
    ASSERT_NEAR (deviation, 30.0, 1e-6);

    struct Case { std::string name; double notePosition; double tolerance; bool counts; };

    // A negative tolerance rejects even an exact note. A NaN tolerance accepts a deviation of 40
    // cents.
    const std::vector<Case> cases {
        { "30 cents, tolerance 35", 69.3, 35.0, true },
        { "30 cents below, tolerance 35", 68.7, 35.0, true },
        { "40 cents, tolerance 35", 69.4, 35.0, false },
        { "40 cents below, tolerance 35", 68.6, 35.0, false },
        { "deviation equal to the tolerance", 69.3, deviation, true },
        { "tolerance just below the deviation", 69.3, std::nextafter (deviation, 0.0), false },
        { "exact note, tolerance 0", 69.0, 0.0, true },
        { "exact note, negative tolerance", 69.0, -1.0, false },
        { "49 cents, tolerance 50", 69.49, 50.0, true },
        { "NaN tolerance", 69.4, notANumber, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto tracker = makeTracker (makeSettings (1, 4, c.tolerance));
        const auto events = feed (tracker, voicedAt (c.notePosition));

        if (c.counts)
            EXPECT_EQ (events, std::vector<MidiEventRecord> { noteOnEvent (0, 1, 69, 108) });
        else
            EXPECT_TRUE (events.empty());
    }
}

//==============================================================================
TEST (NoteTrackerVelocity, VelocityFromLevel)
{
    // Expected mapping: levels up to 0.01, negative values, NaN and denormals give 1; 0.02 gives
    // 20, 0.05 gives 45, 0.1 gives 64 and 0.5 gives 108; 1.0 and anything above it, including
    // infinity, give 127. Velocity is never 0.
    const std::pair<float, int> cases[] {
        { 0.0f, 1 }, { 0.0001f, 1 }, { 0.01f, 1 }, { 0.02f, 20 }, { 0.05f, 45 }, { 0.1f, 64 },
        { 0.5f, 108 }, { 1.0f, 127 }, { 2.0f, 127 }, { std::numeric_limits<float>::infinity(), 127 },
        { notANumberF, 1 }, { -0.5f, 1 }, { -std::numeric_limits<float>::infinity(), 1 },
        { std::numeric_limits<float>::denorm_min(), 1 },
    };

    for (const auto& [level, velocity] : cases)
        EXPECT_EQ ((int) NoteTracker::velocityFromLevel (level), velocity) << "level " << level;
}

TEST (NoteTrackerVelocity, VelocityFollowsTheCandidatesPeak)
{
    struct Case { std::string name; std::vector<PitchEstimate> estimates; int velocity; };

    // The note-on velocity comes from the highest level over the candidate's counted hops. A new
    // candidate or a non-qualifying hop starts the peak again from that hop's level. A rejected or
    // out-of-range hop keeps the peak and does not raise it with its own level, 1.0 here.
    const std::vector<Case> cases {
        { "loud then quiet", { voicedAt (69.0, 0.5f), voicedAt (69.0, 0.1f) }, 108 },
        { "quiet then loud", { voicedAt (69.0, 0.1f), voicedAt (69.0, 0.5f) }, 108 },
        { "a new candidate starts afresh", { voicedAt (71.0, 0.5f), voicedAt (69.0, 0.1f), voicedAt (69.0, 0.1f) }, 64 },
        { "a non-qualifying hop starts afresh", { voicedAt (69.0, 0.5f), unvoiced(), voicedAt (69.0, 0.1f),
                                                  voicedAt (69.0, 0.1f) }, 64 },
        { "a rejection keeps the peak", { voicedAt (69.0, 0.5f), voicedAt (71.4, 1.0f), voicedAt (69.0, 0.1f),
                                          voicedAt (69.0, 0.1f) }, 108 },
        { "an out-of-range hop keeps the peak", { voicedAt (69.0, 0.5f), voicedAt (130.0, 1.0f),
                                                  voicedAt (69.0, 0.1f) }, 108 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto tracker = makeTracker (makeSettings (2, 4));
        const auto events = feedAll (tracker, c.estimates);
        EXPECT_EQ (events, std::vector<MidiEventRecord> { noteOnEvent (0, 1, 69, c.velocity) });
    }
}

TEST (NoteTrackerVelocity, FixedVelocityIsLimitedTo127)
{
    // The uint8 cast keeps 200 and 255 representable; the sent velocity is capped at 127. Level
    // 0.01 alone would give 1, so a sent 100 shows the fixed value replacing the level.
    const std::pair<int, int> cases[] { { 200, 127 }, { 255, 127 }, { 128, 127 }, { 127, 127 }, { 100, 100 }, { 1, 1 } };

    for (const auto& [value, sent] : cases)
    {
        SCOPED_TRACE (testing::Message() << "fixed velocity " << value);

        auto settings = makeSettings (1, 4);
        settings.fixedVelocity = true;
        settings.fixedVelocityValue = (juce::uint8) value;
        auto tracker = makeTracker (settings);

        EXPECT_EQ (feed (tracker, voicedAt (69.0, 0.01f)), std::vector<MidiEventRecord> { noteOnEvent (0, 1, 69, sent) });
    }
}

//==============================================================================
TEST (NoteTrackerChannel, ChannelIsLimitedTo1To16)
{
    // The setting is clamped with jlimit to 1 to 16, including the extremes of int. releaseHops 1
    // makes the second estimate send the note-off.
    const std::pair<int, int> cases[] {
        { 0, 1 }, { -5, 1 }, { std::numeric_limits<int>::min(), 1 }, { 1, 1 }, { 2, 2 }, { 10, 10 },
        { 16, 16 }, { 17, 16 }, { 100, 16 }, { std::numeric_limits<int>::max(), 16 },
    };

    for (const auto& [setting, channel] : cases)
    {
        SCOPED_TRACE (testing::Message() << "midiChannel " << setting);

        auto settings = makeSettings (1, 1);
        settings.midiChannel = setting;
        auto tracker = makeTracker (settings);

        EXPECT_EQ (feedAll (tracker, { voicedAt (69.0), unvoiced() }),
                   (std::vector<MidiEventRecord> { noteOnEvent (0, channel, 69, 108), noteOffEvent (0, channel, 69) }));
    }
}

// The channel setting changes while 69 sounds: the instrument that got the note-on
// must get the note-off, and the next note-on goes to the new channel.
TEST (NoteTrackerChannel, NoteOffGoesOutOnTheChannelOfItsNoteOn)
{
    // The note-off uses the channel stored at the note-on (getActiveChannel), and later note-ons
    // use the clamped current setting. For example, settings 0 then 17 become channels 1 then 16.
    struct Case { std::string name; int settingAtNoteOn, settingLater, channelOfNote, channelAfter; };

    const std::vector<Case> cases {
        { "1 to 2", 1, 2, 1, 2 },
        { "16 to 1", 16, 1, 16, 1 },
        { "limited settings, 0 to 17", 0, 17, 1, 16 },
        { "unchanged", 5, 5, 5, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = makeSettings (2, 4);
        settings.midiChannel = c.settingAtNoteOn;

        {
            SCOPED_TRACE ("released");
            auto tracker = makeTracker (settings);
            EXPECT_EQ (feedAll (tracker, { voicedAt (69.0), voicedAt (69.0) }),
                       std::vector<MidiEventRecord> { noteOnEvent (0, c.channelOfNote, 69, 108) });
            EXPECT_EQ (tracker.getActiveChannel(), c.channelOfNote);

            tracker.settings.midiChannel = c.settingLater;
            EXPECT_EQ (feedAll (tracker, { unvoiced(), unvoiced(), unvoiced(), unvoiced() }),
                       std::vector<MidiEventRecord> { noteOffEvent (0, c.channelOfNote, 69) });
            EXPECT_EQ (feedAll (tracker, { voicedAt (71.0), voicedAt (71.0) }),
                       std::vector<MidiEventRecord> { noteOnEvent (0, c.channelAfter, 71, 108) });
        }

        {
            SCOPED_TRACE ("replaced by another note");
            auto tracker = makeTracker (settings);
            feedAll (tracker, { voicedAt (69.0), voicedAt (69.0) });

            tracker.settings.midiChannel = c.settingLater;
            EXPECT_EQ (feedAll (tracker, { voicedAt (71.0), voicedAt (71.0) }),
                       (std::vector<MidiEventRecord> { noteOffEvent (0, c.channelOfNote, 69),
                                                       noteOnEvent (0, c.channelAfter, 71, 108) }));
            EXPECT_EQ (tracker.getActiveChannel(), c.channelAfter);
        }
    }
}

//==============================================================================
TEST (NoteTrackerLifecycle, NewSettingsKeepTheCounts)
{
    {
        SCOPED_TRACE ("confirmHops 4 -> 2 at count 1");
        auto tracker = makeTracker (makeSettings (4, 4));
        EXPECT_TRUE (feed (tracker, voicedAt (69.0)).empty());
        // Counts survive a settings change and are compared against the settings now in force:
        // count 1 plus this hop reaches the new confirmHops of 2.
        tracker.settings = makeSettings (2, 4);
        EXPECT_EQ (feed (tracker, voicedAt (69.0)), std::vector<MidiEventRecord> { noteOnEvent (0, 1, 69, 108) });
    }

    {
        SCOPED_TRACE ("confirmHops 2 -> 4 at count 1");
        auto tracker = makeTracker (makeSettings (2, 4));
        EXPECT_TRUE (feed (tracker, voicedAt (69.0)).empty());
        tracker.settings = makeSettings (4, 4);
        // Raising confirmHops to 4 at count 1 takes three more hops, so the note-on comes only
        // with the fourth in all.
        EXPECT_TRUE (feedAll (tracker, { voicedAt (69.0), voicedAt (69.0) }).empty());
        EXPECT_EQ (feed (tracker, voicedAt (69.0)), std::vector<MidiEventRecord> { noteOnEvent (0, 1, 69, 108) });
    }

    {
        SCOPED_TRACE ("releaseHops 4 -> 3 after two silent hops");
        auto tracker = makeTracker (makeSettings (1, 4));
        feedAll (tracker, { voicedAt (69.0), unvoiced(), unvoiced() });
        // Two silent hops plus this one reach the lowered release count of 3.
        tracker.settings = makeSettings (1, 3);
        EXPECT_EQ (feed (tracker, unvoiced()), std::vector<MidiEventRecord> { noteOffEvent (0, 1, 69) });
    }

    {
        SCOPED_TRACE ("a whole new record while sounding with a candidate");
        auto tracker = makeTracker (makeSettings (2, 4));
        feedAll (tracker, { voicedAt (69.0), voicedAt (69.0), voicedAt (71.0, 0.05f) });
        const auto before = stateOf (tracker);
        ASSERT_EQ (before, (TrackerState { 69, 0, 71, 1, 0.05f }));

        tracker.settings = NoteTrackerSettings();
        EXPECT_EQ (stateOf (tracker), before);
    }
}

TEST (NoteTrackerLifecycle, PrepareAndResetForgetTheNoteWithoutANoteOff)
{
    for (const bool usePrepare : { true, false })
    {
        SCOPED_TRACE (usePrepare ? "prepare" : "reset");

        auto tracker = makeTracker (makeSettings (2, 4));
        feedAll (tracker, { voicedAt (69.0), voicedAt (69.0), voicedAt (71.0, 0.1f) });
        ASSERT_TRUE (tracker.isNoteActive());

        auto newSettings = makeSettings (2, 4);
        newSettings.midiChannel = 3;

        // prepare installs the new settings, while reset keeps the existing ones (channel 1). Both
        // drop the sounding note and the candidate.
        if (usePrepare)
            tracker.prepare (newSettings);
        else
            tracker.reset();

        EXPECT_EQ (stateOf (tracker), idleState);
        EXPECT_EQ (tracker.settings.midiChannel, usePrepare ? 3 : 1);

        // The forgotten 69 gets no note-off, neither now nor on silence or a new note.
        const int channel = usePrepare ? 3 : 1;
        EXPECT_TRUE (feedAll (tracker, { unvoiced(), unvoiced(), unvoiced(), unvoiced(), unvoiced() }).empty());
        EXPECT_EQ (feedAll (tracker, { voicedAt (71.0), voicedAt (71.0) }),
                   std::vector<MidiEventRecord> { noteOnEvent (0, channel, 71, 108) });
    }
}

//==============================================================================
// A long pseudo-random run of estimates and settings changes. Whatever happens, the
// messages must describe one note at a time, every note-off must close the note that
// sounds, and the state must keep its invariants.
TEST (NoteTrackerLifecycle, RandomRunKeepsTheMessagesAndStateConsistent)
{
    std::mt19937 random (2024u);
    // Fixed seed, so a failing step number reproduces. The modulo bias is irrelevant to this test.
    const auto pick = [&random] (int count) { return (int) (random() % (std::uint32_t) count); };

    // Mixes qualifying notes, a quiet one, off-tune ones, positions out of range on both sides,
    // clarity 0.5 and level 0.001 below the thresholds, and a NaN frequency.
    const PitchEstimate palette[] {
        unvoiced(), voicedAt (69.0), voicedAt (69.2, 0.02f), voicedAt (68.6), voicedAt (71.0, 0.1f),
        voicedAt (71.45), voicedAt (64.0, 1.0f), outOfRange, voicedAt (-3.0), { true, 440.0, 0.5, 0.5f },
        { true, 440.0, 0.95, 0.001f }, { true, notANumber, 0.95, 0.5f },
    };

    auto tracker = makeTracker (makeSettings (2, 4));
    int soundingNote = -1, soundingChannel = 0;
    int notesStarted = 0, notesEndedOnAnotherSetting = 0;

    for (int step = 0; step < 20000; ++step)
    {
        // About one step in 50 installs random settings: confirmHops 0 to 4, releaseHops 0 to 5,
        // tolerance 35 or 50, transpose -1 to 1, and channel 0 to 17, which exercises the
        // clamping.
        if (pick (50) == 0)
        {
            auto settings = makeSettings (pick (5), pick (6), pick (2) == 0 ? 35.0 : 50.0);
            settings.transpose = pick (3) - 1;
            settings.midiChannel = pick (18);
            tracker.settings = settings;
        }

        const auto events = feed (tracker, palette[pick ((int) std::size (palette))], step % 512);
        // At most a note-off followed by a note-on, on a note change.
        ASSERT_LE (events.size(), 2u) << "step " << step;

        // The channel any note-on in this step must carry.
        const int channelInForce = juce::jlimit (1, 16, tracker.settings.midiChannel);

        for (const auto& event : events)
        {
            ASSERT_EQ (event.bytes.size(), 3u);
            ASSERT_EQ (event.sampleOffset, step % 512);
            // The low nibble holds the channel as 0 to 15.
            const int channel = (event.bytes[0] & 0x0f) + 1;

            if ((event.bytes[0] & 0xf0) == 0x80)
            {
                ASSERT_EQ (event.bytes[1], soundingNote) << "note-off for a note that is not sounding, step " << step;
                ASSERT_EQ (channel, soundingChannel) << "note-off on another channel than its note-on, step " << step;
                ASSERT_EQ (event.bytes[2], 0);
                // Counts releases sent on a channel other than the one now set, so the check at
                // the end shows the stored-channel rule was really exercised.
                notesEndedOnAnotherSetting += channel != channelInForce ? 1 : 0;
                soundingNote = -1;
                soundingChannel = 0;
            }
            else
            {
                ASSERT_EQ (event.bytes[0] & 0xf0, 0x90);
                // Every note-on must come after the previous note has been closed, even when both
                // messages are in the same step.
                ASSERT_EQ (soundingNote, -1) << "note-on while another note sounds, step " << step;
                ASSERT_EQ (channel, channelInForce) << "step " << step;
                ASSERT_GE (event.bytes[2], 1);
                soundingNote = event.bytes[1];
                soundingChannel = channel;
                ++notesStarted;
            }
        }

        const auto state = stateOf (tracker);
        // The tracker's view must match the one rebuilt from its messages after every step.
        ASSERT_EQ (state.activeNote, soundingNote) << "step " << step;
        ASSERT_EQ (tracker.getActiveChannel(), soundingChannel) << "step " << step;

        if (state.activeNote == -1)
        {
            // No silent hops are counted while idle, and a sounding note is never also the
            // candidate.
            ASSERT_EQ (state.silentHops, 0) << "step " << step;
        }
        else
        {
            ASSERT_NE (state.candidateNote, state.activeNote) << "step " << step;
        }

        if (state.candidateNote == -1)
        {
            // With no candidate, no count remains.
            ASSERT_EQ (state.candidateCount, 0) << "step " << step;
        }
    }

    // Guards against a run that passes only because few notes ever started.
    EXPECT_GT (notesStarted, 100);
    EXPECT_GT (notesEndedOnAnotherSetting, 10);
}
