// Audio in, audio and MIDI out, through the built bundle.

#include "E2eSupport.h"
#include "ExampleMelody.h"
#include "NoteList.h"

#include <map>

namespace
{

using ProcessingTest = PindroE2eTest;

/** Note-on and note-off of one note found in a render, for the checks below. */
struct OneNote
{
    SentMessage on, off;
};

/** Expects exactly one note-on followed by one note-off in midi. */
std::optional<OneNote> singleNote (const juce::MidiBuffer& midi)
{
    const auto messages = messagesOf (midi);
    EXPECT_EQ (messages.size(), 2u);

    if (messages.size() != 2 || ! messages[0].message.isNoteOn() || ! messages[1].message.isNoteOff())
    {
        ADD_FAILURE() << "expected a note-on and then a note-off";
        return std::nullopt;
    }

    return OneNote { messages[0], messages[1] };
}

TEST_F (ProcessingTest, SineOf440HzGivesNote69WhereTheSecondAnalysisAgrees)
{
    // With the default sensitivity two agreeing analyses confirm a note: the first runs
    // on the sample that fills the window, the second one hop later. The velocity
    // follows the louder of the two windows, from -40 dB (1) to 0 dB (127). After the
    // tone stops, the note ends on the fourth analysis that no longer qualifies, which
    // lies between the fourth analysis from the stop and the fourth from the first
    // all-silent window. The position in the render does not depend on how the host
    // cuts it into blocks.
    const struct
    {
        double sampleRate;
        int blockSize;
    } cases[] = {
        { 44100.0, 512 }, { 44100.0, 480 }, { 44100.0, 64 }, { 44100.0, 4096 }, { 44100.0, 2559 }, { 44100.0, 2560 },
        { 48000.0, 256 }, { 96000.0, 1024 }, { 22050.0, 333 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize));

        const auto toneLength = (int) c.sampleRate;   // one second
        const auto mono = thenSilence (makeSine (440.0, c.sampleRate, toneLength, 0.5f), toneLength * 3 / 2);
        const AnalysisGrid grid (c.sampleRate);

        const auto render = plugin->render (toBuffer (mono, 2), c.sampleRate, c.blockSize);
        const auto note = singleNote (render.midi);
        ASSERT_TRUE (note.has_value());

        const auto expectedOnset = grid.analysisSample (1);
        const auto peak = std::max (windowLevel (mono, grid.analysisSample (0), grid.windowSize),
                                    windowLevel (mono, grid.analysisSample (1), grid.windowSize));

        EXPECT_EQ (note->on.sample, expectedOnset);
        EXPECT_EQ (note->on.message.getNoteNumber(), 69);
        EXPECT_EQ (note->on.message.getChannel(), 1);
        EXPECT_EQ (note->on.message.getVelocity(), velocityForLevel (peak));

        EXPECT_EQ (note->off.message.getNoteNumber(), 69);
        EXPECT_EQ (note->off.message.getChannel(), 1);
        EXPECT_EQ (note->off.message.getVelocity(), 0);
        EXPECT_GE (note->off.sample, grid.firstAnalysisFrom (toneLength) + 3 * grid.hopSize);
        EXPECT_LE (note->off.sample, grid.firstAnalysisFrom (toneLength + grid.windowSize - 1) + 3 * grid.hopSize);
        EXPECT_EQ ((note->off.sample - grid.analysisSample (0)) % grid.hopSize, 0);
    }
}

TEST_F (ProcessingTest, VelocityOfTheHalfAmplitudeSineIs99)
{
    // The level of the window is about 0.3536 (0.5 / sqrt 2), -9.03 dB: t = 0.774,
    // 126 t = 97.6, rounded 98, plus 1.
    const auto mono = makeSine (440.0, 44100.0, 8192, 0.5f);
    const auto render = plugin->render (toBuffer (mono, 2), 44100.0, 512);
    const auto messages = messagesOf (render.midi);

    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].message.getVelocity(), 99);
}

