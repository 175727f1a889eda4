// The command-line host, run as a user runs it.

#include "E2eSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>

#include <sys/stat.h>

namespace
{

// Collects what one run of the tool printed and how it ended; exitCode keeps its -1 when the tool
// could not be started or did not finish within the wait.
struct RunResult
{
    int exitCode = -1;
    juce::String output;   // stdout and stderr together
};

/** Runs the tool with a minute to finish: a run that hangs is killed and ends with
    timeout's code, 124. */
RunResult runHost (const juce::StringArray& arguments, const juce::File& workingDirectory = {})
{
    // timeout sends its signal after 60 seconds and, with --kill-after=5, kills the tool five
    // seconds later if it is still running, so a hung run cannot stall the suite; the tool's own
    // arguments follow the path PINDRO_HOST_EXE gives.
    juce::StringArray command { "timeout", "--kill-after=5", "60", PINDRO_HOST_EXE };
    command.addArray (arguments);

    // The child inherits the working directory, where the tool writes by default.
    const auto previous = juce::File::getCurrentWorkingDirectory();

    // A default juce::File means "stay where the test process is", so only runs that name a folder
    // move the working directory.
    if (workingDirectory != juce::File())
        workingDirectory.setAsCurrentWorkingDirectory();

    juce::ChildProcess process;
    RunResult result;
    // The child takes the working directory at start, so the old one is put back straight away,
    // before the result is checked: the test process leaves with its own directory even when the
    // start fails.
    const auto started = process.start (command);
    previous.setAsCurrentWorkingDirectory();

    if (! started)
    {
        ADD_FAILURE() << "cannot start " << PINDRO_HOST_EXE;
        return result;
    }

    // Reads until the tool closes its output, which drains the pipe so a talkative tool cannot
    // block on a full buffer before it exits.
    result.output = process.readAllProcessOutput();

    // Only a finished process has an exit code; if the wait runs out, the result keeps -1 and the
    // caller's check on the code fails.
    if (process.waitForProcessToFinish (60000))
        result.exitCode = (int) process.getExitCode();

    return result;
}

/** A writer of 32-bit WAV files. */
std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const juce::File& file, double sampleRate, int numChannels)
{
    // Both branches make a 32-bit WAV writer for the same file; the preprocessor check picks the
    // one the installed JUCE headers offer.
    juce::WavAudioFormat wav;

   #if __has_include (<juce_audio_formats/format/juce_AudioFormatWriterOptions.h>)
    // Newer JUCE 8 releases take the writer's settings as one options record and
    // deprecate the form with separate arguments.
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    // The stream goes in by reference to its owner, so the writer can take it over.
    return wav.createWriterFor (stream, juce::AudioFormatWriterOptions{}.withSampleRate (sampleRate)
                                                                         .withNumChannels (numChannels)
                                                                         .withBitsPerSample (32));
   #else
    // The older form takes a raw stream pointer; the empty metadata and quality index 0 leave the
    // file as plain PCM.
    return std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                          (unsigned int) numChannels, 32, {}, 0));
   #endif
}

// Each test gets a folder of its own under the temporary directory: SetUp creates it, the tests
// write inputs and let the tool write outputs into it, and TearDown removes it with all it holds.
class CommandLineTest : public ::testing::Test
{
protected:
    void TearDown() override  { folder.deleteRecursively(); }

    // Writes audio as a 32-bit WAV file in the test's folder and returns its path; a failure is
    // recorded but the path is still returned, so the tool's run then shows what went wrong.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        auto file = folder.getChildFile (name);
        // The writer is destroyed when this function returns, before the file is handed to the
        // tool.
        auto writer = createWavWriter (file, sampleRate, audio.getNumChannels());
        EXPECT_NE (writer, nullptr);

        if (writer != nullptr)
        {
            EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }

        return file;
    }

    // createTempFile only picks an unused name; nothing exists there until SetUp makes it a
    // directory.
    const juce::File folder = juce::File::createTempFile ("pindro-cli");

    // ASSERT here stops the test before any run if the folder cannot be made.
    void SetUp() override  { ASSERT_TRUE (folder.createDirectory()); }
};

