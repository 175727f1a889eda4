// pindro-host: runs the built Pindro VST3 bundle over audio the way a DAW would and
// writes the notes it sends as a standard MIDI file and a readable list.

#include "AudioFileInput.h"
#include "ExampleMelody.h"
#include "HostedPlugin.h"
#include "NoteList.h"
#include "PindroBundlePath.h"
#include "Vst3Module.h"
#include "WindowCapture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <vector>

namespace
{

enum ExitCode
{
    exitOk = 0,
    exitUsage = 1,
    exitInput = 2,
    exitPlugin = 3,
    exitOutput = 4,
    exitEditor = 5
};

const char* const usageText = R"(usage: pindro-host [options] [audio-file]

Runs the Pindro (Beta) VST3 plug-in over an audio file (WAV or AIFF) or, without
one, over a short sung example melody that the tool synthesises, and writes the notes the
plug-in sends as a standard MIDI file and as a text list.

  --plugin PATH            the VST3 bundle (default: the one this build made)
  --midi PATH              MIDI file to write (default: <name>-notes.mid in the current folder)
  --text PATH              note list to write (default: <name>-notes.txt)
  --block-size N           samples per block handed to the plug-in (1 to 65536, default 512)
  --sample-rate HZ         sample rate of the example melody (8000 to 192000, default 44100)
  --sensitivity X          0 to 1
  --gate-db DB             -60 to -10
  --transpose ST           -24 to 24 semitones
  --channel N              MIDI channel 1 to 16
  --fixed-velocity V       send every note with velocity V (1 to 127)
  --describe               print the plug-in's factory, buses and parameters, then exit
  --editor-screenshot PNG  open the plug-in's editor in a window, wait, save a screenshot
  --wait-ms N              with --editor-screenshot: how long the editor is shown first (0 to 60000, default 1500)
  --tone HZ                with --editor-screenshot: play a sine of HZ (20 to 20000) to the plug-in meanwhile
  -h, --help               this text

Options take their value as the next argument or after "=" (--channel=3).
Audio files may have 1 to 64 channels (more than two are mixed to mono), a sample
rate from 8000 to 192000 Hz and a length of up to 38 hours; a file whose header claims
more than the file holds is refused. No output may be the input file, a folder or the other output.

Exit codes: 0 done, 1 bad arguments, 2 input file missing, unreadable or refused,
3 plug-in bundle cannot be loaded, 4 output cannot be written, 5 editor failed.
)";

struct Options
{
    juce::File plugin { juce::String (PINDRO_BUNDLE_PATH) };
    juce::File input, midiOut, textOut, screenshot;
    int blockSize = 512;
    double exampleSampleRate = 44100.0;
    int waitMs = 1500;
    double toneHz = 0.0;
    bool describe = false;
    std::map<juce::String, juce::String> parameterTexts;   // parameter title -> value text
};

/** How a run ends: its exit code and, for a failure, the message printed for it. */
struct Outcome
{
    int exitCode = exitOk;
    juce::String message;
};

Outcome fail (int code, const juce::String& message)
{
    return { code, "pindro-host: " + message };
}

Outcome usageError (const juce::String& message)
{
    return { exitUsage, "pindro-host: " + message + "\n\n" + juce::String (usageText).trimEnd() };
}

//==============================================================================
/** A numeric option and the values it accepts. */
struct NumberOption
{
    const char* name;
    double minimum, maximum;
    bool whole;   // an integer, written without a fraction or an exponent

    juce::String range() const
    {
        return (whole ? "a whole number from " : "a number from ") + juce::String (minimum) + " to " + juce::String (maximum);
    }