TEST_F (ProcessingTest, AudioPassesThroughBitForBit)
{
    const auto left = mixSignals (makeSine (440.0, 44100.0, 20000, 0.5f), makeNoise (20000, 0.25f, 7u));
    const auto right = makeNoise (20000, 0.9f, 99u);

    juce::AudioBuffer<float> input (2, 20000);
    input.copyFrom (0, 0, left.data(), 20000);
    input.copyFrom (1, 0, right.data(), 20000);

    for (const auto blockSize : { 512, 100 })
    {
        const auto render = plugin->render (input, 44100.0, blockSize);
        ASSERT_EQ (render.audio.getNumChannels(), 2);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (render.audio.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * 20000), 0)
                << "channel " << ch << ", blocks of " << blockSize;
    }
}

TEST_F (ProcessingTest, MonoBusesGiveTheSameNote)
{
    ASSERT_TRUE (plugin->setMainLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));

    const auto mono = makeSine (440.0, 44100.0, 8192, 0.5f);
    const auto render = plugin->render (toBuffer (mono, 1), 44100.0, 512);
    const auto messages = messagesOf (render.midi);

    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].sample, 2559);
    EXPECT_EQ (messages[0].message.getNoteNumber(), 69);
    EXPECT_EQ (messages[0].message.getVelocity(), 99);
    EXPECT_EQ (std::memcmp (render.audio.getReadPointer (0), mono.data(), sizeof (float) * mono.size()), 0);
}

TEST_F (ProcessingTest, StereoIsAnalysedAsTheAverageOfBothChannels)
{
    // The tone on the left only: the mono mix has half its amplitude, 6 dB less level.
    const auto tone = makeSine (440.0, 44100.0, 8192, 0.5f);
    juce::AudioBuffer<float> input (2, 8192);
    input.clear();
    input.copyFrom (0, 0, tone.data(), 8192);

    const auto render = plugin->render (input, 44100.0, 512);
    const auto messages = messagesOf (render.midi);

    std::vector<float> mono (tone.size());

    for (size_t i = 0; i < tone.size(); ++i)
        mono[i] = tone[i] * 0.5f;

    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].message.getVelocity(),
               velocityForLevel (std::max (windowLevel (mono, 2047, 2048), windowLevel (mono, 2559, 2048))));
}

TEST_F (ProcessingTest, BypassPassesAudioAndSendsNoMidi)
{
    auto* bypass = plugin->getInstance().getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    const auto mono = makeSine (440.0, 44100.0, 22050, 0.5f);
    const auto input = toBuffer (mono, 2);

    bypass->setValueNotifyingHost (1.0f);
    const auto bypassed = plugin->render (input, 44100.0, 512);

    EXPECT_TRUE (bypassed.midi.isEmpty());

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (bypassed.audio.getReadPointer (ch), mono.data(), sizeof (float) * mono.size()), 0);

    // The same input with bypass off again does produce the note.
    bypass->setValueNotifyingHost (0.0f);
    const auto playing = plugin->render (input, 44100.0, 512);
    EXPECT_FALSE (playing.midi.isEmpty());
}

TEST_F (ProcessingTest, BypassHoldsASoundingNoteWithoutANoteOff)
{
    // The tone stops at 0.5 s. Bypass goes on at about 0.34 s while the note sounds and
    // off again at about 0.91 s: nothing is sent in between, and the note, which the
    // bypass neither ended nor forgot, ends only once the plug-in hears the silence.
    auto* bypass = plugin->getInstance().getBypassParameter();
    const auto mono = thenSilence (makeSine (440.0, 44100.0, 22050, 0.5f), 66150);
    constexpr int bypassFrom = 15000, bypassUntil = 40000;

    const auto render = plugin->render (toBuffer (mono, 2), 44100.0, 512, [&] (double done)
    {
        // Called between blocks: the change reaches the plug-in with the next block.
        const auto processed = (int) std::lround (done * (double) mono.size());
        bypass->setValueNotifyingHost (processed >= bypassFrom && processed < bypassUntil ? 1.0f : 0.0f);
    });

    const auto messages = messagesOf (render.midi);
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_TRUE (messages[0].message.isNoteOn());
    EXPECT_EQ (messages[0].sample, 2559);
    EXPECT_TRUE (messages[1].message.isNoteOff());
    EXPECT_EQ (messages[1].message.getNoteNumber(), 69);
    EXPECT_GE (messages[1].sample, bypassUntil);
}

