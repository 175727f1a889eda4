#include "ExactlyEqual.h"
#include "FiniteValueParameter.h"
#include "HeardValues.h"
#include "ProcessorTestUtils.h"
#include "Signals.h"

#include <cmath>
#include <limits>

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

    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();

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

        EXPECT_EQ (p->getVersionHint(), 1);

        // The framework's parameter class, behind the guard against non-finite values.
        auto* guarded = dynamic_cast<FiniteValueParameter*> (p);
        ASSERT_NE (guarded, nullptr);
        const auto* wrapped = &guarded->getWrappedParameter();

        switch (row.kind)
        {
            case Kind::floating: EXPECT_NE (dynamic_cast<const juce::AudioParameterFloat*> (wrapped), nullptr); break;
            case Kind::integer:  EXPECT_NE (dynamic_cast<const juce::AudioParameterInt*> (wrapped), nullptr); break;
            case Kind::boolean:  EXPECT_NE (dynamic_cast<const juce::AudioParameterBool*> (wrapped), nullptr); break;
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
    // Finite values beyond 0..1 reach the ends of the range.
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto& p = parameter (processor, row.id);

        for (const float above : { 1.5f, std::numeric_limits<float>::max() })
        {
            p.setValueNotifyingHost (above);
            EXPECT_EQ (rawValue (processor, row.id), row.end);
        }

        for (const float below : { -0.5f, std::numeric_limits<float>::lowest() })
        {
            p.setValueNotifyingHost (below);
            EXPECT_EQ (rawValue (processor, row.id), row.start);
        }
    }

    auto& gate = parameter (processor, ParamIDs::gateThresholdDb);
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

// A host can hand the VST3 client any normalised value, NaN and infinities included, and
// the client passes it on to the parameter as it is (from the edit controller through
// setValueNotifyingHost, from a block's parameter changes the same way). A value that is
// not finite is dropped: every parameter keeps the value it had, and nothing that reads
// or saves it sees a change.
TEST_F (ParameterLayout, NonFiniteValuesLeaveEveryParameterAsItWas)
{
    // Values away from the defaults, so that a parameter set back to its default or to
    // an end of its range shows.
    setPlainValue (processor, ParamIDs::sensitivity, 0.3f);
    setPlainValue (processor, ParamIDs::gateThresholdDb, -45.3f);
    setPlainValue (processor, ParamIDs::transpose, -7.0f);
    setPlainValue (processor, ParamIDs::midiChannel, 5.0f);
    setPlainValue (processor, ParamIDs::fixedVelocity, 1.0f);
    setPlainValue (processor, ParamIDs::fixedVelocityValue, 20.0f);

    const auto stateBefore = stateOf (processor);

    for (const auto& row : parameterTable)
    {
        auto& p = parameter (processor, row.id);
        const float normalisedBefore = p.getValue();
        const float rawBefore = rawValue (processor, row.id);
        const auto textBefore = p.getCurrentValueAsText();

        for (const float value : { notANumber, infinity, -infinity })
        {
            for (const bool notifying : { true, false })
            {
                SCOPED_TRACE (testing::Message() << row.id << " set to " << value
                                                 << (notifying ? " notifying the host" : " alone"));

                if (notifying)
                    p.setValueNotifyingHost (value);
                else
                    p.setValue (value);

                EXPECT_EQ (p.getValue(), normalisedBefore);
                EXPECT_EQ (rawValue (processor, row.id), rawBefore);
                EXPECT_EQ (p.getCurrentValueAsText(), textBefore);
            }
        }
    }

    EXPECT_EQ (stateOf (processor), stateBefore);

    // The processor plays as the values it kept say: four agreeing analyses below a
    // sensitivity of 0.5, note 69 - 7 on channel 5 with the fixed velocity 20.
    processor.prepareToPlay (44100.0, 4096);
    EXPECT_EQ (processSamples (processor, makeSine (440.0, 44100.0, 4096, 0.5f)),
               std::vector<MidiEventRecord> { noteOnEvent (2047 + 3 * 512, 5, 62, 20) });
}

// The framework tells the listeners the value that setValueNotifyingHost was handed,
// the parameter's own listeners first and then the processor's, which include the VST3
// client's edit controller. After a value that is not finite, the last value each kind
// of listener hears is the finite one the parameter kept.
TEST_F (ParameterLayout, ListenersHearTheKeptValueLastAfterANonFiniteValue)
{
    HeardValues heard (processor);

    for (int index = 0; index < 6; ++index)
    {
        auto& p = *processor.getParameters()[index];
        const float kept = p.getValue();

        for (const float value : { notANumber, infinity, -infinity })
        {
            SCOPED_TRACE (testing::Message() << parameterTable[index].id << " set to " << value);
            heard.clear();
            p.setValueNotifyingHost (value);

            for (const bool byProcessorListener : { false, true })
            {
                const auto last = heard.last (index, byProcessorListener);
                ASSERT_TRUE (last.has_value());
                EXPECT_TRUE (exactlyEqual (*last, kept)) << *last << (byProcessorListener ? " by the processor's" : " by the parameter's");
            }

            EXPECT_TRUE (exactlyEqual (p.getValue(), kept));
        }
    }

    // A finite value is told once to each, as the framework tells it.
    heard.clear();
    parameter (processor, ParamIDs::sensitivity).setValueNotifyingHost (0.25f);
    ASSERT_EQ (heard.all().size(), 2u);
    EXPECT_TRUE (exactlyEqual (*heard.last (0, false), 0.25f));
    EXPECT_TRUE (exactlyEqual (*heard.last (0, true), 0.25f));
}

// Text that reads as no finite value ("nan", which the framework's float parameters
// read as NaN) reads as the value the parameter holds; other texts read as before.
TEST_F (ParameterLayout, TextThatIsNotAFiniteNumberReadsAsTheHeldValue)
{
    setPlainValue (processor, ParamIDs::sensitivity, 0.3f);
    setPlainValue (processor, ParamIDs::gateThresholdDb, -45.5f);

    for (const auto& row : parameterTable)
    {
        auto& p = parameter (processor, row.id);

        for (const char* text : { "nan", "NaN", "-nan", "NAN" })
        {
            SCOPED_TRACE (testing::Message() << row.id << " given " << text);
            const float value = p.getValueForText (text);
            ASSERT_TRUE (std::isfinite (value));

            if (row.kind == Kind::floating)
            {
                EXPECT_TRUE (exactlyEqual (value, p.getValue())) << value;
            }
        }
    }

    auto& gate = parameter (processor, ParamIDs::gateThresholdDb);
    EXPECT_FLOAT_EQ (gate.getValueForText ("-50"), 0.2f);
    EXPECT_TRUE (exactlyEqual (parameter (processor, ParamIDs::midiChannel).getValueForText ("7"), 6.0f / 15.0f));
}
