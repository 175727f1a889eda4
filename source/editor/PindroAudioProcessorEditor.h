#pragma once

#include "PindroAudioProcessor.h"

/**
    The plug-in's window: a title, a live read-out of the pitch being heard (note name
    over frequency and cents) and one control per parameter.

    The controls are bound to the parameters only through the parameter state's
    attachments; the editor keeps no parameter value of its own. A 50 ms timer on the
    message thread turns the processor's published estimate into the two read-out
    texts. Rows keep a fixed height and stretch with the window's width.
*/
class PindroAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    explicit PindroAudioProcessorEditor (PindroAudioProcessor& processorToEdit);
    ~PindroAudioProcessorEditor() override;

    void resized() override;

    /** Rewrites the read-out from the latest published estimate. The timer calls it
        every 50 ms; it is public so that a tick can also be driven directly. */
    void timerCallback() override;

    /** The name of a MIDI note with its octave, sharps only: 60 gives "C4", 0 gives
        "C-1". A negative note number names no note and gives "--". */
    static juce::String midiNoteName (int noteNumber);

private:
    static void setupSlider (juce::Slider& slider, PindroAudioProcessorEditor& editor);

    PindroAudioProcessor& processorRef;

    juce::Label titleLabel { {}, "Pindro" };
    juce::Label subtitleLabel { {}, "audio to MIDI" };
    juce::Label noteLabel { {}, "--" };
    juce::Label frequencyLabel { {}, "Listening..." };

    juce::Slider sensitivitySlider;
    juce::Label sensitivityLabel { {}, "Sensitivity" };
    juce::Slider gateSlider;
    juce::Label gateLabel { {}, "Gate Threshold (dB)" };
    juce::Slider transposeSlider;
    juce::Label transposeLabel { {}, "Transpose (st)" };
    juce::Slider channelSlider;
    juce::Label channelLabel { {}, "MIDI Channel" };
    juce::ToggleButton fixedVelocityToggle { "Fixed Velocity" };
    juce::Slider fixedVelocitySlider;

    // Declared after every control so that they are destroyed while their controls
    // still exist.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> sensitivityAttachment;
    std::unique_ptr<SliderAttachment> gateAttachment;
    std::unique_ptr<SliderAttachment> transposeAttachment;
    std::unique_ptr<SliderAttachment> channelAttachment;
    std::unique_ptr<SliderAttachment> fixedVelocityValueAttachment;
    std::unique_ptr<ButtonAttachment> fixedVelocityAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PindroAudioProcessorEditor)
};