TEST_F (ProcessingTest, ANoteEndsOnTheChannelOfItsNoteOnWhenTheChannelChangesMidNote)
{
    // Two notes of half a second, each followed by half a second of silence. While the
    // first sounds, the host moves "MIDI Channel" from 1 to 3, by automation or by
    // restoring a state saved with channel 3: the first note still ends on channel 1,
    // where the instrument that got its note-on listens, and the second one is sent on
    // channel 3.
    const auto note = thenSilence (makeSine (440.0, 44100.0, 22050, 0.5f), 44100);
    auto mono = note;
    mono.insert (mono.end(), note.begin(), note.end());
    constexpr int changeAt = 11025;

    auto other = load();
    ASSERT_NE (other, nullptr);
    ASSERT_TRUE (other->setParameterFromText ("MIDI Channel", "3"));
    const auto savedWithChannel3 = other->saveState();

    for (const bool byRestore : { false, true })
    {
        SCOPED_TRACE (byRestore ? "state restored" : "automation");
        auto fresh = load();
        ASSERT_NE (fresh, nullptr);
        bool changed = false;

        const auto render = fresh->render (toBuffer (mono, 2), 44100.0, 512, [&] (double done)
        {
            // Called between blocks: the change reaches the plug-in with the next block.
            if (changed || std::lround (done * (double) mono.size()) < changeAt)
                return;

            if (byRestore)
                fresh->restoreState (savedWithChannel3);
            else
                fresh->findParameter ("MIDI Channel")->setValueNotifyingHost (2.0f / 15.0f);

            changed = true;
        });

        EXPECT_EQ (fresh->findParameter ("MIDI Channel")->getCurrentValueAsText(), "3");

        const auto messages = messagesOf (render.midi);
        ASSERT_EQ (messages.size(), 4u);
        EXPECT_EQ (messages[0].sample, 2559);

        const int statuses[] = { 0x90, 0x80, 0x92, 0x82 };

        for (size_t i = 0; i < messages.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (messages[i].message.getRawData()[0], statuses[i]);
            EXPECT_EQ (messages[i].message.getNoteNumber(), 69);
        }

        EXPECT_LT (messages[1].sample, 44100);
        EXPECT_GE (messages[2].sample, 44100);
    }
}