/** The columns of one line of the note list. */
juce::StringArray columnsOf (const juce::String& line)
{
    // The note list pads its columns with runs of spaces; dropping the empty tokens leaves one
    // entry per column, so "0.058   A4   69" gives three.
    auto columns = juce::StringArray::fromTokens (line, " ", "");
    columns.removeEmptyStrings();
    return columns;
}

/** Note-ons and note-offs of a MIDI file's first track with their times in seconds. */
std::vector<std::pair<double, juce::MidiMessage>> notesIn (const juce::MidiFile& file)
{
    std::vector<std::pair<double, juce::MidiMessage>> notes;
    // Works on a copy, so the caller's file keeps its times in ticks.
    auto seconds = file;
    seconds.convertTimestampTicksToSeconds();

    // Only the first track is read, and every event but note-ons and note-offs (tempo, names) is
    // skipped.
    for (const auto* event : *seconds.getTrack (0))
        if (event->message.isNoteOnOrOff())
            notes.emplace_back (event->message.getTimeStamp(), event->message);

    return notes;
}

// One note from a plain tone: the MIDI file, its timing, the text list and the console output must
// all agree.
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
    // 0.5 seconds per quarter note is 120 beats per minute.
    EXPECT_DOUBLE_EQ (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.5);

    const auto notes = notesIn (midi);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_TRUE (notes[0].second.isNoteOn());
    EXPECT_EQ (notes[0].second.getNoteNumber(), 69);
    EXPECT_EQ (notes[0].second.getVelocity(), 99);
    // At 960 ticks per quarter and 0.5 s per quarter one tick lasts 1/1920 s, so the tolerance is
    // half a tick; 2559 / 44100 is about 0.0580 s.
    EXPECT_NEAR (notes[0].first, 2559.0 / 44100.0, 0.5 / 1920.0);
    EXPECT_TRUE (notes[1].second.isNoteOff());
    // The tone ends at 1 s, so the note-off must come after that but within the following tenth of
    // a second of silence.
    EXPECT_GT (notes[1].first, 1.0);
    EXPECT_LT (notes[1].first, 1.1);

    // trim drops the trailing line break, so the count is the header plus one line per note.
    const auto lines = juce::StringArray::fromLines (textPath.loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 2);
    const auto fields = columnsOf (lines[1]);
    ASSERT_GE (fields.size(), 6);
    // 2559 / 44100 = 0.05803 s, printed to three decimals.
    EXPECT_EQ (fields[0], "0.058");   // 2559 / 44100 s
    EXPECT_EQ (fields[1], "A4");
    EXPECT_EQ (fields[2], "69");
    EXPECT_EQ (fields[3], "1");
    EXPECT_EQ (fields[4], "99");
    EXPECT_TRUE (run.output.contains (lines[1])) << "the list is also printed";
}

// The tool's options change the note: transposing by -12 takes A4 (69) down to 57, and channel and
// velocity come out as given.
TEST_F (CommandLineTest, ParameterOptionsReachThePlugin)
{
    // Mono, with no silence after the tone, so the note is still on when the file ends.
    const auto input = writeWav ("a440.wav", toBuffer (makeSine (440.0, 44100.0, 44100, 0.5f), 1), 44100.0);
    const auto midiPath = folder.getChildFile ("out.mid");

    const auto run = runHost ({ input.getFullPathName(), "--midi", midiPath.getFullPathName(),
                                "--text", folder.getChildFile ("out.txt").getFullPathName(),
                                "--transpose", "-12", "--channel=3", "--fixed-velocity=50", "--block-size", "100" });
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
    // The file is 44100 samples at 44100 Hz, so the tool's closing note-off falls at 1.0 s, within
    // half a tick.
    EXPECT_NEAR (notes[1].first, 1.0, 0.5 / 1920.0);
    EXPECT_TRUE (run.output.contains ("still sounding at the end")) << run.output;
}

