#include "PindroAudioProcessor.h"

#include "PindroAudioProcessorEditor.h"
#include "ParamIDs.h"

#include <cstring>
#include <new>

namespace
{
    // The lowest fundamental the detector's window is sized for.
    constexpr double lowestFrequencyHz = 60.0;

    // The framework's binary XML block: "VC2!", a 32-bit little-endian text length,
    // the text and a terminating zero byte.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
    constexpr int binaryXmlHeaderSize = 8;

    // Our own state is two levels deep with two attributes per element; these limits
    // leave ample room for anything a later version might add.
    constexpr int maxElementDepth = 64;
    constexpr int maxAttributesPerElement = 256;

    /*  The framework's XML reader recurses once per level of nesting (a few hundred
        kilobytes of nested elements overflow the stack), can expand the entities of
        a document type declaration without end, and stores the attributes of one
        element at a cost that grows with the square of their number. A saved state
        needs none of that, so a text that nests too deeply, gives an element too many
        attributes or holds a declaration ("<!" other than a comment or CDATA) is
        refused before it reaches the reader.

        This is a scan of the markup, not a parser: it follows comments, CDATA,
        processing instructions and quoted attribute values the way the reader does,
        and stops where the reader stops, when the root element has closed.
    */
    bool isStructureAcceptable (const char* text, size_t size) noexcept
    {
        const auto startsWith = [text, size] (size_t pos, const char* prefix) noexcept
        {
            const auto length = std::strlen (prefix);
            return pos + length <= size && std::memcmp (text + pos, prefix, length) == 0;
        };

        const auto skipPast = [text, size] (size_t pos, const char* terminator) noexcept
        {
            const auto length = std::strlen (terminator);

            for (; pos + length <= size; ++pos)
                if (std::memcmp (text + pos, terminator, length) == 0)
                    return pos + length;

            return size;
        };

        int depth = 0;
        size_t i = 0;

        while (i < size)
        {
            if (text[i] != '<')
            {
                ++i;
            }
            else if (startsWith (i, "<!--"))
            {
                i = skipPast (i + 4, "-->");
            }
            else if (startsWith (i, "<![CDATA["))
            {
                i = skipPast (i + 9, "]]>");
            }
            else if (startsWith (i, "<?"))
            {
                i = skipPast (i + 2, "?>");
            }
            else if (startsWith (i, "<!"))
            {
                return false;
            }
            else if (startsWith (i, "</"))
            {
                // The reader ends any open element at "</", and the document at the
                // root's end; a stray one before the root is its error anyway.
                if (--depth <= 0)
                    return depth == 0;

                i = skipPast (i + 2, ">");
            }
            else
            {
                if (++depth > maxElementDepth)
                    return false;

                int attributes = 0;

                for (++i; i < size && text[i] != '>';)
                {
                    if (text[i] == '"')
                        i = skipPast (i + 1, "\"");
                    else if (text[i] == '\'')
                        i = skipPast (i + 1, "'");
                    else if (text[i++] == '=' && ++attributes > maxAttributesPerElement)
                        return false;
                }

                if (i < size && text[i - 1] == '/' && --depth == 0)
                    return true;

                ++i;
            }
        }

        return true;
    }

    /** True when the reader may be given the text of this block; blocks that the
        framework ignores anyway (too short, another magic, no text) pass as well. */
    bool isSafeToRead (const void* data, int sizeInBytes) noexcept
    {
        if (sizeInBytes <= binaryXmlHeaderSize
             || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
            return true;

        const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (textLength <= 0)
            return true;

        const auto* text = static_cast<const char*> (data) + binaryXmlHeaderSize;
        const auto available = (size_t) juce::jmin (sizeInBytes - binaryXmlHeaderSize, textLength);
        const auto* end = static_cast<const char*> (std::memchr (text, 0, available));

        return isStructureAcceptable (text, end != nullptr ? (size_t) (end - text) : available);
    }
}

//==============================================================================
PindroAudioProcessor::PindroAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

juce::AudioProcessorValueTreeState::ParameterLayout PindroAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::sensitivity, 1 },
                                                                   "Sensitivity",
                                                                   juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                                                                   0.5f));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::gateThresholdDb, 1 },
                                                                   "Gate Threshold (dB)",
                                                                   juce::NormalisableRange<float> (-60.0f, -10.0f, 0.0f, 1.0f),
                                                                   -40.0f));
    params.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIDs::transpose, 1 },
                                                                 "Transpose (st)", -24, 24, 0));
    params.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIDs::midiChannel, 1 },
                                                                 "MIDI Channel", 1, 16, 1));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::fixedVelocity, 1 },
                                                                  "Fixed Velocity", false));
    params.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIDs::fixedVelocityValue, 1 },
                                                                 "Fixed Velocity Value", 1, 127, 100));

    return { params.begin(), params.end() };
}

//==============================================================================
const juce::String PindroAudioProcessor::getName() const   { return "Pindro (Beta)"; }
double PindroAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool PindroAudioProcessor::acceptsMidi() const             { return false; }
bool PindroAudioProcessor::producesMidi() const            { return true; }