TEST_F (ProcessingTest, ParametersSetInTheHostShapeTheNotes)
{
    const struct
    {
        const char* name;
        std::map<juce::String, juce::String> settings;
        float amplitude;
        int note, channel, onset, velocity;   // note -1: no note at all; velocity 0: from the level
    } cases[] = {
        { "defaults", {}, 0.5f, 69, 1, 2559, 0 },
        { "transpose +12", { { "Transpose (st)", "12" } }, 0.5f, 81, 1, 2559, 0 },
        { "transpose -24", { { "Transpose (st)", "-24" } }, 0.5f, 45, 1, 2559, 0 },
        { "channel 5", { { "MIDI Channel", "5" } }, 0.5f, 69, 5, 2559, 0 },
        { "channel 16", { { "MIDI Channel", "16" } }, 0.5f, 69, 16, 2559, 0 },
        { "fixed velocity 100", { { "Fixed Velocity", "On" } }, 0.5f, 69, 1, 2559, 100 },
        { "fixed velocity 7", { { "Fixed Velocity", "On" }, { "Fixed Velocity Value", "7" } }, 0.5f, 69, 1, 2559, 7 },
        { "velocity value alone", { { "Fixed Velocity Value", "7" } }, 0.5f, 69, 1, 2559, 0 },
        // Below a sensitivity of 0.5 four analyses must agree: two hops later.
        { "sensitivity 0.2", { { "Sensitivity", "0.2" } }, 0.5f, 69, 1, 2047 + 3 * 512, 0 },
        { "sensitivity 0.5", { { "Sensitivity", "0.5" } }, 0.5f, 69, 1, 2559, 0 },
        // A tone of RMS -17 dB is heard above the default gate of -40 dB but not above -10 dB.
        { "quiet tone", {}, 0.2f, 69, 1, 2559, 0 },
        { "gate -10 dB", { { "Gate Threshold (dB)", "-10" } }, 0.2f, -1, 0, 0, 0 },
        { "gate -20 dB", { { "Gate Threshold (dB)", "-20" } }, 0.2f, 69, 1, 2559, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto fresh = load();
        ASSERT_NE (fresh, nullptr);

        for (const auto& [name, text] : c.settings)
            ASSERT_TRUE (fresh->setParameterFromText (name, text)) << name;

        const auto mono = makeSine (440.0, 44100.0, 8192, c.amplitude);
        const auto messages = messagesOf (fresh->render (toBuffer (mono, 2), 44100.0, 512).midi);

        if (c.note < 0)
        {
            EXPECT_TRUE (messages.empty());
            continue;
        }

        ASSERT_EQ (messages.size(), 1u);
        const auto& on = messages[0];
        const auto expectedVelocity = c.velocity != 0 ? c.velocity
                                                      : velocityForLevel (std::max (windowLevel (mono, on.sample - 512, 2048),
                                                                                    windowLevel (mono, on.sample, 2048)));
        EXPECT_TRUE (on.message.isNoteOn());
        EXPECT_EQ (on.sample, c.onset);
        EXPECT_EQ (on.message.getNoteNumber(), c.note);
        EXPECT_EQ (on.message.getChannel(), c.channel);
        EXPECT_EQ (on.message.getVelocity(), expectedVelocity);
    }
}

TEST_F (ProcessingTest, SilenceAndNoiseSendNothing)
{
    for (const auto& [name, signal] : { std::pair { "silence", makeSilence (44100) },
                                        std::pair { "white noise", makeNoise (44100, 0.5f, 4242u) } })
    {
        const auto render = plugin->render (toBuffer (signal, 2), 44100.0, 512);
        EXPECT_TRUE (render.midi.isEmpty()) << name;
    }
}

TEST_F (ProcessingTest, SungExampleMelodyComesOutNoteForNote)
{
    // Harmonics, vibrato, glides between slurred notes and breath noise: every sung note
    // comes out once, in order, starting shortly after it was sung. Slurred notes change
    // without a gap (a note-off and the next note-on at the same sample).
    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        const auto melody = ExampleMelody::notes();
        const auto audio = ExampleMelody::render (sampleRate);
        ASSERT_TRUE (plugin->setMainLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));

        const auto render = plugin->render (audio, sampleRate, 512);
        const auto notes = NoteList::fromMidi (render.midi, audio.getNumSamples());
        ASSERT_EQ (notes.size(), melody.size());

        for (size_t i = 0; i < notes.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto start = (double) notes[i].startSample / sampleRate;
            EXPECT_EQ (notes[i].noteNumber, melody[i].noteNumber);
            EXPECT_TRUE (notes[i].endedByNoteOff);
            EXPECT_GE (start, melody[i].startSeconds);
            EXPECT_LE (start, melody[i].startSeconds + 0.15);

            if (i + 1 < notes.size() && melody[i + 1].slursFromPrevious)
            {
                EXPECT_EQ (notes[i].endSample, notes[i + 1].startSample);
            }
        }
    }
}

}
