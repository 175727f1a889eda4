/*
 * Tests how the processor turns parameter values into note tracker settings, and how a block of
 * audio becomes note events. The mix step averages the channels into `monoBuffer` and leaves the
 * caller's audio untouched. It flushes denormals only inside `processBlock`. Hops carry over
 * across block edges, and each hop drives the tracker under the settings of its own block. The
 * most recent pitch estimate is published through `currentVoiced` and `currentFrequency`. A block
 * longer than announced grows the scratch buffer once, and later blocks keep that storage.
 */
#include "ProcessorTestUtils.h"
#include "Signals.h"

#include <cmath>
#include <limits>

namespace
{
    using BlockProcessing = ProcessorFixture;

    // Copies `signal[start, start + length)` with no bounds check, so the caller must keep `start
    // + length` within the signal.
    std::vector<float> slice (const std::vector<float>& signal, int start, int length)
    {
        return { signal.begin() + start, signal.begin() + start + length };
    }

    /** The settings for the parameters' default values with the changes edit makes. */
    template <typename Edit>
    NoteTrackerSettings settingsWith (Edit&& edit)
    {
        // A default-built `ParameterValues` holds the parameter defaults (the
        // `ParameterValuesStartAtTheParametersDefaults` test checks this), so each test changes
        // only the fields it cares about.
        PindroAudioProcessor::ParameterValues values;
        edit (values);
        return PindroAudioProcessor::makeTrackerSettings (values);
    }

}

TEST (TrackerSettings, SensitivityGivesClarityConfirmationAndTolerance)
{
    // The expected clarities are float values widened to double, for example 0.95f becomes
    // 0.949999988079071. Exact equality therefore holds only if the clarity is computed in float.
    // The tolerance is 20 + 30 * sensitivity, so 0.25 gives 27.5.
    struct Row { float sensitivity; double minClarity; int confirmHops; double centsTolerance; };

    for (const auto& row : { Row { 0.0f,  0.949999988079071,  4, 20.0 },
                             Row { 0.25f, 0.8999999761581421, 4, 27.5 },
                             Row { 0.5f,  0.8500000238418579, 2, 35.0 },
                             Row { 0.75f, 0.800000011920929,  2, 42.5 },
                             Row { 1.0f,  0.75,               2, 50.0 } })
    {
        const auto settings = settingsWith ([&] (auto& v) { v.sensitivity = row.sensitivity; });
        EXPECT_EQ (settings.minClarity, row.minClarity) << row.sensitivity;
        EXPECT_EQ (settings.confirmHops, row.confirmHops) << row.sensitivity;
        EXPECT_EQ (settings.centsTolerance, row.centsTolerance) << row.sensitivity;
        EXPECT_EQ (settings.releaseHops, 4);
    }

    // Only a sensitivity below one half asks for four hops.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // 0.49999997f is the largest float below 0.5, so it still counts as below one half.
    EXPECT_EQ (settingsWith ([] (auto& v) { v.sensitivity = 0.49999997f; }).confirmHops, 4);
    // Every comparison with NaN is false, so NaN fails the "below one half" test and gets two
    // hops.
    EXPECT_EQ (settingsWith ([&] (auto& v) { v.sensitivity = nan; }).confirmHops, 2);
}

TEST (TrackerSettings, GateThresholdBecomesALinearLevel)
{
    struct Row { float gateDb; float gateLevel; };

    // The level is 10^(dB / 20), so -60 dB gives 0.001 and -10 dB gives 0.31622776. At -100 dB and
    // below the level is exactly zero.
    for (const auto& row : { Row { -60.0f, 0.001f }, Row { -40.0f, 0.01f }, Row { -20.0f, 0.1f },
                             Row { -10.0f, 0.31622776f }, Row { -100.0f, 0.0f }, Row { -120.0f, 0.0f } })
    {
        EXPECT_EQ (settingsWith ([&] (auto& v) { v.gateThresholdDb = row.gateDb; }).gateLevel,
                   row.gateLevel) << row.gateDb;
    }

    // Just above -100 dB the conversion still gives a positive level.
    EXPECT_GT (settingsWith ([] (auto& v) { v.gateThresholdDb = -99.9f; }).gateLevel, 0.0f);
}

