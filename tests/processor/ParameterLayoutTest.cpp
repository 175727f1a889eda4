#include "ProcessorTestUtils.h"

#include <cmath>

namespace
{
    using ParameterLayout = ProcessorFixture;

    enum class Kind { floating, integer, boolean };

    struct ParameterRow
    {
        const char* id;
        const char* name;
        Kind kind;
        float start, end, defaultValue, normalisedDefault;
        const char* defaultText;
    };

    const ParameterRow parameterTable[] = {
        { ParamIDs::sensitivity,        "Sensitivity",          Kind::floating,   0.0f,   1.0f,  0.5f,   0.5f,           "0.5000000" },
        { ParamIDs::gateThresholdDb,    "Gate Threshold (dB)",  Kind::floating, -60.0f, -10.0f, -40.0f,  0.4f,           "-40.0000000" },
        { ParamIDs::transpose,          "Transpose (st)",       Kind::integer,  -24.0f,  24.0f,  0.0f,   0.5f,           "0" },
        { ParamIDs::midiChannel,        "MIDI Channel",         Kind::integer,    1.0f,  16.0f,  1.0f,   0.0f,           "1" },
        { ParamIDs::fixedVelocity,      "Fixed Velocity",       Kind::boolean,    0.0f,   1.0f,  0.0f,   0.0f,           "Off" },
        { ParamIDs::fixedVelocityValue, "Fixed Velocity Value", Kind::integer,    1.0f, 127.0f, 100.0f, 99.0f / 126.0f,  "100" },
    };
}

TEST_F (ParameterLayout, DeclaresTheSixParametersInOrderWithTheirRangesAndDefaults)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 6);

    for (int index = 0; index < 6; ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterIndex(), index);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (processor.apvts.getParameter (row.id), p);

        switch (row.kind)
        {
            case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr); break;
            case Kind::integer:  EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr); break;
            case Kind::boolean:  EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
        }

        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_EQ (range.interval, row.kind == Kind::floating ? 0.0f : 1.0f);

        EXPECT_FLOAT_EQ (p->getDefaultValue(), row.normalisedDefault);
        EXPECT_FLOAT_EQ (p->getValue(), row.normalisedDefault);
        EXPECT_EQ (rawValue (processor, row.id), row.defaultValue);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 1024), row.defaultText);

        EXPECT_EQ (p->getLabel(), juce::String());
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // The VST3 client reports a step count only for a parameter that declares
        // itself discrete: the switch, with two states.
        EXPECT_EQ (p->isDiscrete(), row.kind == Kind::boolean);

        if (row.kind == Kind::boolean)
        {
            EXPECT_EQ (p->getNumSteps(), 2);
        }
    }
}

TEST_F (ParameterLayout, IntParametersTakeOnlyWholeValues)
{
    struct Case { const char* id; float normalised; float plain; };

    for (const auto& c : { Case { ParamIDs::transpose, 0.75f, 12.0f },
                           Case { ParamIDs::transpose, 0.0f, -24.0f },
                           Case { ParamIDs::transpose, 1.0f, 24.0f },
                           Case { ParamIDs::midiChannel, 1.0f, 16.0f },
                           Case { ParamIDs::fixedVelocityValue, 0.5f, 64.0f } })
    {
        parameter (processor, c.id).setValueNotifyingHost (c.normalised);
        EXPECT_EQ (rawValue (processor, c.id), c.plain) << c.id << " at " << c.normalised;
    }

    for (const char* id : { ParamIDs::transpose, ParamIDs::midiChannel, ParamIDs::fixedVelocityValue })
    {
        for (int k = 0; k <= 1000; ++k)
        {
            parameter (processor, id).setValueNotifyingHost ((float) k / 1000.0f);
            const float value = rawValue (processor, id);
            ASSERT_EQ (value, std::round (value)) << id << " at " << k;
        }
    }
}

TEST_F (ParameterLayout, ValuesAreKeptInsideTheirRanges)
{
    auto& gate = parameter (processor, ParamIDs::gateThresholdDb);

    gate.setValueNotifyingHost (1.5f);
    EXPECT_EQ (rawValue (processor, ParamIDs::gateThresholdDb), -10.0f);
    gate.setValueNotifyingHost (-0.5f);
    EXPECT_EQ (rawValue (processor, ParamIDs::gateThresholdDb), -60.0f);

    EXPECT_EQ (gate.getText (gate.getValue(), 1024), "-60.0000000");

    // The switch delivers 0 or 1 whatever the host sends.
    auto& fixedVelocity = parameter (processor, ParamIDs::fixedVelocity);

    for (float normalised : { 0.3f, 0.5f, 0.7f, 1.0f })
    {
        fixedVelocity.setValueNotifyingHost (normalised);
        EXPECT_EQ (rawValue (processor, ParamIDs::fixedVelocity), normalised >= 0.5f ? 1.0f : 0.0f);
    }

    EXPECT_EQ (fixedVelocity.getText (1.0f, 1024), "On");
}