    /** The value of text, when all of it is a number within the range. NaN, infinities,
        values too large for any type and trailing characters are all refused. */
    std::optional<double> parse (const juce::String& text) const
    {
        const auto utf8 = text.toStdString();
        const auto* first = utf8.data();
        const auto* last = first + utf8.size();

        // from_chars takes no plus sign; "+12" is a natural way to write a transposition.
        if (last - first > 1 && *first == '+' && (std::isdigit ((unsigned char) first[1]) || first[1] == '.'))
            ++first;

        double value = 0.0;

        if (whole)
        {
            long long integer = 0;
            const auto [end, error] = std::from_chars (first, last, integer);

            if (error != std::errc() || end != last)
                return std::nullopt;

            value = (double) integer;
        }
        else
        {
            const auto [end, error] = std::from_chars (first, last, value);

            if (error != std::errc() || end != last || ! std::isfinite (value))
                return std::nullopt;
        }

        if (! (value >= minimum && value <= maximum))
            return std::nullopt;

        return value;
    }
};

const NumberOption numberOptions[] = {
    { "--block-size", 1.0, 65536.0, true },
    { "--sample-rate", AudioFileInput::minSampleRate, AudioFileInput::maxSampleRate, false },
    { "--sensitivity", 0.0, 1.0, false },
    { "--gate-db", -60.0, -10.0, false },
    { "--transpose", -24.0, 24.0, true },
    { "--channel", 1.0, 16.0, true },
    { "--fixed-velocity", 1.0, 127.0, true },
    { "--wait-ms", 0.0, 60000.0, true },
    { "--tone", 20.0, 20000.0, false },
};

const NumberOption* findNumberOption (const juce::String& name)
{
    for (const auto& option : numberOptions)
        if (name == option.name)
            return &option;

    return nullptr;
}

/** Takes one option's value into options; returns an error message, or an empty string. */
juce::String applyOption (const juce::String& name, const juce::String& value, Options& options)
{
    const auto asFile = [&value] { return juce::ArgumentList::Argument { value }.resolveAsFile(); };

    if (name == "--plugin")                 { options.plugin = asFile();     return {}; }
    if (name == "--midi")                   { options.midiOut = asFile();    return {}; }
    if (name == "--text")                   { options.textOut = asFile();    return {}; }
    if (name == "--editor-screenshot")      { options.screenshot = asFile(); return {}; }

    const auto* option = findNumberOption (name);
    jassert (option != nullptr);
    const auto number = option->parse (value);

    if (! number)
        return name + " must be " + option->range() + ", not \"" + value + "\"";

    // The parameters read the text as typed into a host's parameter view.
    const auto text = option->whole ? juce::String ((int) *number) : value.trimCharactersAtStart ("+");

    if (name == "--block-size")             options.blockSize = (int) *number;
    else if (name == "--sample-rate")       options.exampleSampleRate = *number;
    else if (name == "--wait-ms")           options.waitMs = (int) *number;
    else if (name == "--tone")              options.toneHz = *number;
    else if (name == "--sensitivity")       options.parameterTexts["Sensitivity"] = text;
    else if (name == "--gate-db")           options.parameterTexts["Gate Threshold (dB)"] = text;
    else if (name == "--transpose")         options.parameterTexts["Transpose (st)"] = text;
    else if (name == "--channel")           options.parameterTexts["MIDI Channel"] = text;
    else if (name == "--fixed-velocity")
    {
        options.parameterTexts["Fixed Velocity"] = "on";
        options.parameterTexts["Fixed Velocity Value"] = text;
    }

    return {};
}

/** Reads the arguments into options. An option's value is the next argument or follows
    "=" in the same one; each option may be given once, and one argument that is not an
    option names the input file. */
