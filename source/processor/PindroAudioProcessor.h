#pragma once

#include "FiniteValueParameter.h"
#include "NoteTracker.h"
#include "PitchDetector.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/**
    The plug-in's audio processor: passes audio through untouched, mixes it to mono,
    tracks its pitch and sends the notes it hears as MIDI.

    prepareToPlay does all the sizing. processBlock allocates nothing in the steady
    state, takes no lock and throws nothing; it allocates only to grow the mono
    scratch buffer for a block longer than any met since prepareToPlay, and when that
    allocation fails the block passes through without analysis. The latest estimate
    is published to the editor through two atomics.
*/
class PindroAudioProcessor final : public juce::AudioProcessor
{
public:
    PindroAudioProcessor();
    ~PindroAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The plain values of the six parameters, as block processing reads them; each
        starts at its parameter's default. */
    struct ParameterValues
    {
        float sensitivity = 0.5f;
        float gateThresholdDb = -40.0f;
        float transpose = 0.0f;
        float midiChannel = 1.0f;
        float fixedVelocity = 0.0f;
        float fixedVelocityValue = 100.0f;
    };

    /** The note tracker's rules for the parameter values. */
    static NoteTrackerSettings makeTrackerSettings (const ParameterValues& values) noexcept;

    juce::AudioProcessorValueTreeState apvts;
    PitchDetector pitchDetector;
    NoteTracker noteTracker;
    juce::AudioBuffer<float> monoBuffer;   // one channel over monoStorage once prepared

    // The latest estimate, for the editor: the audio thread stores the frequency,
    // then the voiced flag; readers load the flag first.
    std::atomic<double> currentFrequency { 0.0 };
    std::atomic<bool> currentVoiced { false };

private:
    bool sizeMonoBuffer (int numSamples) noexcept;
    bool replaceMonoStorage (int numSamples) noexcept;
    void handleEstimate (const PitchEstimate& estimate, int sampleOffset, juce::MidiBuffer& midi);

    // The scratch buffer's memory, held here rather than by the buffer so that a
    // failed allocation never reaches the buffer: the non-throwing block gives back
    // nullptr and the memory held so far stays valid.
    juce::HeapBlock<float> monoStorage;
    int monoCapacity = 0;

    // This processor's first listener, so that it hears last.
    KeptValueAnnouncer keptValueAnnouncer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PindroAudioProcessor)
};
