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

#include <iostream>
#include <map>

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
  --block-size N           samples per block handed to the plug-in (default 512)
  --sample-rate HZ         sample rate of the example melody (default 44100)
  --sensitivity X          0 to 1
  --gate-db DB             -60 to -10
  --transpose ST           -24 to 24 semitones
  --channel N              MIDI channel 1 to 16
  --fixed-velocity V       send every note with velocity V (1 to 127)
  --describe               print the plug-in's factory, buses and parameters, then exit
  --editor-screenshot PNG  open the plug-in's editor in a window, wait, save a screenshot
  --wait-ms N              how long the editor is shown before the screenshot (default 1500)
  --tone HZ                with --editor-screenshot: play a sine of HZ to the plug-in meanwhile
  -h, --help               this text

Exit codes: 0 done, 1 bad arguments, 2 input file missing or unreadable,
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

int fail (int code, const juce::String& message)
{
    std::cerr << "pindro-host: " << message << std::endl;
    return code;
}

bool isNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789");
}

/** Parses the command line into options. Returns false with a message on bad input. */
bool parseArguments (const juce::StringArray& args, Options& options, juce::String& error)
{
    const std::map<juce::String, juce::String> parameterOptions {
        { "--sensitivity", "Sensitivity" },
        { "--gate-db", "Gate Threshold (dB)" },
        { "--transpose", "Transpose (st)" },
        { "--channel", "MIDI Channel" },
    };

    const juce::StringArray valueOptions { "--plugin", "--midi", "--text", "--editor-screenshot", "--block-size",
                                           "--sample-rate", "--wait-ms", "--tone", "--sensitivity", "--gate-db",
                                           "--transpose", "--channel", "--fixed-velocity" };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto needsValue = valueOptions.contains (arg);

        if (needsValue && i + 1 >= args.size())
        {
            error = arg + " needs a value";
            return false;
        }

        const auto value = needsValue ? args[i + 1] : juce::String();
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (arg == "--plugin")                 options.plugin = cwd.getChildFile (value);
        else if (arg == "--midi")              options.midiOut = cwd.getChildFile (value);
        else if (arg == "--text")              options.textOut = cwd.getChildFile (value);
        else if (arg == "--editor-screenshot") options.screenshot = cwd.getChildFile (value);
        else if (arg == "--describe")          options.describe = true;
        else if (arg == "--block-size")        options.blockSize = value.getIntValue();
        else if (arg == "--sample-rate")       options.exampleSampleRate = value.getDoubleValue();
        else if (arg == "--wait-ms")           options.waitMs = value.getIntValue();
        else if (arg == "--tone")              options.toneHz = value.getDoubleValue();
        else if (parameterOptions.count (arg) != 0)
        {
            if (! isNumber (value))
            {
                error = arg + " needs a number, not \"" + value + "\"";
                return false;
            }

            options.parameterTexts[parameterOptions.at (arg)] = value;
        }
        else if (arg == "--fixed-velocity")
        {
            if (! isNumber (value))
            {
                error = arg + " needs a number, not \"" + value + "\"";
                return false;
            }

            options.parameterTexts["Fixed Velocity"] = "on";
            options.parameterTexts["Fixed Velocity Value"] = value;
        }
        else if (arg.startsWith ("-"))
        {
            error = "unknown option " + arg;
            return false;
        }
        else if (options.input == juce::File())
        {
            options.input = cwd.getChildFile (arg);
            continue;
        }
        else
        {
            error = "more than one input file given";
            return false;
        }

        if (needsValue)
            ++i;
    }

    if (options.blockSize < 1 || options.blockSize > 65536)
    {
        error = "--block-size must be between 1 and 65536";
        return false;
    }

    if (options.exampleSampleRate < 8000.0 || options.exampleSampleRate > 192000.0)
    {
        error = "--sample-rate must be between 8000 and 192000";
        return false;
    }

    if (options.waitMs < 0)
    {
        error = "--wait-ms must not be negative";
        return false;
    }

    return true;
}

//==============================================================================
int describe (HostedPlugin& plugin, const juce::File& bundle)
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

    return exitOk;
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

int editorScreenshot (HostedPlugin& plugin, WindowCapture& capture, const Options& options)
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
        else
        {
            options.screenshot.deleteFile();
            juce::FileOutputStream out (options.screenshot);
            juce::PNGImageFormat png;

            if (out.openedOk() && png.writeImageToStream (image, out))
            {
                std::cout << "screenshot: " << options.screenshot.getFullPathName() << " ("
                          << image.getWidth() << "x" << image.getHeight() << ")" << std::endl;
                result = exitOk;
            }
            else
            {
                error = "cannot write " + options.screenshot.getFullPathName();
                result = exitOutput;
            }
        }

        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();

    tone.reset();
    window.clearContentComponent();
    editor.reset();

    if (result != exitOk)
        return fail (result, error);

    return exitOk;
}

