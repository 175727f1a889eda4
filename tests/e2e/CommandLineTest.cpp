// The command-line host, run as a user runs it.

#include "E2eSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{

struct RunResult
{
    int exitCode = -1;
    juce::String output;   // stdout and stderr together
};

RunResult runHost (const juce::StringArray& arguments, const juce::File& workingDirectory = {})
{
    juce::StringArray command { PINDRO_HOST_EXE };
    command.addArray (arguments);

    // The child inherits the working directory, where the tool writes by default.
    const auto previous = juce::File::getCurrentWorkingDirectory();

    if (workingDirectory != juce::File())
        workingDirectory.setAsCurrentWorkingDirectory();

    juce::ChildProcess process;
    RunResult result;
    const auto started = process.start (command);
    previous.setAsCurrentWorkingDirectory();

    if (! started)
    {
        ADD_FAILURE() << "cannot start " << PINDRO_HOST_EXE;
        return result;
    }

    result.output = process.readAllProcessOutput();

    if (process.waitForProcessToFinish (60000))
        result.exitCode = (int) process.getExitCode();

    return result;
}

/** A writer of 32-bit WAV files. */
std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const juce::File& file, double sampleRate, int numChannels)
{
    juce::WavAudioFormat wav;

   #if __has_include (<juce_audio_formats/format/juce_AudioFormatWriterOptions.h>)
    // Newer JUCE 8 releases take the writer's settings as one options record and
    // deprecate the form with separate arguments.
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    return wav.createWriterFor (stream, juce::AudioFormatWriterOptions{}.withSampleRate (sampleRate)
                                                                         .withNumChannels (numChannels)
                                                                         .withBitsPerSample (32));
   #else
    return std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                          (unsigned int) numChannels, 32, {}, 0));
   #endif
}

class CommandLineTest : public ::testing::Test
{
protected:
    void TearDown() override  { folder.deleteRecursively(); }

    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        auto file = folder.getChildFile (name);
        auto writer = createWavWriter (file, sampleRate, audio.getNumChannels());
        EXPECT_NE (writer, nullptr);

        if (writer != nullptr)
        {
            EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }

        return file;
    }

    const juce::File folder = juce::File::createTempFile ("pindro-cli");

    void SetUp() override  { ASSERT_TRUE (folder.createDirectory()); }
};

/** The columns of one line of the note list. */
juce::StringArray columnsOf (const juce::String& line)
{
    auto columns = juce::StringArray::fromTokens (line, " ", "");
    columns.removeEmptyStrings();
    return columns;
}

/** Note-ons and note-offs of a MIDI file's first track with their times in seconds. */
std::vector<std::pair<double, juce::MidiMessage>> notesIn (const juce::MidiFile& file)
{
    std::vector<std::pair<double, juce::MidiMessage>> notes;
    auto seconds = file;
    seconds.convertTimestampTicksToSeconds();

    for (const auto* event : *seconds.getTrack (0))
        if (event->message.isNoteOnOrOff())
            notes.emplace_back (event->message.getTimeStamp(), event->message);

    return notes;
}