// Four channels of which only the third carries the tone: the mix is 0.5 / 4 = 0.125 at its peak,
// an RMS of about 0.088, which is the -21 dB of the comment above.
TEST_F (CommandLineTest, MultichannelFileIsMixedToMono)
{
    // The tone on the third of four channels only: a quarter of it in the mono mix
    // (-21 dB, above the gate).
    juce::AudioBuffer<float> audio (4, 44100);
    // A new AudioBuffer's contents are undefined until cleared, and the three silent channels must
    // really be silent.
    audio.clear();
    const auto tone = makeSine (440.0, 44100.0, 44100, 0.5f);
    // Channel index 2 is the third channel.
    audio.copyFrom (2, 0, tone.data(), 44100);

    const auto input = writeWav ("quad.wav", audio, 44100.0);
    const auto run = runHost ({ input.getFullPathName(), "--midi", folder.getChildFile ("q.mid").getFullPathName(),
                                "--text", folder.getChildFile ("q.txt").getFullPathName() });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("4 channels, mixed to mono")) << run.output;
    EXPECT_TRUE (folder.getChildFile ("q.txt").loadFileAsString().contains ("A4"));
}

// With no input the tool plays its own melody and writes its outputs into the working directory
// under default names, so it is run in the test's folder.
TEST_F (CommandLineTest, WithoutArgumentsItSingsTheExampleMelody)
{
    const auto run = runHost ({}, folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("example melody (A3 C4 E4 D4 C4 D4 E4)")) << run.output;

    const auto text = folder.getChildFile ("example-melody-notes.txt").loadFileAsString();
    const auto lines = juce::StringArray::fromLines (text.trim());
    // A header line and one line for each of the seven notes.
    ASSERT_EQ (lines.size(), 8);

    juce::StringArray names;

    // Starting at 1 skips the header; the second column is the note name.
    for (int i = 1; i < lines.size(); ++i)
        names.add (columnsOf (lines[i])[1]);

    EXPECT_EQ (names.joinIntoString (" "), "A3 C4 E4 D4 C4 D4 E4");

    juce::MidiFile midi;
    juce::FileInputStream in (folder.getChildFile ("example-melody-notes.mid"));
    ASSERT_TRUE (midi.readFrom (in));
    // Seven note-ons and seven note-offs.
    EXPECT_EQ (notesIn (midi).size(), 14u);
}

// The exit code tells the kind of failure: 1 for the command line, 2 for the input file, 3 for the
// plug-in bundle.
TEST_F (CommandLineTest, FailuresExitWithACodeAndAMessage)
{
    const auto notAudio = folder.getChildFile ("notes.wav");
    // The file exists and ends in .wav but holds text, so only reading it can fail.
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
        { "empty value after =", { "--midi=" }, 1, "--midi needs a value" },
        { "another option for a value", { "--midi", "--text", "x.txt" }, 1, "--midi needs a value" },
        { "option given twice", { "--channel", "2", "--channel=3" }, 1, "--channel is given more than once" },
        { "blank argument", { "--midi", " ", notAudio.getFullPathName() }, 1, "the argument \" \" is empty or begins or ends" },
        { "flag with a value", { "--describe=yes" }, 1, "--describe takes no value" },
        { "two input files", { "a.wav", "b.wav" }, 1, "more than one input file given" },
        { "tone without a screenshot", { "--tone", "440" }, 1, "--tone goes only with --editor-screenshot" },
        { "wait without a screenshot", { "--wait-ms=10", notAudio.getFullPathName() }, 1,
          "--wait-ms goes only with --editor-screenshot" },
        { "value not a number", { "--sensitivity", "high" }, 1, "--sensitivity must be a number from 0 to 1" },
        { "block size zero", { "--block-size", "0" }, 1, "--block-size must be a whole number from 1 to 65536" },
        { "missing file", { folder.getChildFile ("nothing.wav").getFullPathName() }, 2, "no such file" },
        { "not audio", { notAudio.getFullPathName() }, 2, "cannot read" },
        { "missing bundle", { "--plugin", folder.getChildFile ("None.vst3").getFullPathName() }, 3, "no plug-in bundle" },
        { "bundle without module", { "--plugin", folder.getFullPathName() }, 3, "cannot load a VST3 plug-in" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Run in the folder, so any default output a failing run wrote would land there and be
        // seen below.
        const auto run = runHost (c.arguments, folder);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }

    // This file is written only by the default melody run; its absence shows that no failing run
    // reached that run.
    EXPECT_FALSE (folder.getChildFile ("example-melody-notes.mid").exists()) << "no failure writes output";
}

