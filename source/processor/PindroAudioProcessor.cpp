#include "PindroAudioProcessor.h"

#include "PindroAudioProcessorEditor.h"
#include "ParamIDs.h"
#include "StateBlockGuard.h"

#include <new>

namespace
{
    // The lowest fundamental the detector's window is sized for.
    constexpr double lowestFrequencyHz = 60.0;
}

//==============================================================================
PindroAudioProcessor::PindroAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    addListener (&keptValueAnnouncer);
}

PindroAudioProcessor::~PindroAudioProcessor()
{
    removeListener (&keptValueAnnouncer);
}

juce::AudioProcessorValueTreeState::ParameterLayout PindroAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    // Each of the framework's parameters behind the guard that keeps a host's
    // non-finite values out of it.
    const auto add = [&params] (std::unique_ptr<juce::RangedAudioParameter> parameter)
    {
        params.push_back (std::make_unique<FiniteValueParameter> (std::move (parameter)));
    };

    add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::sensitivity, 1 },
                                                      "Sensitivity",
                                                      juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f),
                                                      0.5f));
    add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::gateThresholdDb, 1 },
                                                      "Gate Threshold (dB)",
                                                      juce::NormalisableRange<float> (-60.0f, -10.0f, 0.0f, 1.0f),
                                                      -40.0f));
    add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIDs::transpose, 1 },
                                                    "Transpose (st)", -24, 24, 0));
    add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIDs::midiChannel, 1 },
                                                    "MIDI Channel", 1, 16, 1));
    add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::fixedVelocity, 1 },
                                                     "Fixed Velocity", false));
    add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ParamIDs::fixedVelocityValue, 1 },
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
    // So does a window too large for the memory there is: no exception may leave
    // here for the framework's client and the host.
    try
    {
        pitchDetector.prepare (sampleRate, lowestFrequencyHz);
    }
    catch (const std::bad_alloc&)
    {
        pitchDetector.prepare (0.0, lowestFrequencyHz);
    }

    noteTracker.prepare (NoteTrackerSettings {});

    // Fresh storage for any other size, smaller ones included. If it cannot be had,
    // the buffer keeps what it holds and processBlock tries again for each block.
    const int maxBlockSize = juce::jmax (0, maximumExpectedSamplesPerBlock);

    if ((monoBuffer.getNumChannels() != 1 || monoBuffer.getNumSamples() != maxBlockSize)
        && replaceMonoStorage (maxBlockSize))
    {
        float* channel = monoStorage.get();
        monoBuffer.setDataToReferTo (&channel, 1, maxBlockSize);
    }
}

void PindroAudioProcessor::releaseResources()
{
}

//==============================================================================
NoteTrackerSettings PindroAudioProcessor::makeTrackerSettings (const ParameterValues& values) noexcept
{
    NoteTrackerSettings settings;
    settings.gateLevel = juce::Decibels::decibelsToGain (values.gateThresholdDb);
    settings.minClarity = (double) juce::jmap (values.sensitivity, 0.0f, 1.0f, 0.95f, 0.75f);
    settings.confirmHops = values.sensitivity < 0.5f ? 4 : 2;
    settings.releaseHops = 4;
    settings.centsTolerance = (double) juce::jmap (values.sensitivity, 0.0f, 1.0f, 20.0f, 50.0f);
    settings.transpose = (int) values.transpose;
    settings.midiChannel = (int) values.midiChannel;
    settings.fixedVelocity = values.fixedVelocity > 0.5f;
    settings.fixedVelocityValue = (juce::uint8) ((int) values.fixedVelocityValue & 0xff);
    return settings;
}

bool PindroAudioProcessor::replaceMonoStorage (int numSamples) noexcept
{
    // A block of at least one sample, so that the buffer always has a channel to point at.
    juce::HeapBlock<float> fresh;
    fresh.malloc ((size_t) juce::jmax (1, numSamples));

    if (fresh == nullptr)
        return false;

    monoStorage.swapWith (fresh);
    monoCapacity = numSamples;
    return true;
}

bool PindroAudioProcessor::sizeMonoBuffer (int numSamples) noexcept
{
    // Within the capacity that prepareToPlay (or an earlier long block) gave it this
    // only moves the length; a longer block makes it grow, the one allocation here.
    // When growing fails, the storage held so far stays in place for the next block.
    if (numSamples > monoCapacity && ! replaceMonoStorage (numSamples))
        return false;

    float* channel = monoStorage.get();
    monoBuffer.setDataToReferTo (&channel, 1, numSamples);
    return true;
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

    ParameterValues values;
    values.sensitivity = apvts.getRawParameterValue (ParamIDs::sensitivity)->load();
    values.gateThresholdDb = apvts.getRawParameterValue (ParamIDs::gateThresholdDb)->load();
    values.transpose = apvts.getRawParameterValue (ParamIDs::transpose)->load();
    values.midiChannel = apvts.getRawParameterValue (ParamIDs::midiChannel)->load();
    values.fixedVelocity = apvts.getRawParameterValue (ParamIDs::fixedVelocity)->load();
    values.fixedVelocityValue = apvts.getRawParameterValue (ParamIDs::fixedVelocityValue)->load();

    noteTracker.settings = makeTrackerSettings (values);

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
    // The framework's reader and parameter state trust what they are given: the guard
    // keeps away the blocks they would mishandle, and mends the value texts that the
    // parameters would misread.
    if (data == nullptr || ! StateBlockGuard::isSafeToRead (data, sizeInBytes))
        return;

    const std::unique_ptr<juce::XmlElement> xml (getXmlFromBinary (data, sizeInBytes));

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);
    StateBlockGuard::replaceUnreadableValueTexts (newState);
    apvts.replaceState (newState);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PindroAudioProcessor();
}