TEST (TrackerSettings, WholeNumberParametersPassThroughUnclamped)
{
    const auto settings = settingsWith ([] (auto& v)
    {
        v.transpose = -12.0f;
        v.midiChannel = 16.0f;
        v.fixedVelocity = 1.0f;
        v.fixedVelocityValue = 127.0f;
    });
    EXPECT_EQ (settings.transpose, -12);
    EXPECT_EQ (settings.midiChannel, 16);
    EXPECT_TRUE (settings.fixedVelocity);
    EXPECT_EQ (settings.fixedVelocityValue, 127);

    // The switch is on only above one half; the velocity keeps its low eight bits.
    EXPECT_FALSE (settingsWith ([] (auto& v) { v.fixedVelocity = 0.5f; v.fixedVelocityValue = 1.0f; }).fixedVelocity);
    // 300 keeps its low eight bits: 300 - 256 = 44.
    EXPECT_EQ (settingsWith ([] (auto& v) { v.fixedVelocityValue = 300.0f; }).fixedVelocityValue, 44);
    // A channel of 0 is accepted, and the transpose of 24 still comes through.
    EXPECT_EQ (settingsWith ([] (auto& v) { v.transpose = 24.0f; v.midiChannel = 0.0f; v.fixedVelocityValue = 1.0f; }).transpose, 24);
}

TEST_F (BlockProcessing, ParameterValuesStartAtTheParametersDefaults)
{
    const PindroAudioProcessor::ParameterValues values;
    EXPECT_EQ (values.sensitivity, rawValue (processor, ParamIDs::sensitivity));
    EXPECT_EQ (values.gateThresholdDb, rawValue (processor, ParamIDs::gateThresholdDb));
    EXPECT_EQ (values.transpose, rawValue (processor, ParamIDs::transpose));
    EXPECT_EQ (values.midiChannel, rawValue (processor, ParamIDs::midiChannel));
    EXPECT_EQ (values.fixedVelocity, rawValue (processor, ParamIDs::fixedVelocity));
    EXPECT_EQ (values.fixedVelocityValue, rawValue (processor, ParamIDs::fixedVelocityValue));
}

// A block with no samples still rebuilds the tracker settings from the parameters and empties the
// incoming MIDI buffer. Sensitivity 0.25 gives clarity 0.9f, four hops and 27.5 cents, and a gate
// of -20 dB gives a level of 0.1.
TEST_F (BlockProcessing, ZeroSampleBlockReplacesTheSettingsAndSendsNothing)
{
    processor.prepareToPlay (44100.0, 512);
    setPlainValue (processor, ParamIDs::sensitivity, 0.25f);
    setPlainValue (processor, ParamIDs::gateThresholdDb, -20.0f);
    setPlainValue (processor, ParamIDs::transpose, -12.0f);
    setPlainValue (processor, ParamIDs::midiChannel, 5.0f);
    setPlainValue (processor, ParamIDs::fixedVelocity, 1.0f);
    setPlainValue (processor, ParamIDs::fixedVelocityValue, 64.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (empty, midi);

    EXPECT_TRUE (midi.isEmpty()) << "MIDI input is dropped";
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 0);
    EXPECT_FALSE (processor.currentVoiced.load());

    const auto& s = processor.noteTracker.settings;
    EXPECT_EQ (s.minClarity, 0.8999999761581421);
    EXPECT_EQ (s.confirmHops, 4);
    EXPECT_EQ (s.centsTolerance, 27.5);
    EXPECT_EQ (s.gateLevel, 0.1f);
    EXPECT_EQ (s.transpose, -12);
    EXPECT_EQ (s.midiChannel, 5);
    EXPECT_TRUE (s.fixedVelocity);
    EXPECT_EQ (s.fixedVelocityValue, 64);
}

// Covers 0 to 3 channels. With no channels the mono signal is silence.
TEST_F (BlockProcessing, MixesTheChannelsToTheirAverageAndLeavesTheAudioAlone)
{
    processor.prepareToPlay (44100.0, 512);
    const std::vector<float> inputs[] = { makeNoise (512, 0.9f, 1u), makeNoise (512, 0.9f, 2u), makeNoise (512, 0.9f, 3u) };

    for (int numChannels = 0; numChannels <= 3; ++numChannels)
    {
        SCOPED_TRACE (numChannels);
        juce::AudioBuffer<float> buffer (numChannels, 512);

        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, inputs[ch].data(), 512);

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        ASSERT_EQ (processor.monoBuffer.getNumSamples(), 512);
        // Three channels give a gain of 1/3 for each.
        const float gain = numChannels > 0 ? 1.0f / (float) numChannels : 0.0f;

        for (int i = 0; i < 512; ++i)
        {
            float expected = 0.0f;

            for (int ch = 0; ch < numChannels; ++ch)
                expected = ch == 0 ? inputs[0][(size_t) i] * gain : expected + inputs[ch][(size_t) i] * gain;

            ASSERT_EQ (processor.monoBuffer.getSample (0, i), expected) << "sample " << i;

            for (int ch = 0; ch < numChannels; ++ch)
                ASSERT_EQ (buffer.getSample (ch, i), inputs[ch][(size_t) i]);
        }
    }

    // One channel is taken as it is, two as left * 0.5 + right * 0.5.
    processSamples (processor, inputs[0], 1);
    // With one channel the gain is 1, so the sample is copied exactly.
    EXPECT_EQ (processor.monoBuffer.getSample (0, 17), inputs[0][17]);
}