TEST_F (CommandLineTest, DescribeListsFactoryBusesAndParameters)
{
    // No input file is needed: --describe prints what it loads from the plug-in and ends.
    const auto run = runHost ({ "--describe" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto* expected : { "vendor \"Gorlen\"", "(Audio Module Class)", "(Component Controller Class)",
                                  "input bus \"Input\": Stereo", "output bus \"Output\": Stereo", "MIDI: out",
                                  "parameter \"Gate Threshold (dB)\": -40.0000000", "parameter \"Bypass\": Off" })
        EXPECT_TRUE (run.output.contains (expected)) << expected << "\n" << run.output;
}

//==============================================================================
/** A hand-made audio file header, followed by dataBytes zero bytes of samples. The
    header says what a hostile or damaged file would: its 16-bit channel field, its rate,
    its sample size and the size of its sample data (claimedBytes, and for AIFF a frame
    count to match) may all disagree with the bytes that follow. */
struct HeaderFixture
{
    // Picks the layout: RIFF/WAVE with little-endian fields, or FORM/AIFF with big-endian ones.
    bool aiff;
    int channels;
    double sampleRate;
    int bits;
    // The sample data size the header claims; it may exceed dataBytes, which is what the file
    // really holds.
    juce::uint32 claimedBytes;
    size_t dataBytes;
    juce::int64 sparseSize = 0;   // when not 0, the file is extended to this size without writing
    short wavFormat = 1;          // the WAV format tag: 1 integer PCM, 3 floating point

    juce::MemoryBlock bytes() const
    {
        juce::MemoryOutputStream out;
        // At least 1, so a 4-bit mono file does not give a frame size of 0 and the AIFF frame
        // count below does not divide by zero.
        const auto frameBytes = juce::jmax (1, channels * bits / 8);

        if (! aiff)
        {
            out.write ("RIFF", 4);
            // The RIFF size covers "WAVE" (4), the fmt chunk (8 + 16) and the data chunk header
            // (8) before the samples: 36 plus the bytes that are really there, for a 44-byte
            // header.
            out.writeInt ((int) (36 + dataBytes));
            out.write ("WAVE", 4);
            out.write ("fmt ", 4);
            out.writeInt (16);
            out.writeShort (wavFormat);
            // The field holds 16 bits, so 65535 channels is written as the bit pattern that reads
            // back as 65535.
            out.writeShort ((short) channels);
            out.writeInt ((int) sampleRate);
            // For 65535 channels of 16 bits the product, 44100 × 131070, passes 2^32 and is kept
            // modulo 2^32.
            out.writeInt ((int) ((juce::uint32) sampleRate * (juce::uint32) frameBytes));   // bytes per second, wrapping as the field does
            out.writeShort ((short) frameBytes);
            out.writeShort ((short) bits);
            out.write ("data", 4);
            // The claim, not the size that follows, so a header can promise nearly 4 GB over a few
            // hundred bytes.
            out.writeInt ((int) claimedBytes);
        }
        else
        {
            out.write ("FORM", 4);
            // The FORM size covers "AIFF" (4), the COMM chunk (8 + 18) and the SSND header with
            // its offset and block size (16): 46 plus the samples, for a 54-byte header.
            out.writeIntBigEndian ((int) (46 + dataBytes));
            out.write ("AIFF", 4);
            out.write ("COMM", 4);
            out.writeIntBigEndian (18);
            out.writeShortBigEndian ((short) channels);
            // The frame count is derived from the claimed bytes: 0xffffffff bytes of 8-bit mono
            // gives 2^32 - 1 frames.
            out.writeIntBigEndian ((int) (claimedBytes / (juce::uint32) frameBytes));
            out.writeShortBigEndian ((short) bits);

            // The rate as an 80-bit extended float: a biased exponent, then 64 bits of
            // mantissa with the leading one.
            int exponent = 0;
            // frexp writes rate = m × 2^exponent with m in [0.5, 1); 44100 gives an exponent of 16
            // and a biased field of 16383 + 15 = 16398.
            std::frexp (sampleRate, &exponent);
            out.writeShortBigEndian ((short) (16383 + exponent - 1));
            // Shifting the rate up by 64 - exponent bits puts its leading one at bit 63 (44100 ×
            // 2^48 lies between 2^63 and 2^64), so it passes through uint64 because it does not
            // fit int64.
            out.writeInt64BigEndian ((juce::int64) (juce::uint64) std::ldexp (sampleRate, 64 - exponent));

            out.write ("SSND", 4);
            // The SSND size adds the 8 bytes of the offset and block size fields to the sample
            // bytes.
            out.writeIntBigEndian ((int) (claimedBytes + 8));
            out.writeIntBigEndian (0);   // offset
            out.writeIntBigEndian (0);   // block size
        }

        // Zero bytes are silence in integer PCM, so a header that reaches the tool gives no notes.
        out.writeRepeatedByte (0, dataBytes);
        return out.getMemoryBlock();
    }
};

/** Every file under folder with its size, to show that a run wrote, replaced or deleted
    nothing. */
juce::StringArray contentsOf (const juce::File& folder)
{
    // Lists every file and folder under the test's folder with its size in a fixed order, so two
    // listings compare equal only if nothing was written, replaced or deleted.
    juce::StringArray contents;

    // Links are not followed, so a link back to the folder itself is listed once rather than
    // walked into again.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        contents.add (entry.getFile().getRelativePathFrom (folder) + " " + juce::String (entry.getFileSize()));

    // Sorted with case, so the listing does not depend on the order the directory yields its
    // entries.
    contents.sort (false);
    return contents;
}

// Each header lies in one way; the tool must refuse it with exit code 2 and a message before it
// reads samples, while the last three, within limits, are read normally.
TEST_F (CommandLineTest, HostileAudioFilesAreRefusedBeforeAnythingIsRead)
{
    // 44 header bytes for WAV and 54 for AIFF: the first two files are 108 bytes long,
    // and the two that claim 4 GB of samples are 1 KB.
    const struct
    {
        const char* name;
        HeaderFixture file;
        int exitCode;
        const char* message;
    } cases[] = {
        { "WAV of 65535 channels", { false, 65535, 44100.0, 16, 0xfffffff0u, 64 }, 2, "channels; the tool reads at most 64" },
        { "AIFF of 65535 channels", { true, 65535, 44100.0, 16, 0xfffffff0u, 54 }, 2, "channels; the tool reads at most 64" },
        { "WAV of 65 channels", { false, 65, 44100.0, 16, 13000, 13000 }, 2, "has 65 channels" },
        { "WAV whose data claims 4 GB", { false, 1, 44100.0, 16, 0xfffffff0u, 980 }, 2, "more than its 1024 bytes can hold" },
        { "AIFF whose data claims 4 GB", { true, 2, 44100.0, 16, 0xfffffff0u, 970 }, 2, "more than its 1024 bytes can hold" },
        { "WAV cut short to half its samples", { false, 2, 44100.0, 16, 176400, 88200 }, 2, "claims 44100 samples" },
        { "WAV at 100 MHz", { false, 1, 1.0e8, 16, 2000, 2000 }, 2, "supported are 8000 to 192000 Hz" },
        { "AIFF at 1 MHz", { true, 1, 1.0e6, 16, 2000, 2000 }, 2, "supported are 8000 to 192000 Hz" },
        { "WAV at 4 kHz", { false, 1, 4000.0, 16, 2000, 2000 }, 2, "supported are 8000 to 192000 Hz" },
        { "WAV of 12-bit samples", { false, 1, 44100.0, 12, 2000, 2000 }, 2, "samples of 12 bits" },
        { "WAV of 64-bit floating-point samples", { false, 1, 44100.0, 64, 16000, 16000, 0, 3 }, 2,
          "has 64-bit floating-point samples, a sample format the tool cannot read" },
        { "WAV of compressed samples", { false, 1, 44100.0, 4, 2000, 2000, 0, 2 }, 2, "has samples in WAV format 2" },
        { "AIFF whose frame count is 2^32 - 1", { true, 1, 44100.0, 8, 0xffffffffu, 970 }, 2,
          "claims more samples than its 1024 bytes can hold" },
        { "WAV of 41.7 hours", { false, 1, 8000.0, 8, 1200000000u, 0, 1200000044 }, 2, "lasts 41.7 hours; a MIDI file times at most 38.8 hours" },
        { "WAV at 8 kHz", { false, 1, 8000.0, 16, 16000, 16000 }, 0, "0 notes written" },
        { "AIFF at 192 kHz", { true, 2, 192000.0, 24, 115200, 115200 }, 0, "0 notes written" },
        { "WAV of 64 channels", { false, 64, 44100.0, 16, 128000, 128000 }, 0, "64 channels, mixed to mono" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = folder.getChildFile (c.file.aiff ? "input.aiff" : "input.wav");
        const auto bytes = c.file.bytes();
        ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

        // Makes the file as long as its header says: 44 header bytes plus 1.2e9 bytes of 8-bit
        // mono at 8000 Hz, which is 150000 s, or 41.7 hours.
        if (c.file.sparseSize != 0)
            std::filesystem::resize_file (input.getFullPathName().toStdString(), (std::uintmax_t) c.file.sparseSize);

        const auto midiFile = folder.getChildFile ("out.mid");
        const auto run = runHost ({ input.getFullPathName(), "--midi", midiFile.getFullPathName(),
                                    "--text", folder.getChildFile ("out.txt").getFullPathName() });

        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // A MIDI file may exist only after a run that succeeded.
        EXPECT_EQ (midiFile.existsAsFile(), c.exitCode == 0) << "a refused file writes no output";

        // The next case uses the same names, so both files go before it starts.
        midiFile.deleteFile();
        input.deleteFile();
    }
}

// Every value outside an option's range, or not a plain number, ends the run with code 1 and names
// the range.
TEST_F (CommandLineTest, OptionValuesOutsideTheirRangeAreRefused)
{
    const struct
    {
        const char* option;
        const char* value;
        const char* range;
    } cases[] = {
        { "--sample-rate", "nan", "a number from 8000 to 192000" },
        { "--sample-rate", "inf", "a number from 8000 to 192000" },
        { "--sample-rate", "-inf", "a number from 8000 to 192000" },
        { "--sample-rate", "1e400", "a number from 8000 to 192000" },
        { "--sample-rate", "7999", "a number from 8000 to 192000" },
        { "--sample-rate", "192000.5", "a number from 8000 to 192000" },
        { "--sample-rate", "44100Hz", "a number from 8000 to 192000" },
        { "--channel", "99", "a whole number from 1 to 16" },
        { "--channel", "0", "a whole number from 1 to 16" },
        { "--channel", "2.5", "a whole number from 1 to 16" },
        { "--channel", "0x3", "a whole number from 1 to 16" },
        { "--fixed-velocity", "0", "a whole number from 1 to 127" },
        { "--fixed-velocity", "1e9", "a whole number from 1 to 127" },
        { "--fixed-velocity", "128", "a whole number from 1 to 127" },
        { "--block-size", "4294967808", "a whole number from 1 to 65536" },
        { "--block-size", "99999999999999999999", "a whole number from 1 to 65536" },
        { "--block-size", "65537", "a whole number from 1 to 65536" },
        { "--block-size", "-512", "a whole number from 1 to 65536" },
        { "--transpose", "25", "a whole number from -24 to 24" },
        { "--transpose", "-25", "a whole number from -24 to 24" },
        { "--transpose", "++3", "a whole number from -24 to 24" },
        { "--sensitivity", "nan", "a number from 0 to 1" },
        { "--sensitivity", "1.01", "a number from 0 to 1" },
        { "--sensitivity", "0.5.1", "a number from 0 to 1" },
        { "--gate-db", "-61", "a number from -60 to -10" },
        { "--gate-db", "0", "a number from -60 to -10" },
        { "--wait-ms", "-1", "a whole number from 0 to 60000" },
        { "--wait-ms", "4294967296", "a whole number from 0 to 60000" },
        { "--tone", "0", "a number from 20 to 20000" },
        { "--tone", "nan", "a number from 20 to 20000" },
    };

    for (const auto& c : cases)
    {
        // Both ways of giving a value.
        for (const auto& arguments : { juce::StringArray { c.option, c.value },
                                       juce::StringArray { juce::String (c.option) + "=" + c.value } })
        {
            SCOPED_TRACE (arguments.joinIntoString (" "));
            // Run in the folder, so any output a refused run wrote would show in the listing
            // below.
            const auto run = runHost (arguments, folder);
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_TRUE (run.output.contains (juce::String (c.option) + " must be " + c.range)) << run.output;
        }
    }

    // The folder starts empty, so any entry at all means a refused run wrote something.
    EXPECT_TRUE (contentsOf (folder).isEmpty()) << "no refused value writes output";

    // The ends of the ranges are values like any other.
    const auto run = runHost ({ "--channel", "16", "--fixed-velocity=127", "--transpose", "+24", "--sensitivity", "1",
                                "--gate-db=-60", "--block-size", "65536", "--sample-rate", "8000" }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (const auto* shown : { "MIDI Channel: 16", "Fixed Velocity Value: 127", "Transpose (st): 24", "at 8000 Hz" })
        EXPECT_TRUE (run.output.contains (shown)) << shown << "\n" << run.output;
}

// Each run names an output that would overwrite the input, a folder, a non-regular file, a missing
// folder or the other output; the tool must exit with code 4 and leave every entry in the folder
// as it was.
TEST_F (CommandLineTest, OutputsNeverReplaceTheInputAFolderOrEachOther)
{
    // 4410 samples is a tenth of a second of silence, enough for a readable input.
    const auto input = writeWav ("song.wav", toBuffer (makeSilence (4410), 1), 44100.0);
    const auto bytesOf = [] (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    };
    // The input's bytes, compared after every run to show it was not written through a link.
    const auto inputBytes = bytesOf (input);

    // Links to the input and to the folder itself, a second name of the input, a FIFO,
    // and a folder where the default outputs of song.wav would go, holding a link to it
    // under the default MIDI file's name.
    ASSERT_TRUE (folder.getChildFile ("empty").createDirectory());
    ASSERT_TRUE (input.createSymbolicLink (folder.getChildFile ("link.mid"), false));
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("here"), false));
    namespace fs = std::filesystem;
    // This overload throws on failure, which fails the test.
    fs::create_hard_link (input.getFullPathName().toStdString(), folder.getChildFile ("hard.mid").getFullPathName().toStdString());
    // mkfifo returns 0 when the FIFO was made.
    ASSERT_EQ (mkfifo (folder.getChildFile ("fifo.txt").getFullPathName().toRawUTF8(), 0600), 0);
    const auto defaults = folder.getChildFile ("defaults");
    ASSERT_TRUE (defaults.createDirectory());
    // Run from defaults with ../song.wav as input, the tool's default MIDI output would be this
    // link and so write into the input.
    ASSERT_TRUE (input.createSymbolicLink (defaults.getChildFile ("song-notes.mid"), false));

    // The listing every run must leave unchanged.
    const auto before = contentsOf (folder);

    const struct
    {
        const char* name;
        juce::StringArray arguments;
        juce::File workingDirectory;
        const char* message;
    } cases[] = {
        { "the input as --midi", { "song.wav", "--midi", "song.wav" }, folder, "is the input file" },
        { "the input as --text, spelled ./", { input.getFullPathName(), "--text", "./song.wav" }, folder, "is the input file" },
        { "a symbolic link to the input", { "song.wav", "--midi", "link.mid" }, folder, "is the input file" },
        { "a hard link of the input", { "song.wav", "--text=hard.mid" }, folder, "is the input file" },
        { "a default output linked to the input", { "../song.wav" }, defaults, "is the input file" },
        { "both outputs one file", { "song.wav", "--midi", "x.out", "--text", "x.out" }, folder, "--midi and --text name the same file" },
        { "both outputs one file by two paths", { "--midi", "x.out", "--text", "here/x.out" }, folder, "name the same file" },
        { "an empty folder as --midi", { "song.wav", "--midi", "empty" }, folder, "is a folder" },
        { "a folder as --text", { "--text", "." }, folder, "is a folder" },
        { "a folder as the screenshot", { "--editor-screenshot", "empty" }, folder, "is a folder" },
        { "a FIFO as --text", { "--text", "fifo.txt" }, folder, "is not a regular file" },
        { "a missing folder", { "--midi", "nowhere/x.mid" }, folder, "no folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runHost (c.arguments, c.workingDirectory);
        // Code 4 is the tool's answer to an output path it will not write.
        EXPECT_EQ (run.exitCode, 4) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (contentsOf (folder), before) << "nothing is written, replaced or deleted";
        EXPECT_TRUE (bytesOf (input) == inputBytes);
    }
}

}