juce::AudioProcessorEditor* PindroAudioProcessor::createEditor()  { return new PindroAudioProcessorEditor (*this); }
bool PindroAudioProcessor::hasEditor() const                      { return true; }

int PindroAudioProcessor::getNumPrograms()                                 { return 1; }
int PindroAudioProcessor::getCurrentProgram()                              { return 0; }
void PindroAudioProcessor::setCurrentProgram (int)                         {}
const juce::String PindroAudioProcessor::getProgramName (int)              { return {}; }
void PindroAudioProcessor::changeProgramName (int, const juce::String&)    {}

bool PindroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

//==============================================================================
void PindroAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A sample rate the detector cannot work with (120 Hz or less, NaN) leaves it
    // unprepared, and processBlock then passes the audio through without analysis.
    pitchDetector.prepare (sampleRate, lowestFrequencyHz);
    noteTracker.prepare (NoteTrackerSettings {});

    const int maxBlockSize = juce::jmax (0, maximumExpectedSamplesPerBlock);

    if (monoBuffer.getNumChannels() != 1 || monoBuffer.getNumSamples() != maxBlockSize)
        monoBuffer.setSize (1, maxBlockSize, false, false, false);
}

void PindroAudioProcessor::releaseResources()
{
}

//==============================================================================
NoteTrackerSettings PindroAudioProcessor::makeTrackerSettings (float sensitivity, float gateThresholdDb, float transpose,
                                                               float midiChannel, float fixedVelocity,
                                                               float fixedVelocityValue) noexcept
{
    NoteTrackerSettings settings;
    settings.gateLevel = juce::Decibels::decibelsToGain (gateThresholdDb);
    settings.minClarity = (double) juce::jmap (sensitivity, 0.0f, 1.0f, 0.95f, 0.75f);
    settings.confirmHops = sensitivity < 0.5f ? 4 : 2;
    settings.releaseHops = 4;
    settings.centsTolerance = (double) juce::jmap (sensitivity, 0.0f, 1.0f, 20.0f, 50.0f);
    settings.transpose = (int) transpose;
    settings.midiChannel = (int) midiChannel;
    settings.fixedVelocity = fixedVelocity > 0.5f;
    settings.fixedVelocityValue = (juce::uint8) ((int) fixedVelocityValue & 0xff);
    return settings;
}

bool PindroAudioProcessor::sizeMonoBuffer (int numSamples) noexcept
{
    // Within the capacity that prepareToPlay (or an earlier long block) gave it this
    // only moves the length; a longer block makes it grow, the one allocation here.
    try
    {
        monoBuffer.setSize (1, numSamples, false, false, true);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // A failed growth leaves the buffer pointing at freed memory; start again
        // from an empty one (no allocation) and let the next block try again.
        monoBuffer = juce::AudioBuffer<float>();
        return false;
    }
}

void PindroAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    midiMessages.clear();

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // Without a usable prepareToPlay there is nothing to analyse with, and without
    // scratch memory nothing to analyse: the audio passes through and no MIDI goes out.
    if (! pitchDetector.isPrepared() || ! sizeMonoBuffer (numSamples))
        return;

    monoBuffer.clear();

    if (numChannels > 0)
    {
        const float gain = 1.0f / (float) numChannels;

        for (int ch = 0; ch < numChannels; ++ch)
            monoBuffer.addFrom (0, 0, buffer, ch, 0, numSamples, gain);
    }

    const float sensitivity = apvts.getRawParameterValue (ParamIDs::sensitivity)->load();
    const float gateThresholdDb = apvts.getRawParameterValue (ParamIDs::gateThresholdDb)->load();
    const float transpose = apvts.getRawParameterValue (ParamIDs::transpose)->load();
    const float midiChannel = apvts.getRawParameterValue (ParamIDs::midiChannel)->load();
    const float fixedVelocity = apvts.getRawParameterValue (ParamIDs::fixedVelocity)->load();
    const float fixedVelocityValue = apvts.getRawParameterValue (ParamIDs::fixedVelocityValue)->load();

    noteTracker.settings = makeTrackerSettings (sensitivity, gateThresholdDb, transpose,
                                                midiChannel, fixedVelocity, fixedVelocityValue);

    pitchDetector.pushSamples (monoBuffer.getReadPointer (0), numSamples,
                               [this, &midiMessages] (const PitchEstimate& estimate, int sampleOffset)
                               {
                                   handleEstimate (estimate, sampleOffset, midiMessages);
                               });
}

void PindroAudioProcessor::handleEstimate (const PitchEstimate& estimate, int sampleOffset, juce::MidiBuffer& midi)
{
    noteTracker.processEstimate (estimate, sampleOffset, midi);
    currentFrequency.store (estimate.frequency);
    currentVoiced.store (estimate.voiced);
}

//==============================================================================
void PindroAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    const std::unique_ptr<juce::XmlElement> xml (state.createXml());
    copyXmlToBinary (*xml, destData);
}

void PindroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || ! isSafeToRead (data, sizeInBytes))
        return;

    const std::unique_ptr<juce::XmlElement> xml (getXmlFromBinary (data, sizeInBytes));

    if (xml != nullptr && xml->hasTagName (apvts.state.getType()))
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PindroAudioProcessor();
}