Outcome parseArguments (const juce::ArgumentList& args, Options& options)
{
    const juce::StringArray fileOptions { "--plugin", "--midi", "--text", "--editor-screenshot" };
    juce::StringArray seen;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];

        if (! arg.isOption())
        {
            if (options.input != juce::File())
                return usageError ("more than one input file given");

            options.input = arg.resolveAsFile();
            continue;
        }

        const auto name = arg.text.upToFirstOccurrenceOf ("=", false, false);
        const auto hasEquals = arg.text.containsChar ('=');

        if (name != "--describe" && ! fileOptions.contains (name) && findNumberOption (name) == nullptr)
            return usageError ("unknown option " + name);

        if (seen.contains (name))
            return usageError (name + " is given more than once");

        seen.add (name);

        if (name == "--describe")
        {
            if (hasEquals)
                return usageError ("--describe takes no value");

            options.describe = true;
            continue;
        }

        // A negative number is a value; another long option is not.
        juce::String value;

        if (hasEquals)
            value = arg.getLongOptionValue();
        else if (i + 1 < args.size() && ! args[i + 1].isLongOption())
            value = args[++i].text;

        if (value.isEmpty())
            return usageError (name + " needs a value");

        if (const auto error = applyOption (name, value, options); error.isNotEmpty())
            return usageError (error);
    }

    // These shape the editor's window alone.
    for (const auto* editorOption : { "--wait-ms", "--tone" })
        if (seen.contains (editorOption) && ! seen.contains ("--editor-screenshot"))
            return usageError (juce::String (editorOption) + " goes only with --editor-screenshot");

    return {};
}

/** JUCE's argument list trims every argument, drops empty ones and strips quotes around
    them, so `--midi "" song.wav` would read as `--midi song.wav`. Such arguments are
    refused before the list is built. */
juce::String findAlteredArgument (const juce::StringArray& args)
{
    for (const auto& arg : args)
        if (arg.trim().unquoted() != arg || arg.isEmpty())
            return "the argument \"" + arg + "\" is empty or begins or ends with a space or a quote";

    return {};
}

//==============================================================================
/** A file the tool is about to write, and the option that names it. */
struct Output
{
    juce::String option;
    juce::File file;
};

/** The path with symbolic links, "." and ".." resolved as far as it exists. */
std::filesystem::path realPath (const juce::File& file)
{
    const std::filesystem::path path (file.getFullPathName().toStdString());
    std::error_code error;
    auto real = std::filesystem::weakly_canonical (path, error);
    return error ? path.lexically_normal() : real;
}

/** Whether two paths name the same file: as the file system decides for files that
    exist (links, and names that differ in letter case where it ignores case), by their
    real paths for files still to be made. */
bool isSameFile (const juce::File& a, const juce::File& b)
{
    const auto realA = realPath (a), realB = realPath (b);
    std::error_code error;
    return realA == realB || std::filesystem::equivalent (realA, realB, error);
}

/** Resolves each output to the file it writes (through symbolic links) and checks,
    before anything is written, that none is a folder or another kind of non-file, none
    is the input and no two are the same file. */
Outcome checkOutputs (std::vector<Output>& outputs, const juce::File& input)
{
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        auto& output = outputs[i];
        output.file = juce::File (juce::String::fromUTF8 (realPath (output.file).c_str()));
        const auto path = output.file.getFullPathName();

        std::error_code error;
        const auto status = std::filesystem::status (path.toStdString(), error);

        if (std::filesystem::is_directory (status))
            return fail (exitOutput, output.option + " " + path + " is a folder");

        if (std::filesystem::exists (status) && ! std::filesystem::is_regular_file (status))
            return fail (exitOutput, output.option + " " + path + " is not a regular file");

        if (! output.file.getParentDirectory().isDirectory())
            return fail (exitOutput, output.option + " " + path + ": no folder " + output.file.getParentDirectory().getFullPathName());

        if (input != juce::File() && isSameFile (output.file, input))
            return fail (exitOutput, output.option + " " + path + " is the input file");

        for (size_t j = 0; j < i; ++j)
            if (isSameFile (output.file, outputs[j].file))
                return fail (exitOutput, outputs[j].option + " and " + output.option + " name the same file, " + path);
    }

    return {};
}

/** Writes a file through a hidden temporary file beside it that replaces it only once
    everything was written, so a failed write leaves what was there. */
bool writeFile (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! write (out))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

