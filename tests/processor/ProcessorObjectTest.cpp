/*
 * Tests the processor object as a host would see it: its reported identity and capabilities, its
 * single program, its bus layout rules, how prepareToPlay sizes the pitch detector and drops note
 * state, and how blocks behave when no usable prepare came before them. Each test runs on the
 * fixture's fresh processor and drives it through prepareToPlay, processBlock and the
 * processSamples helper. playUntilNoteOn feeds a 440 Hz sine one block at a time until MIDI comes
 * out, so later checks can start from a note that is still sounding. The published atomics
 * currentFrequency and currentVoiced are checked across prepare, release and reset.
 */
#include "ProcessorTestUtils.h"
#include "Signals.h"

#include <cmath>
#include <limits>

namespace
{
    using ProcessorObject = ProcessorFixture;

    // Builds a layout with exactly one input bus and one output bus, so isBusesLayoutSupported
    // judges the main buses only. The "no input bus" case below is built by hand, because this
    // helper always adds both buses.
    juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    // Runs 440 Hz at 44100 Hz in blocks of 512 until a note-on has gone out.
    std::vector<MidiEventRecord> playUntilNoteOn (PindroAudioProcessor& processor)
    {
        // 40 blocks of 512 samples give 20480 samples, about 0.46 s at 44100 Hz. That is the most
        // time detection gets before the helper gives up.
        const auto sine = makeSine (440.0, 44100.0, 512 * 40, 0.5f);

        // Each step hands the processor one 512-sample slice, as a host would. sine.size() is a
        // whole multiple of 512, so the last slice never runs past the end of the vector.
        for (size_t start = 0; start < sine.size(); start += 512)
        {
            const auto events = processSamples (processor, { sine.begin() + (long) start, sine.begin() + (long) start + 512 });

            // Returns at the first block that produced any MIDI. Callers therefore see that
            // block's events alone, and the note stays held in the tracker.
            if (! events.empty())
                return events;
        }

        // Returned empty when no note-on came within the 40 blocks. The calling tests then fail on
        // their size or voiced checks instead of reading a missing event.
        return {};
    }
}

TEST_F (ProcessorObject, ReportsItsIdentityAndCapabilities)
{
    EXPECT_EQ (processor.getName(), "Pindro (Beta)");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // Before any audio, the published estimate is 0 Hz and unvoiced. These are the same atomics
    // that the bad-prepare test expects to stay at these values.
    EXPECT_EQ (processor.currentFrequency.load(), 0.0);
    EXPECT_FALSE (processor.currentVoiced.load());
}

TEST_F (ProcessorObject, HasOneProgramWithAnEmptyNameWhateverIsAsked)
{
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Out-of-range and negative program indices must leave the single program selected. So must
    // renaming both the real program and one that does not exist.
    processor.setCurrentProgram (3);
    processor.setCurrentProgram (-1);
    processor.changeProgramName (0, "Lead");
    processor.changeProgramName (7, "Bass");

    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Every index, valid or not, reads back an empty name, which shows the renames above were not
    // stored.
    for (int index : { 0, 5, -1, 7 })
        EXPECT_EQ (processor.getProgramName (index), juce::String()) << index;
}

