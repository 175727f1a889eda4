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
    are limited by the wrapped parameter as usual. A text that reads as no finite value
    ("nan", typed into the editor or handed over by a host) reads as the value the
    parameter holds, so nothing that converts text passes a NaN on.

    The framework still tells the listeners the value it was handed; KeptValueAnnouncer,
    on the processor that owns the parameters, tells them the kept value afterwards.

    Its id, version hint, name and attributes are the wrapped parameter's, and its range,
    default, steps and texts come from the wrapped parameter, so hosts, saved states and
    the editor's attachments see what the wrapped parameter alone would give them.
*/
class FiniteValueParameter final : public juce::RangedAudioParameter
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
    std::unique_ptr<juce::RangedAudioParameter> wrapped;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteValueParameter)
};

/**
    Makes the value a parameter kept the last thing its listeners hear.

    setValueNotifyingHost() tells the listeners the value it was handed, not the one the
    parameter kept: first the parameter's own listeners, then its processor's, each list
    from the last added to the first. The VST3 client hands a host's value on that way,
    NaN included. Added to the processor before any other listener, this one hears such
    a value last of all, and tells both lists again what the parameter holds: an open
    editor's controls go back to it, and a processor listener (the VST3 client's edit
    controller among them) is left with a finite value. Inside a host's own call the
    edit controller hands neither value back to the host.
*/
class KeptValueAnnouncer final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
