#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <optional>
#include <vector>

/*  Records, in order, every parameter value that a processor's listeners and its
    parameters' listeners are told. It adds itself to both lists last, where the
    framework calls it before the listeners added earlier.
*/
class HeardValues final : private juce::AudioProcessorListener,
                          private juce::AudioProcessorParameter::Listener
{
public:
    struct Value
    {
        int parameterIndex;
        float value;
        bool byProcessorListener;   // otherwise by a parameter listener
    };

    explicit HeardValues (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        processor.addListener (this);

        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HeardValues() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);

        processor.removeListener (this);
    }

    const std::vector<Value>& all() const noexcept  { return values; }
    void clear()                                    { values.clear(); }

    /** The last value told about a parameter to one kind of listener, if any. */
    std::optional<float> last (int parameterIndex, bool byProcessorListener) const
    {
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            if (it->parameterIndex == parameterIndex && it->byProcessorListener == byProcessorListener)
                return it->value;

        return std::nullopt;
    }

    bool anyNotFinite() const
    {
        for (const auto& v : values)
            if (! std::isfinite (v.value))
                return true;

        return false;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override
    {
        values.push_back ({ parameterIndex, newValue, true });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void parameterValueChanged (int parameterIndex, float newValue) override
    {
        values.push_back ({ parameterIndex, newValue, false });
    }

    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessor& processor;
    std::vector<Value> values;
};