TEST_F (ProcessorObject, DeclaresOneStereoInputAndOutputBus)
{
    // ASSERT rather than EXPECT, so that getBus (isInput, 0) below cannot return null for a
    // missing bus.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);

    for (bool isInput : { true, false })
    {
        const auto* bus = processor.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

TEST_F (ProcessorObject, AcceptsMonoOrStereoWhenInputMatchesOutput)
{
    using Set = juce::AudioChannelSet;
    // A one-channel set that is not mono. It shows that the layout is judged by its channels, not
    // by the channel count alone.
    const auto leftAlone = Set::channelSetWithChannels ({ Set::left });

    struct Case { const char* name; juce::AudioProcessor::BusesLayout layout; bool accepted; };
    // A default-constructed layout with only an output bus, which layoutOf cannot express.
    juce::AudioProcessor::BusesLayout withoutInputBus;
    withoutInputBus.outputBuses.add (Set::stereo());

    const Case cases[] = {
        { "mono / mono",              layoutOf (Set::mono(), Set::mono()),                           true },
        { "stereo / stereo",          layoutOf (Set::stereo(), Set::stereo()),                       true },
        { "mono / stereo",            layoutOf (Set::mono(), Set::stereo()),                         false },
        { "stereo / mono",            layoutOf (Set::stereo(), Set::mono()),                         false },
        { "disabled / disabled",      layoutOf (Set::disabled(), Set::disabled()),                   false },
        { "left alone on both",       layoutOf (leftAlone, leftAlone),                               false },
        { "two discrete channels",    layoutOf (Set::discreteChannels (2), Set::discreteChannels (2)), false },
        { "LCR on both",              layoutOf (Set::createLCR(), Set::createLCR()),                 false },
        { "5.1 on both",              layoutOf (Set::create5point1(), Set::create5point1()),         false },
        { "no input bus",             withoutInputBus,                                               false },
    };

    // The case name is streamed into the failure message, so a failing row identifies itself.
    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.name;

    // The framework applies an accepted layout and refuses a declined one.
    EXPECT_TRUE (processor.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    // After the accepted mono/mono request, the main input bus reports one channel.
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 1);
    // The declined mono-in, stereo-out request must leave the mono layout applied just before. The
    // output therefore still has one channel, not two.
    EXPECT_FALSE (processor.setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 1);
}

TEST_F (ProcessorObject, PrepareSizesTheDetectorForTheSampleRate)
{
    struct Case { double sampleRate; int windowSize; };

    // The expected windows are 512 at 8000 Hz, 2048 at 44.1 and 48 kHz, 4096 at 96 kHz and 8192 at
    // 192 kHz. The hop is checked as a quarter of the window, for example 2048 / 4 = 512 at 44100
    // Hz.
    for (const auto c : { Case { 8000.0, 512 }, Case { 44100.0, 2048 }, Case { 48000.0, 2048 },
                          Case { 96000.0, 4096 }, Case { 192000.0, 8192 } })
    {
        // The same processor is prepared again for each rate with no release in between, so every
        // prepare must resize the detector by itself.
        processor.prepareToPlay (c.sampleRate, 512);
        EXPECT_TRUE (processor.pitchDetector.isPrepared()) << c.sampleRate;
        EXPECT_EQ (processor.pitchDetector.getWindowSize(), c.windowSize) << c.sampleRate;
        EXPECT_EQ (processor.pitchDetector.getHopSize(), c.windowSize / 4) << c.sampleRate;
        EXPECT_EQ (processor.pitchDetector.getSampleRate(), c.sampleRate);
    }
}

TEST_F (ProcessorObject, PrepareForgetsASoundingNoteWithoutANoteOff)
{
    processor.prepareToPlay (44100.0, 512);
    // Leaves a note-on sent and the note held, so the re-prepare below has a note to forget.
    const auto first = playUntilNoteOn (processor);
    ASSERT_EQ (first.size(), 1u);
    ASSERT_TRUE (processor.noteTracker.isNoteActive());

    // Three rounds check that repeated release, reset and prepare neither revive the note nor move
    // confirmHops away from a default-constructed NoteTrackerSettings.
    for (int i = 0; i < 3; ++i)
    {
        processor.releaseResources();
        processor.reset();
        processor.prepareToPlay (44100.0, 512);
        EXPECT_FALSE (processor.noteTracker.isNoteActive());
        EXPECT_EQ (processor.noteTracker.settings.confirmHops, NoteTrackerSettings().confirmHops);
    }

    // The next note comes with a note-on only: nothing ends the forgotten one.
    const auto again = playUntilNoteOn (processor);
    ASSERT_EQ (again.size(), 1u);
    // 0x90 is a MIDI note-on status on channel 1, and 69 is the MIDI note number of 440 Hz.
    EXPECT_EQ (again[0].bytes[0], 0x90);
    EXPECT_EQ (again[0].bytes[1], 69);
}

TEST_F (ProcessorObject, PublishedEstimateOutlivesReleaseAndPrepare)
{
    processor.prepareToPlay (44100.0, 512);
    playUntilNoteOn (processor);
    ASSERT_TRUE (processor.currentVoiced.load());
    // Kept so it can be compared exactly after the re-prepare. A detected 440 Hz must lie within
    // 0.5 Hz.
    const double frequency = processor.currentFrequency.load();
    EXPECT_NEAR (frequency, 440.0, 0.5);

    processor.releaseResources();
    processor.reset();
    // A different rate and block size from the first prepare. The test still expects both atomics
    // to keep, bit for bit, the values they held before the release.
    processor.prepareToPlay (48000.0, 1024);

    EXPECT_TRUE (processor.currentVoiced.load());
    EXPECT_EQ (processor.currentFrequency.load(), frequency);
}

// Blocks the host should never send: before any prepare, or after a prepare with a
// sample rate the detector cannot use. They pass through, send nothing and change
// nothing that the editor reads.
TEST_F (ProcessorObject, BlocksWithoutAUsablePrepareSendNothing)
{
    const auto sine = makeSine (440.0, 44100.0, 8192, 0.5f);
    // Negative, zero, very low, NaN and infinite rates. After each of them the detector must
    // report that it is not prepared.
    const double badRates[] = { -1.0, 0.0, 120.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity() };

    const auto check = [&] (const char* when)
    {
        // Two channels of 8192 samples, both holding the sine, so the pass-through check can
        // compare every sample with the source.
        juce::AudioBuffer<float> buffer (2, (int) sine.size());
        buffer.copyFrom (0, 0, sine.data(), (int) sine.size());
        buffer.copyFrom (1, 0, sine.data(), (int) sine.size());
        juce::MidiBuffer midi;
        // An incoming note-on at sample 3. The empty-buffer check below shows that input events
        // are dropped, not only that no new ones are added.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);

        processor.processBlock (buffer, midi);

        EXPECT_TRUE (midi.isEmpty()) << when;
        EXPECT_FALSE (processor.currentVoiced.load()) << when;
        EXPECT_EQ (processor.currentFrequency.load(), 0.0) << when;

        // ASSERT inside the lambda returns from the lambda at the first mismatch, instead of
        // reporting thousands of failures.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), sine[(size_t) i]) << when;
    };

    check ("before any prepare");
    // No channels after an unprepared block means processBlock allocated no mono buffer.
    EXPECT_EQ (processor.monoBuffer.getNumChannels(), 0) << "no scratch memory is taken on the audio thread";

    for (double rate : badRates)
    {
        processor.prepareToPlay (rate, 512);
        EXPECT_FALSE (processor.pitchDetector.isPrepared()) << rate;
        // The temporary juce::String lives until the end of this full expression, so its raw
        // pointer stays valid throughout the call to check.
        check (juce::String (rate).toRawUTF8());
    }

    // A usable prepare brings the analysis back.
    processor.prepareToPlay (44100.0, 512);
    // One block of 8192 samples at 44100 Hz is enough to turn the estimate voiced.
    processSamples (processor, sine);
    EXPECT_TRUE (processor.currentVoiced.load());
}

TEST_F (ProcessorObject, NegativeMaximumBlockSizeIsTakenAsZero)
{
    // The test expects -5 to be handled as 0: the mono buffer gets one channel and no samples.
    processor.prepareToPlay (44100.0, -5);
    EXPECT_EQ (processor.monoBuffer.getNumChannels(), 1);
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 0);

    // Blocks still work: the scratch buffer grows to fit them.
    processSamples (processor, makeSine (440.0, 44100.0, 4096, 0.5f));
    // The buffer grows to exactly the 4096-sample block length.
    EXPECT_EQ (processor.monoBuffer.getNumSamples(), 4096);
    EXPECT_TRUE (processor.currentVoiced.load());
}

TEST_F (ProcessorObject, CreatesThePluginThroughTheFactoryFunction)
{
    // createPluginFilter returns an owning raw pointer. unique_ptr deletes it when the test ends.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    ASSERT_NE (dynamic_cast<PindroAudioProcessor*> (created.get()), nullptr);
    // Six parameters, the same six ids that the state tests read and write.
    EXPECT_EQ (created->getParameters().size(), 6);
}