TEST_F (CommandLineTest, WavFileGivesMidiFileAndNoteList)
{
    // One second of A 440 at half amplitude in stereo, then half a second of silence.
    const auto input = writeWav ("a440.wav", toBuffer (thenSilence (makeSine (440.0, 44100.0, 44100, 0.5f), 66150), 2), 44100.0);
    const auto midiPath = folder.getChildFile ("out.mid");
    const auto textPath = folder.getChildFile ("out.txt");

    const auto run = runHost ({ input.getFullPathName(), "--midi", midiPath.getFullPathName(),
                                "--text", textPath.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("1 note written")) << run.output;

    juce::MidiFile midi;
    juce::FileInputStream in (midiPath);
    ASSERT_TRUE (in.openedOk());
    ASSERT_TRUE (midi.readFrom (in));

    // 960 ticks per quarter note at 120 beats per minute.
    EXPECT_EQ (midi.getTimeFormat(), 960);
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents (tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    EXPECT_DOUBLE_EQ (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.5);

    const auto notes = notesIn (midi);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_TRUE (notes[0].second.isNoteOn());
    EXPECT_EQ (notes[0].second.getNoteNumber(), 69);
    EXPECT_EQ (notes[0].second.getVelocity(), 99);
    EXPECT_NEAR (notes[0].first, 2559.0 / 44100.0, 0.5 / 1920.0);
    EXPECT_TRUE (notes[1].second.isNoteOff());
    EXPECT_GT (notes[1].first, 1.0);
    EXPECT_LT (notes[1].first, 1.1);

    const auto lines = juce::StringArray::fromLines (textPath.loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 2);
    const auto fields = columnsOf (lines[1]);
    ASSERT_GE (fields.size(), 6);
    EXPECT_EQ (fields[0], "0.058");   // 2559 / 44100 s
    EXPECT_EQ (fields[1], "A4");
    EXPECT_EQ (fields[2], "69");
    EXPECT_EQ (fields[3], "1");
    EXPECT_EQ (fields[4], "99");
    EXPECT_TRUE (run.output.contains (lines[1])) << "the list is also printed";
}

TEST_F (CommandLineTest, ParameterOptionsReachThePlugin)
{
    const auto input = writeWav ("a440.wav", toBuffer (makeSine (440.0, 44100.0, 44100, 0.5f), 1), 44100.0);
    const auto midiPath = folder.getChildFile ("out.mid");

    const auto run = runHost ({ input.getFullPathName(), "--midi", midiPath.getFullPathName(),
                                "--text", folder.getChildFile ("out.txt").getFullPathName(),
                                "--transpose", "-12", "--channel", "3", "--fixed-velocity", "50", "--block-size", "100" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MidiFile midi;
    juce::FileInputStream in (midiPath);
    ASSERT_TRUE (midi.readFrom (in));
    const auto notes = notesIn (midi);

    // The tone lasts to the end of the file: the tool ends the note there.
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].second.getNoteNumber(), 57);
    EXPECT_EQ (notes[0].second.getChannel(), 3);
    EXPECT_EQ (notes[0].second.getVelocity(), 50);
    EXPECT_NEAR (notes[1].first, 1.0, 0.5 / 1920.0);
    EXPECT_TRUE (run.output.contains ("still sounding at the end")) << run.output;
}

TEST_F (CommandLineTest, MultichannelFileIsMixedToMono)
{
    // The tone on the third of four channels only: a quarter of it in the mono mix
    // (-21 dB, above the gate).
    juce::AudioBuffer<float> audio (4, 44100);
    audio.clear();
    const auto tone = makeSine (440.0, 44100.0, 44100, 0.5f);
    audio.copyFrom (2, 0, tone.data(), 44100);

    const auto input = writeWav ("quad.wav", audio, 44100.0);
    const auto run = runHost ({ input.getFullPathName(), "--midi", folder.getChildFile ("q.mid").getFullPathName(),
                                "--text", folder.getChildFile ("q.txt").getFullPathName() });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("4 channels, mixed to mono")) << run.output;
    EXPECT_TRUE (folder.getChildFile ("q.txt").loadFileAsString().contains ("A4"));
}

TEST_F (CommandLineTest, WithoutArgumentsItSingsTheExampleMelody)
{
    const auto run = runHost ({}, folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("example melody (A3 C4 E4 D4 C4 D4 E4)")) << run.output;

    const auto text = folder.getChildFile ("example-melody-notes.txt").loadFileAsString();
    const auto lines = juce::StringArray::fromLines (text.trim());
    ASSERT_EQ (lines.size(), 8);

    juce::StringArray names;

    for (int i = 1; i < lines.size(); ++i)
        names.add (columnsOf (lines[i])[1]);

    EXPECT_EQ (names.joinIntoString (" "), "A3 C4 E4 D4 C4 D4 E4");

    juce::MidiFile midi;
    juce::FileInputStream in (folder.getChildFile ("example-melody-notes.mid"));
    ASSERT_TRUE (midi.readFrom (in));
    EXPECT_EQ (notesIn (midi).size(), 14u);
}

TEST_F (CommandLineTest, FailuresExitWithACodeAndAMessage)
{
    const auto notAudio = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("this is not a WAV file"));

    const struct
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { "unknown option", { "--frobnicate" }, 1, "unknown option --frobnicate" },
        { "option without value", { "--transpose" }, 1, "--transpose needs a value" },
        { "value not a number", { "--sensitivity", "high" }, 1, "--sensitivity needs a number" },
        { "block size zero", { "--block-size", "0" }, 1, "--block-size must be between" },
        { "missing file", { folder.getChildFile ("nothing.wav").getFullPathName() }, 2, "no such file" },
        { "not audio", { notAudio.getFullPathName() }, 2, "cannot read" },
        { "missing bundle", { "--plugin", folder.getChildFile ("None.vst3").getFullPathName() }, 3, "no plug-in bundle" },
        { "bundle without module", { "--plugin", folder.getFullPathName() }, 3, "cannot load a VST3 plug-in" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runHost (c.arguments, folder);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }

    EXPECT_FALSE (folder.getChildFile ("example-melody-notes.mid").exists()) << "no failure writes output";
}

TEST_F (CommandLineTest, DescribeListsFactoryBusesAndParameters)
{
    const auto run = runHost ({ "--describe" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto* expected : { "vendor \"Gorlen\"", "(Audio Module Class)", "(Component Controller Class)",
                                  "input bus \"Input\": Stereo", "output bus \"Output\": Stereo", "MIDI: out",
                                  "parameter \"Gate Threshold (dB)\": -40.0000000", "parameter \"Bypass\": Off" })
        EXPECT_TRUE (run.output.contains (expected)) << expected << "\n" << run.output;
}

}
