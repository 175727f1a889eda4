/*
 * Keeps non-finite values out of a wrapped framework parameter. setValue drops them, and text that
 * reads as no finite value falls back to the value held. Every other call goes straight on to the
 * wrapped parameter. KeptValueAnnouncer, as a processor listener, follows a non-finite
 * announcement by announcing the value actually kept.
 */
#include "FiniteValueParameter.h"

#include <cmath>

namespace
{
    // Copies the attributes the base constructor takes, so hosts see the wrapped parameter's
    // label, category and flags.
    juce::AudioProcessorParameterWithIDAttributes attributesOf (const juce::RangedAudioParameter& parameter)
    {
        return juce::AudioProcessorParameterWithIDAttributes()
            .withLabel (parameter.getLabel())
            .withCategory (parameter.getCategory())
            .withMeta (parameter.isMetaParameter())
            .withAutomatable (parameter.isAutomatable())
            .withInverted (parameter.isOrientationInverted());
    }
}

// The base is built from parameterToWrap before the member initialiser moves it into wrapped,
// since bases initialise first.
FiniteValueParameter::FiniteValueParameter (std::unique_ptr<juce::RangedAudioParameter> parameterToWrap)
    : RangedAudioParameter (juce::ParameterID { parameterToWrap->paramID, parameterToWrap->getVersionHint() },
                            parameterToWrap->name,
                            attributesOf (*parameterToWrap)),
      wrapped (std::move (parameterToWrap))
{
}

// Everything goes on to the wrapped parameter through the framework's public parameter
// interface (the parameter classes keep their own overrides private).

void FiniteValueParameter::setValue (float newValue)
{
    // A NaN or infinity is dropped here, so the wrapped parameter keeps its previous value.
    if (std::isfinite (newValue))
        wrapped->setValue (newValue);
}

const juce::NormalisableRange<float>& FiniteValueParameter::getNormalisableRange() const  { return wrapped->getNormalisableRange(); }
float FiniteValueParameter::getValue() const                                              { return wrapped->getValue(); }
float FiniteValueParameter::getDefaultValue() const                                       { return wrapped->getDefaultValue(); }
int FiniteValueParameter::getNumSteps() const                                             { return wrapped->getNumSteps(); }
bool FiniteValueParameter::isDiscrete() const                                             { return wrapped->isDiscrete(); }
bool FiniteValueParameter::isBoolean() const                                              { return wrapped->isBoolean(); }

juce::String FiniteValueParameter::getText (float normalisedValue, int maximumStringLength) const
{
    return wrapped->getText (normalisedValue, maximumStringLength);
}

float FiniteValueParameter::getValueForText (const juce::String& text) const
{
    // The framework's float parameters read "nan" as NaN.
    const auto value = wrapped->getValueForText (text);
    // Typing "nan" gives NaN from the wrapped parameter, so the current normalised value is
    // returned instead.
    return std::isfinite (value) ? value : getValue();
}

//==============================================================================
void KeptValueAnnouncer::audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue)
{
    // A finite value was stored as given, so there is nothing to correct.
    if (std::isfinite (newValue) || processor == nullptr)
        return;

    // An index out of range gives null from the array, so nothing is sent; otherwise both listener
    // lists hear the kept value.
    if (auto* parameter = processor->getParameters()[parameterIndex])
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}