//==============================================================================
Outcome describe (HostedPlugin& plugin, const juce::File& bundle)
{
    juce::String error;
    const auto factory = Vst3Module::readFactory (bundle, error);

    if (! factory)
        return fail (exitPlugin, error);

    std::cout << "factory: vendor \"" << factory->vendor << "\", url \"" << factory->url
              << "\", e-mail \"" << factory->email << "\", flags " << factory->flags << "\n";

    for (const auto& cls : factory->classes)
        std::cout << "class \"" << cls.name << "\" (" << cls.category << "), id " << Vst3Module::toHex (cls.cid)
                  << ", sub-categories \"" << cls.subCategories << "\", version \"" << cls.version
                  << "\", SDK \"" << cls.sdkVersion << "\"\n";

    auto& instance = plugin.getInstance();

    for (const auto isInput : { true, false })
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
            if (auto* bus = instance.getBus (isInput, i))
                std::cout << (isInput ? "input bus \"" : "output bus \"") << bus->getName() << "\": "
                          << bus->getCurrentLayout().getDescription() << "\n";

    std::cout << "MIDI: " << (instance.acceptsMidi() ? "in " : "") << (instance.producesMidi() ? "out" : "") << "\n";

    for (auto* parameter : instance.getParameters())
    {
        const auto steps = parameter->getNumSteps();
        std::cout << "parameter \"" << parameter->getName (256) << "\": "
                  << parameter->getCurrentValueAsText() << " (default "
                  << parameter->getText (parameter->getDefaultValue(), 256) << ", "
                  << (steps == juce::AudioProcessor::getDefaultNumParameterSteps() ? juce::String ("continuous")
                                                                                   : juce::String (steps) + " steps")
                  << (parameter == instance.getBypassParameter() ? ", the bypass" : "") << ")\n";
    }

    return {};
}

//==============================================================================
/** Plays a sine into the plug-in in real time from its own thread, as a DAW's audio
    thread would, while the editor is open. */
class TonePlayer final : private juce::Thread
{
public:
    TonePlayer (juce::AudioPluginInstance& pluginInstance, double frequencyHz)
        : juce::Thread ("pindro-host audio"), instance (pluginInstance), frequency (frequencyHz)
    {
        instance.prepareToPlay (sampleRate, blockSize);
        startThread();
    }

    ~TonePlayer() override
    {
        stopThread (2000);
        instance.releaseResources();
    }

private:
    void run() override
    {
        juce::AudioBuffer<float> block (juce::jmax (instance.getTotalNumInputChannels(),
                                                    instance.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! threadShouldExit())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * phase);
                phase = std::fmod (phase + frequency / sampleRate, 1.0);

                for (int ch = 0; ch < block.getNumChannels(); ++ch)
                    block.setSample (ch, i, sample);
            }

            midi.clear();
            instance.processBlock (block, midi);
            wait ((int) (1000.0 * blockSize / sampleRate));
        }
    }

    static constexpr double sampleRate = 44100.0;
    static constexpr int blockSize = 512;
    juce::AudioPluginInstance& instance;
    double frequency;
};

