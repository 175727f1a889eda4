#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
    One of the framework's parameters behind a guard that keeps non-finite values out.

    Hosts hand the VST3 client normalised values that it passes on unchecked: a NaN (or
    an infinity in a block's parameter changes) would become the value of the framework's
    parameter classes, which store what they are given. This parameter owns one of them
    and hands every call on to it, except that setValue drops a value that is not finite,
    so the parameter keeps the value it had. Finite values outside 0..1 go through and
    are limited by the wrapped parameter as usual.

    The framework still tells the parameter's listeners the value it was handed; the
    parameter hears that last and then tells them all the value it kept, so that an
    open editor's controls go back to it.

    Its id, version hint, name and attributes are the wrapped parameter's, and its range,
    default, steps and texts come from the wrapped parameter, so hosts, saved states and
    the editor's attachments see what the wrapped parameter alone would give them.
*/
class FiniteValueParameter final : public juce::RangedAudioParameter,
                                    private juce::AudioProcessorParameter::Listener
{
public:
    explicit FiniteValueParameter (std::unique_ptr<juce::RangedAudioParameter> parameterToWrap);

    /** The framework's parameter that holds the value. */
    const juce::RangedAudioParameter& getWrappedParameter() const noexcept   { return *wrapped; }

    const juce::NormalisableRange<float>& getNormalisableRange() const override;
    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    std::unique_ptr<juce::RangedAudioParameter> wrapped;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteValueParameter)
};
