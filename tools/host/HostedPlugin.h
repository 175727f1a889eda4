#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/**
    One instance of a VST3 plug-in, loaded from its bundle through JUCE's plug-in hosting
    and driven the way a DAW drives it: bus layout while inactive, activation with a
    sample rate and block size, blocks of audio in and MIDI out, parameters through the
    host's parameter objects, the state a project stores, the editor window.

    Everything here runs on the message thread (the host's main thread). Blocks are
    processed on the calling thread too, one after the other, so a render is
    deterministic.
*/
class HostedPlugin final
{
public:
    /** Loads the first plug-in class found in the bundle. Returns nullptr and sets
        error when the bundle is missing, cannot be loaded or holds no plug-in. */
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, juce::String& error);

    ~HostedPlugin();

    juce::AudioPluginInstance& getInstance() noexcept           { return *instance; }
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    /** Asks the plug-in for this layout on its main input and output bus and applies it
        when accepted. Only while the plug-in is inactive, as the VST3 rules say. */
    bool setMainLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    /** The plug-in's VST3 audio component, for questions JUCE's hosting does not pass on
        (event buses, interfaces). Owned by the instance. */
    Steinberg::Vst::IComponent* getComponent() const;

    /** The parameter whose title is name, or nullptr. */
    juce::AudioProcessorParameter* findParameter (const juce::String& name) const;

    /** Sets a parameter from text, read by the plug-in's own text conversion, as a value
        typed into the host's parameter view. Returns false for an unknown name. */
    bool setParameterFromText (const juce::String& name, const juce::String& text);

    /** Fills a cleared block with the input that starts at startSample, as many
        channels as the main input bus; returns false when the input fails. */
    using BlockInput = std::function<bool (juce::AudioBuffer<float>& block, juce::int64 startSample)>;

    /** Receives a block after processing (the main output bus in its first channels)
        and the MIDI the plug-in sent in it, at positions within the block. */
    using BlockOutput = std::function<void (const juce::AudioBuffer<float>& block, const juce::MidiBuffer& midi,
                                            juce::int64 startSample)>;

    /** One pass over numSamples of input from its first sample, like an offline bounce,
        holding no more than one block at a time: activates the plug-in at sampleRate
        with blockSize, pulls the input block by block (the last block may be shorter),
        processes it and hands it on, and deactivates the plug-in again. Returns false,
        having stopped there, when the input fails. */
    bool process (juce::int64 numSamples, double sampleRate, int blockSize,
                  const BlockInput& input, const BlockOutput& output);

    struct Render
    {
        juce::AudioBuffer<float> audio;   // what came out of the main output bus
        juce::MidiBuffer midi;            // the plug-in's MIDI output, at positions from the render's start
    };

    /** A pass of process over a buffer held in memory that collects all of the audio
        and MIDI.
        input must have as many channels as the main input bus. progress, if given, is
        called after every block with the fraction done. */
    Render render (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                   const std::function<void (double)>& progress = {});

    /** The state a host keeps with its project, and restoring it. */
    juce::MemoryBlock saveState();
    void restoreState (const juce::MemoryBlock& state);

    /** The audio component's own part of a state saved by a JUCE host (what the plug-in
        wrote through IComponent::getState), or an empty block if there is none. */
    static juce::MemoryBlock componentStateOf (const juce::MemoryBlock& savedState);

private:
    HostedPlugin (std::unique_ptr<juce::VST3PluginFormat>, std::unique_ptr<juce::AudioPluginInstance>,
                  const juce::PluginDescription&);

    std::unique_ptr<juce::VST3PluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedPlugin)
};