TEST_F (BlockProcessing, FlushesDenormalsOnlyWhileItRuns)
{
    processor.prepareToPlay (44100.0, 512);
    // 1000 times the smallest subnormal is still subnormal, which the assert below checks.
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    ASSERT_EQ (std::fpclassify (denormal), FP_SUBNORMAL);

    // Two channels go through the multiplying mix, which meets the flushed mode.
    processSamples (processor, makeConstant (512, denormal), 2);
    // With flushing on, the product of a denormal and the gain comes out as zero.
    EXPECT_EQ (processor.monoBuffer.getSample (0, 0), 0.0f);

    // `volatile` stops the compiler from folding the multiply, so it runs in the floating-point
    // mode that is in force after `processBlock` has returned.
    volatile float x = denormal;
    EXPECT_EQ (std::fpclassify (x * 1.0f), FP_SUBNORMAL) << "the caller's floating-point mode comes back";
}

TEST_F (BlockProcessing, HopsCarryAcrossShortBlocks)
{
    // 480-sample blocks at 44100 Hz: the window fills in the 5th block (offset 127),
    // the second agreeing hop confirms the note in the 6th (offset 159).
    processor.prepareToPlay (44100.0, 480);
    setPlainValue (processor, ParamIDs::fixedVelocity, 1.0f);
    // 440 Hz is MIDI note 69. The velocity is the fixed default of 100.
    const auto sine = makeSine (440.0, 44100.0, 480 * 8, 0.5f);

    for (int block = 0; block < 8; ++block)
    {
        const auto events = processSamples (processor, slice (sine, block * 480, 480));
        // The estimate turns voiced in block 4, the fifth block, where the 2048-sample window
        // first fills: 4 * 480 + 127 = 2047.
        EXPECT_EQ (processor.currentVoiced.load(), block >= 4) << "block " << block;

        // The next hop comes 512 samples later, at sample 2559, which is 5 * 480 + 159.
        if (block == 5)
            EXPECT_EQ (events, std::vector<MidiEventRecord> { noteOnEvent (159, 1, 69, 100) });
        else
            EXPECT_TRUE (events.empty()) << "block " << block;
    }

    EXPECT_NEAR (processor.currentFrequency.load(), 440.0, 0.5);
}

// Four analyses per block of 2048 samples at 44100 Hz (offsets 511, 1023, 1535 and
// 2047 once the window is full), all under the settings of their block.
TEST_F (BlockProcessing, EveryHopOfABlockDrivesTheTrackerInOrder)
{
    processor.prepareToPlay (44100.0, 2048);
    setPlainValue (processor, ParamIDs::fixedVelocity, 1.0f);
    setPlainValue (processor, ParamIDs::fixedVelocityValue, 90.0f);

    // RMS 0.177: above the default gate of -40 dB, below a gate of -10 dB.
    const auto sine = makeSine (440.0, 44100.0, 2048 * 4, 0.25f);
    const auto block = [&] (int index) { return processSamples (processor, slice (sine, index * 2048, 2048), 2); };

    EXPECT_TRUE (block (0).empty()) << "one hop at 2047: a candidate, not yet a note";
    // At the default sensitivity of 0.5 two agreeing hops are needed. The candidate from sample
    // 2047 of block 0 is confirmed at offset 511.
    EXPECT_EQ (block (1), std::vector<MidiEventRecord> { noteOnEvent (511, 1, 69, 90) });

    setPlainValue (processor, ParamIDs::transpose, 12.0f);
    // Hop 511 sees a new candidate of 81. Hop 1023 confirms it, so the note-off for 69 comes
    // before the note-on for 81 at the same offset.
    EXPECT_EQ (block (2), (std::vector<MidiEventRecord> { noteOffEvent (1023, 1, 69), noteOnEvent (1023, 1, 81, 90) }));

    // Nothing qualifies under this gate; the fourth hop releases the note, on the
    // channel its note-on went out on.
    setPlainValue (processor, ParamIDs::gateThresholdDb, -10.0f);
    setPlainValue (processor, ParamIDs::midiChannel, 2.0f);
    // With `releaseHops` of 4, the hops at 511, 1023, 1535 and 2047 end the note at 2047, on
    // channel 1 and not the new channel 2.
    EXPECT_EQ (block (3), std::vector<MidiEventRecord> { noteOffEvent (2047, 1, 81) });

    // The published estimate is the pitch heard, whatever the gate.
    EXPECT_TRUE (processor.currentVoiced.load());
    EXPECT_NEAR (processor.currentFrequency.load(), 440.0, 0.5);
}