Outcome editorScreenshot (HostedPlugin& plugin, WindowCapture& capture, const Options& options, const juce::File& screenshot)
{
    auto& instance = plugin.getInstance();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

    if (editor == nullptr)
        return fail (exitEditor, "the plug-in made no editor");

    std::unique_ptr<TonePlayer> tone;

    if (options.toneHz > 0.0)
        tone = std::make_unique<TonePlayer> (instance, options.toneHz);

    juce::DocumentWindow window (plugin.getDescription().name, juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);

    auto result = exitEditor;
    juce::String error;

    juce::Timer::callAfterDelay (options.waitMs, [&]
    {
        std::cout << "editor size: " << editor->getWidth() << "x" << editor->getHeight() << std::endl;

        const auto image = capture.grab (*editor, error);

        if (! image.isValid())
        {
            result = exitEditor;
        }
        else if (writeFile (screenshot, [&image] (juce::OutputStream& out) { return juce::PNGImageFormat().writeImageToStream (image, out); }))
        {
            std::cout << "screenshot: " << screenshot.getFullPathName() << " ("
                      << image.getWidth() << "x" << image.getHeight() << ")" << std::endl;
            result = exitOk;
        }
        else
        {
            error = "cannot write " + screenshot.getFullPathName();
            result = exitOutput;
        }

        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();

    tone.reset();
    window.clearContentComponent();
    editor.reset();

    if (result != exitOk)
        return fail (result, error);

    return {};
}

//==============================================================================
/** Plays the input file, or the example melody without one, through the plug-in block
    by block and writes the notes it sends to the two outputs, already checked. */
Outcome detectNotes (HostedPlugin& plugin, const Options& options, AudioFileInput* file,
                     const juce::File& midiFile, const juce::File& textFile)
{
    juce::AudioBuffer<float> melody;
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    auto layout = juce::AudioChannelSet::mono();
    juce::String inputName;
    HostedPlugin::BlockInput input;

    if (file == nullptr)
    {
        sampleRate = options.exampleSampleRate;
        melody = ExampleMelody::render (sampleRate);
        numSamples = melody.getNumSamples();

        juce::StringArray sung;

        for (const auto& note : ExampleMelody::notes())
            sung.add (NoteList::noteName (note.noteNumber));

        inputName = "example melody (" + sung.joinIntoString (" ") + ")";
        input = [&melody] (juce::AudioBuffer<float>& block, juce::int64 start)
        {
            block.copyFrom (0, 0, melody, 0, (int) start, block.getNumSamples());
            return true;
        };
    }
    else
    {
        sampleRate = file->getSampleRate();
        numSamples = file->getLengthInSamples();
        layout = file->getLayout();

        const auto channels = file->getFileChannels();
        inputName = options.input.getFileName() + " (" + juce::String (channels)
                    + (channels == 1 ? " channel)" : channels == 2 ? " channels)" : " channels, mixed to mono)");
        input = [file] (juce::AudioBuffer<float>& block, juce::int64 start) { return file->read (block, start); };
    }

    if (! plugin.setMainLayout (layout, layout))
        return fail (exitPlugin, "the plug-in declines the " + layout.getDescription() + " layout");

    for (const auto& [name, text] : options.parameterTexts)
        if (! plugin.setParameterFromText (name, text))
            return fail (exitPlugin, "the plug-in has no parameter \"" + name + "\"");

    const auto seconds = (double) numSamples / sampleRate;
    std::cout << plugin.getDescription().name << " " << plugin.getDescription().version << " by "
              << plugin.getDescription().manufacturerName << "\n"
              << "input: " << inputName << ", " << juce::String (seconds, 2) << " s at " << sampleRate << " Hz\n";

    for (const auto& [name, text] : options.parameterTexts)
        if (auto* parameter = plugin.findParameter (name))
            std::cout << name << ": " << parameter->getCurrentValueAsText() << "\n";

    // The notes as they are sent, time-stamped in samples from the start; progress in
    // tenths, for files of more than half a minute.
    juce::MidiMessageSequence midi;
    int lastTenth = 0;
    const auto showProgress = seconds > 30.0;

    const auto read = plugin.process (numSamples, sampleRate, options.blockSize, input,
                                      [&] (const juce::AudioBuffer<float>& block, const juce::MidiBuffer& blockMidi, juce::int64 start)
    {
        for (const auto metadata : blockMidi)
            midi.addEvent (metadata.getMessage(), (double) start);

        const auto tenth = (int) ((double) (start + block.getNumSamples()) / (double) numSamples * 10.0);

        if (showProgress && tenth > lastTenth)
        {
            lastTenth = tenth;
            std::cerr << "processing: " << tenth * 10 << "%" << std::endl;
        }
    });

    if (! read)
        return fail (exitInput, "error while reading " + options.input.getFullPathName());

    const auto notes = NoteList::fromMidi (std::move (midi), numSamples);
    const auto text = NoteList::format (notes, sampleRate);
    std::cout << "\n" << text << "\n";

    if (! writeFile (midiFile, [&] (juce::OutputStream& out) { return NoteList::toMidiFile (notes, sampleRate).writeTo (out); }))
        return fail (exitOutput, "cannot write " + midiFile.getFullPathName());

    // Lines end in CR LF, as they always have in this list.
    if (! writeFile (textFile, [&] (juce::OutputStream& out) { return out.writeText (text, false, false, "\r\n"); }))
        return fail (exitOutput, "cannot write " + textFile.getFullPathName());

    std::cout << notes.size() << (notes.size() == 1 ? " note" : " notes") << " written to "
              << midiFile.getFullPathName() << " and " << textFile.getFullPathName() << std::endl;
    return {};
}

/** The whole run after the arguments: input and outputs checked before the plug-in is
    loaded and before anything is written, then one of the three jobs. */
Outcome run (const Options& options)
{
    std::unique_ptr<AudioFileInput> file;

    if (options.input != juce::File())
    {
        juce::String error;
        file = AudioFileInput::open (options.input, error);

        if (file == nullptr)
            return fail (exitInput, error);

        if (const auto hours = (double) file->getLengthInSamples() / file->getSampleRate() / 3600.0;
            hours > NoteList::maxSeconds / 3600.0)
            return fail (exitInput, options.input.getFullPathName() + " lasts " + juce::String (hours, 1)
                                    + " hours; a MIDI file times at most " + juce::String (NoteList::maxSeconds / 3600.0, 1) + " hours");
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto stem = file != nullptr ? options.input.getFileNameWithoutExtension() : juce::String ("example-melody");
    std::vector<Output> outputs;

    if (options.screenshot != juce::File())
        outputs.push_back ({ "--editor-screenshot", options.screenshot });
    else if (! options.describe)
        outputs = { { "--midi", options.midiOut != juce::File() ? options.midiOut : cwd.getChildFile (stem + "-notes.mid") },
                    { "--text", options.textOut != juce::File() ? options.textOut : cwd.getChildFile (stem + "-notes.txt") } };

    if (auto outcome = checkOutputs (outputs, options.input); outcome.exitCode != exitOk)
        return outcome;

    // The capture's connection must exist before JUCE first talks to the X server,
    // which loading the plug-in may already do (see WindowCapture).
    std::unique_ptr<WindowCapture> capture;

    if (options.screenshot != juce::File())
    {
        capture = std::make_unique<WindowCapture>();

        if (! capture->isConnected())
            return fail (exitEditor, "cannot open the X display (is DISPLAY set? try xvfb-run -a)");
    }

    juce::String error;
    auto plugin = HostedPlugin::load (options.plugin, error);

    if (plugin == nullptr)
        return fail (exitPlugin, error);

    if (options.describe)
        return describe (*plugin, options.plugin);

    if (capture != nullptr)
        return editorScreenshot (*plugin, *capture, options, outputs[0].file);

    return detectNotes (*plugin, options, file.get(), outputs[0].file, outputs[1].file);
}

}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    // JUCE's argument list reads argv as ASCII; the arguments are UTF-8.
    juce::StringArray args;

    // JUCE's match of a one-letter option compares the argument with the digits of the
    // letter's character code ('h' reads as "104"), so "-12" would count as -h: it is
    // matched here, exactly, and asks for --help.
    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);
        args.add (arg == "-h" ? juce::String ("--help") : arg);
    }

    if (const auto error = findAlteredArgument (args); error.isNotEmpty())
    {
        std::cerr << usageError (error).message << std::endl;
        return exitUsage;
    }

    juce::ConsoleApplication app;

    app.addCommand ({ "--help", "--help", "Prints the options", {},
                      [] (const juce::ArgumentList&) { std::cout << usageText; } });

    app.addDefaultCommand ({ {}, "[options] [audio-file]", "Writes the notes the plug-in hears", {},
                             [] (const juce::ArgumentList& arguments)
                             {
                                 Options options;
                                 auto outcome = parseArguments (arguments, options);

                                 if (outcome.exitCode == exitOk)
                                     outcome = run (options);

                                 // ConsoleApplication prints the message and returns the code.
                                 if (outcome.exitCode != exitOk)
                                     juce::ConsoleApplication::fail (outcome.message, outcome.exitCode);
                             } });

    return app.findAndRunCommand (juce::ArgumentList (juce::String::fromUTF8 (argv[0]), args));
}
