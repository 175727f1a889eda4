/*
 * Loads the first VST3 class in a bundle and keeps its instance together with the format that
 * created it. It sets the main bus layout and parameters by name, and runs the plug-in offline.
 * process activates the plug-in, pulls input and pushes output through callbacks one block at a
 * time, then deactivates it. render builds on process to collect a whole buffer in memory. Saved
 * state can be restored, or split into the component's own bytes.
 */
#include "HostedPlugin.h"

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    // The VST3 format on its own, without a format manager: it finds the plug-in's
    // classes in the bundle and creates the instance the same way on every JUCE version.
    auto format = std::make_unique<juce::VST3PluginFormat>();

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        error = "cannot load a VST3 plug-in from " + bundle.getFullPathName();
        return nullptr;
    }

    // A copy, because the array that owns the descriptions is freed when load returns.
    const auto description = *types.getFirst();
    juce::String creationError;
    // The rate and block size here only create the instance; process sets the real ones before
    // every activation.
    auto instance = format->createInstanceFromDescription (description, 44100.0, 512, creationError);

    if (instance == nullptr)
    {
        error = "cannot create the plug-in \"" + description.name + "\": " + creationError;
        return nullptr;
    }

    // The format travels with the instance so that the module it loaded stays alive as long as the
    // instance does.
    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (format), std::move (instance), description));
}

HostedPlugin::HostedPlugin (std::unique_ptr<juce::VST3PluginFormat> pluginFormat,
                            std::unique_ptr<juce::AudioPluginInstance> pluginInstance,
                            const juce::PluginDescription& pluginDescription)
    : format (std::move (pluginFormat)),
      instance (std::move (pluginInstance)),
      description (pluginDescription)
{
}

HostedPlugin::~HostedPlugin()
{
    // The instance goes before the format that loaded its module.
    instance.reset();
}

bool HostedPlugin::setMainLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // Starts from the current layout so any buses beyond the main pair keep their sets; a plug-in
    // with no input bus or no output bus is refused.
    auto layout = instance->getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;

    // An unsupported request returns false before setBusesLayout is called.
    if (! instance->checkBusesLayoutSupported (layout))
        return false;

    return instance->setBusesLayout (layout);
}

Steinberg::Vst::IComponent* HostedPlugin::getComponent() const
{
    // getExtensions calls visitVST3Client only for a VST3 instance; for any other kind the pointer
    // stays nullptr.
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override  { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance->getExtensions (visitor);
    return visitor.component;
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& name) const
{
    // A linear search on names of up to 1024 characters; when two parameters share a name, the
    // first one wins.
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

bool HostedPlugin::setParameterFromText (const juce::String& name, const juce::String& text)
{
    auto* parameter = findParameter (name);

    if (parameter == nullptr)
        return false;

    // The plug-in converts the text to a normalised value, and it is set as if the host's user had
    // changed it, so listeners are told.
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return true;
}

bool HostedPlugin::process (juce::int64 numSamples, double sampleRate, int blockSize,
                            const BlockInput& input, const BlockOutput& output)
{
    jassert (blockSize > 0);

    // Read before activation, so they reflect the layout that setMainLayout last applied.
    const auto numIn = instance->getTotalNumInputChannels();
    const auto numOut = instance->getTotalNumOutputChannels();

    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);

    // In and out share one buffer, as wide as the larger bus: mono in and stereo out gives two
    // channels.
    juce::AudioBuffer<float> block (juce::jmax (numIn, numOut), blockSize);
    juce::AudioBuffer<float> inputChannels;
    juce::MidiBuffer blockMidi;
    auto ok = true;

    for (juce::int64 start = 0; start < numSamples; start += blockSize)
    {
        // The last block is shorter: 1000 samples in blocks of 512 run as 512 and then 488.
        const auto length = (int) juce::jmin ((juce::int64) blockSize, numSamples - start);
        // Keeps the allocation when a block shrinks; clearing removes the previous block's output
        // so channels the input does not fill are silent.
        block.setSize (block.getNumChannels(), length, false, false, true);
        block.clear();

        // The input sees the main input's channels only; the rest of the block stays silent.
        inputChannels.setDataToReferTo (block.getArrayOfWritePointers(), numIn, length);

        // A failed input stops the loop before that block is processed; the plug-in is still
        // deactivated below.
        if (! input (inputChannels, start))
        {
            ok = false;
            break;
        }

        // The plug-in gets no MIDI input, and each block's output events start from an empty
        // buffer at positions within that block.
        blockMidi.clear();
        instance->processBlock (block, blockMidi);
        output (block, blockMidi, start);
    }

    instance->releaseResources();
    return ok;
}

HostedPlugin::Render HostedPlugin::render (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                           const std::function<void (double)>& progress)
{
    const auto numSamples = input.getNumSamples();

    Render result;
    result.audio.setSize (instance->getTotalNumOutputChannels(), numSamples);
    result.audio.clear();

    process (numSamples, sampleRate, blockSize,
             [&] (juce::AudioBuffer<float>& block, juce::int64 start)
             {
                 // Only the channels both buffers have are copied; any others in the block stay
                 // cleared.
                 for (int ch = 0; ch < juce::jmin (block.getNumChannels(), input.getNumChannels()); ++ch)
                     block.copyFrom (ch, 0, input, ch, (int) start, block.getNumSamples());

                 return true;
             },
             [&] (const juce::AudioBuffer<float>& block, const juce::MidiBuffer& midi, juce::int64 start)
             {
                 // Only the output bus's channels are kept; extra channels, present when the input
                 // bus is wider, are dropped.
                 for (int ch = 0; ch < result.audio.getNumChannels(); ++ch)
                     result.audio.copyFrom (ch, (int) start, block, ch, 0, block.getNumSamples());

                 for (const auto metadata : midi)
                     result.midi.addEvent (metadata.getMessage(), (int) start + metadata.samplePosition);

                 if (progress)
                     progress ((double) (start + block.getNumSamples()) / (double) numSamples);
             });

    return result;
}

juce::MemoryBlock HostedPlugin::saveState()
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void HostedPlugin::restoreState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

juce::MemoryBlock HostedPlugin::componentStateOf (const juce::MemoryBlock& savedState)
{
    // JUCE's VST3 hosting stores an XML element "VST3PluginState" whose child
    // "IComponent" holds the component's bytes in JUCE's base-64 form.
    juce::MemoryBlock component;

    // Data that is not JUCE's binary XML, or has no IComponent child, leaves the result empty.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (savedState.getData(), (int) savedState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}