// The channel changes while a note sounds, through the parameter or through a restored
// state: the instrument on the old channel still hears the note end, and the next note
// goes to the new channel.
TEST_F (BlockProcessing, ANoteEndsOnTheChannelOfItsNoteOnWhenTheChannelChangesMidNote)
{
    const auto channel3State = makeStateBlock (std::string (xmlDeclaration) + "<PARAMETERS>"
                                                   "<PARAM id=\"fixedVelocity\" value=\"1.0\"/>"
                                                   "<PARAM id=\"midiChannel\" value=\"3.0\"/>"
                                                   "</PARAMETERS>");
    const auto tone = makeSine (440.0, 44100.0, 4096, 0.5f);

    for (const bool byRestore : { false, true })
    {
        SCOPED_TRACE (byRestore ? "state restore" : "parameter change");
        // A new processor for each path, so each one starts from the defaults.
        PindroAudioProcessor fresh;
        fresh.prepareToPlay (44100.0, 4096);
        setPlainValue (fresh, ParamIDs::fixedVelocity, 1.0f);

        // A 4096-sample block fills the window at 2047. The second agreeing hop confirms the note
        // at 2559.
        EXPECT_EQ (processSamples (fresh, tone), std::vector<MidiEventRecord> { noteOnEvent (2559, 1, 69, 100) });

        if (byRestore)
            restoreState (fresh, channel3State);
        else
            setPlainValue (fresh, ParamIDs::midiChannel, 3.0f);

        ASSERT_EQ (rawValue (fresh, ParamIDs::midiChannel), 3.0f);

        std::vector<MidiEventRecord> events;

        // Three silent blocks hold 24 hops in all, and exactly one event, the release, is expected
        // across them.
        for (int block = 0; block < 3; ++block)
            for (const auto& event : processSamples (fresh, makeSilence (4096)))
                events.push_back (event);

        ASSERT_EQ (events.size(), 1u);
        // Only the bytes are compared, so the offset of the release is not checked.
        EXPECT_EQ (events[0].bytes, noteOffEvent (0, 1, 69).bytes);

        const auto next = processSamples (fresh, tone);
        ASSERT_EQ (next.size(), 1u);
        EXPECT_EQ (next[0].bytes, noteOnEvent (0, 3, 69, 100).bytes);
    }
}

TEST_F (BlockProcessing, PublishesTheLatestAnalysisEvenWhenItFindsNoPitch)
{
    processor.prepareToPlay (44100.0, 4096);
    processSamples (processor, makeSine (440.0, 44100.0, 4096, 0.5f));
    ASSERT_TRUE (processor.currentVoiced.load());

    // The analysis of silence is published as it is: unvoiced, frequency zero.
    processSamples (processor, makeSilence (4096));
    EXPECT_FALSE (processor.currentVoiced.load());
    EXPECT_EQ (processor.currentFrequency.load(), 0.0);
}

TEST_F (BlockProcessing, ABlockLongerThanAnnouncedGrowsTheScratchBufferForGood)
{
    processor.prepareToPlay (44100.0, 256);
    // A 4096-sample block after a `prepareToPlay` of 256 makes `monoBuffer` grow to 4096.
    processSamples (processor, makeSine (440.0, 44100.0, 4096, 0.5f));

    ASSERT_EQ (processor.monoBuffer.getNumSamples(), 4096);
    EXPECT_TRUE (processor.currentVoiced.load());
    const float* grown = processor.monoBuffer.getReadPointer (0);

    processSamples (processor, makeSilence (512));
    processSamples (processor, makeSilence (4096));
    // A shorter block and then another full-size one keep the storage that was grown. The pointer
    // is unchanged, so no further allocation takes place.
    EXPECT_EQ (processor.monoBuffer.getReadPointer (0), grown);
    EXPECT_FALSE (processor.currentVoiced.load());
}