//==============================================================================
int detectNotes (HostedPlugin& plugin, const Options& options)
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    juce::String inputName, outputStem;

    if (options.input == juce::File())
    {
        sampleRate = options.exampleSampleRate;
        audio = ExampleMelody::render (sampleRate);
        outputStem = "example-melody";

        juce::StringArray sung;

        for (const auto& note : ExampleMelody::notes())
            sung.add (NoteList::noteName (note.noteNumber));

        inputName = "example melody (" + sung.joinIntoString (" ") + ")";
    }
    else
    {
        juce::String error;
        auto file = AudioFileInput::read (options.input, error);

        if (! file)
            return fail (exitInput, error);

        sampleRate = file->sampleRate;
        audio = AudioFileInput::mixForLayout (file->audio);
        outputStem = options.input.getFileNameWithoutExtension();
        inputName = options.input.getFileName() + " (" + juce::String (file->fileChannels)
                    + (file->fileChannels == 1 ? " channel)" : file->fileChannels == 2 ? " channels)" : " channels, mixed to mono)");
    }

    const auto layout = AudioFileInput::layoutFor (audio.getNumChannels());

    if (! plugin.setMainLayout (layout, layout))
        return fail (exitPlugin, "the plug-in declines the " + layout.getDescription() + " layout");

    for (const auto& [name, text] : options.parameterTexts)
        if (! plugin.setParameterFromText (name, text))
            return fail (exitPlugin, "the plug-in has no parameter \"" + name + "\"");

    const auto seconds = audio.getNumSamples() / sampleRate;
    std::cout << plugin.getDescription().name << " " << plugin.getDescription().version << " by "
              << plugin.getDescription().manufacturerName << "\n"
              << "input: " << inputName << ", " << juce::String (seconds, 2) << " s at " << sampleRate << " Hz\n";

    for (const auto& [name, text] : options.parameterTexts)
        if (auto* parameter = plugin.findParameter (name))
            std::cout << name << ": " << parameter->getCurrentValueAsText() << "\n";

    // Progress in tenths, for files of more than half a minute.
    int lastTenth = 0;
    const auto showProgress = seconds > 30.0;
    const auto render = plugin.render (audio, sampleRate, options.blockSize, [&] (double done)
    {
        const auto tenth = (int) (done * 10.0);

        if (showProgress && tenth > lastTenth)
        {
            lastTenth = tenth;
            std::cerr << "processing: " << tenth * 10 << "%" << std::endl;
        }
    });

    const auto notes = NoteList::fromMidi (render.midi, audio.getNumSamples());
    const auto text = NoteList::format (notes, sampleRate);
    std::cout << "\n" << text << "\n";

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto midiFile = options.midiOut != juce::File() ? options.midiOut : cwd.getChildFile (outputStem + "-notes.mid");
    const auto textFile = options.textOut != juce::File() ? options.textOut : cwd.getChildFile (outputStem + "-notes.txt");

    {
        midiFile.deleteFile();
        juce::FileOutputStream out (midiFile);

        if (! out.openedOk() || ! NoteList::toMidiFile (notes, sampleRate).writeTo (out))
            return fail (exitOutput, "cannot write " + midiFile.getFullPathName());
    }

    if (! textFile.replaceWithText (text))
        return fail (exitOutput, "cannot write " + textFile.getFullPathName());

    std::cout << notes.size() << (notes.size() == 1 ? " note" : " notes") << " written to "
              << midiFile.getFullPathName() << " and " << textFile.getFullPathName() << std::endl;
    return exitOk;
}

int run (const juce::StringArray& args)
{
    if (args.contains ("-h") || args.contains ("--help"))
    {
        std::cout << usageText;
        return exitOk;
    }

    Options options;
    juce::String error;

    if (! parseArguments (args, options, error))
    {
        std::cerr << "pindro-host: " << error << "\n\n" << usageText;
        return exitUsage;
    }

    // Check the input before loading the plug-in, so that a typo fails fast.
    if (options.input != juce::File() && ! options.input.existsAsFile())
        return fail (exitInput, "no such file: " + options.input.getFullPathName());

    // The capture's connection must exist before JUCE first talks to the X server,
    // which loading the plug-in may already do (see WindowCapture).
    std::unique_ptr<WindowCapture> capture;

    if (options.screenshot != juce::File())
    {
        capture = std::make_unique<WindowCapture>();

        if (! capture->isConnected())
            return fail (exitEditor, "cannot open the X display (is DISPLAY set? try xvfb-run -a)");
    }

    auto plugin = HostedPlugin::load (options.plugin, error);

    if (plugin == nullptr)
        return fail (exitPlugin, error);

    if (options.describe)
        return describe (*plugin, options.plugin);

    if (capture != nullptr)
        return editorScreenshot (*plugin, *capture, options);

    return detectNotes (*plugin, options);
}

}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
