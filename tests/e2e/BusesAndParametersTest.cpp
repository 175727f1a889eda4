// What a host negotiates with the plug-in before it plays: buses, layouts, MIDI
// capabilities and the parameter list.

#include "E2eSupport.h"
#include "Vst3Module.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>

namespace
{

using BusesTest = PindroE2eTest;

TEST_F (BusesTest, OneStereoInputAndOutputByDefault)
{
    auto& instance = plugin->getInstance();
    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);

    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance.getBus (true, 0)->isEnabled());
    EXPECT_TRUE (instance.getBus (false, 0)->isEnabled());
}

// The processor's own tests hold the whole table of layouts; here, that the host's
// negotiation through the VST3 client reaches the plug-in's answer both ways.
TEST_F (BusesTest, HostGetsTheLayoutsThePluginAccepts)
{
    using Set = juce::AudioChannelSet;

    const struct
    {
        const char* name;
        Set input, output;
        bool accepted;
    } cases[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (plugin->setMainLayout (c.input, c.output), c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ (plugin->getInstance().getChannelLayoutOfBus (true, 0), c.input);
            EXPECT_EQ (plugin->getInstance().getChannelLayoutOfBus (false, 0), c.output);
        }
    }
}

TEST_F (BusesTest, SendsMidiOnOneEventOutputAndTakesNone)
{
    auto& instance = plugin->getInstance();
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_TRUE (instance.producesMidi());
    EXPECT_EQ (instance.getLatencySamples(), 0);
    EXPECT_EQ (instance.getTailLengthSeconds(), 0.0);

    auto* component = plugin->getComponent();
    ASSERT_NE (component, nullptr);

    using namespace Steinberg::Vst;
    EXPECT_EQ (component->getBusCount (kEvent, kInput), 0);
    ASSERT_EQ (component->getBusCount (kEvent, kOutput), 1);

    BusInfo info {};
    ASSERT_EQ (component->getBusInfo (kEvent, kOutput, 0, info), Steinberg::kResultOk);

    EXPECT_EQ (Vst3Module::fromUtf16 (info.name), "MIDI Output");
    EXPECT_EQ (info.channelCount, 16);
    EXPECT_EQ (info.busType, kMain);
    EXPECT_NE (info.flags & BusInfo::kDefaultActive, 0u);
}

//==============================================================================
using ParametersTest = PindroE2eTest;

/** The step count the plug-in reported to the host (JUCE's hosting turns a VST3 step
    count s into s + 1 steps, and 0 into its default for continuous parameters). */
int reportedStepCount (const juce::AudioProcessorParameter& parameter)
{
    const auto steps = parameter.getNumSteps();
    return steps == juce::AudioProcessor::getDefaultNumParameterSteps() ? 0 : steps - 1;
}

/** The host number JUCE's VST3 client gives a parameter: the 31 low bits of the
    framework's hash of its id. */
juce::String hostNumberFor (const char* id)
{
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}

TEST_F (ParametersTest, SixParametersInOrderThenTheFrameworksBypass)
{
    const struct
    {
        const char* id;
        const char* title;
        int stepCount;
        float normalisedDefault;
        const char* defaultText;
    } expected[] = {
        { "sensitivity", "Sensitivity", 0, 0.5f, "0.5000000" },
        { "gateThresholdDb", "Gate Threshold (dB)", 0, 0.4f, "-40.0000000" },
        { "transpose", "Transpose (st)", 0, 0.5f, "0" },
        { "midiChannel", "MIDI Channel", 0, 0.0f, "1" },
        { "fixedVelocity", "Fixed Velocity", 1, 0.0f, "Off" },
        { "fixedVelocityValue", "Fixed Velocity Value", 0, 99.0f / 126.0f, "100" },
    };

    auto& instance = plugin->getInstance();
    const auto& parameters = instance.getParameters();
    ASSERT_EQ (parameters.size(), 7);

    for (int i = 0; i < 6; ++i)
    {
        const auto& e = expected[i];
        const auto& parameter = *parameters[i];
        SCOPED_TRACE (e.id);

        EXPECT_EQ (parameter.getName (1024), e.title);
        EXPECT_EQ (parameter.getLabel(), "");
        EXPECT_EQ (reportedStepCount (parameter), e.stepCount);
        EXPECT_NEAR (parameter.getDefaultValue(), e.normalisedDefault, 1.0e-6f);
        EXPECT_NEAR (parameter.getValue(), e.normalisedDefault, 1.0e-6f);
        EXPECT_EQ (parameter.getText (parameter.getDefaultValue(), 1024), e.defaultText);
        EXPECT_TRUE (parameter.isAutomatable());
        EXPECT_EQ (dynamic_cast<const juce::HostedAudioProcessorParameter&> (parameter).getParameterID(),
                   hostNumberFor (e.id));
    }

    auto* bypass = parameters[6];
    EXPECT_EQ (instance.getBypassParameter(), bypass);
    EXPECT_EQ (bypass->getName (1024), "Bypass");
    EXPECT_EQ (reportedStepCount (*bypass), 1);
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getValue(), 0.0f);
    EXPECT_EQ (bypass->getText (0.0f, 1024), "Off");
    EXPECT_EQ (bypass->getText (1.0f, 1024), "On");
    // JUCE's client numbers its own bypass 'byps'.
    EXPECT_EQ (dynamic_cast<const juce::HostedAudioProcessorParameter&> (*bypass).getParameterID(),
               juce::String (0x62797073u));
}

TEST_F (ParametersTest, IntegerParametersTakeWholeValuesFromTheHost)
{
    // A host sends normalised values; the plug-in reads them back as whole numbers.
    const struct
    {
        const char* title;
        float normalised;
        const char* text;
    } cases[] = {
        { "Transpose (st)", 0.75f, "12" },
        { "Transpose (st)", 0.0f, "-24" },
        { "Transpose (st)", 1.0f, "24" },
        { "MIDI Channel", 1.0f, "16" },
        { "Fixed Velocity Value", 0.5f, "64" },
        { "Fixed Velocity", 0.6f, "On" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.title) + " at " + juce::String (c.normalised));
        auto* parameter = plugin->findParameter (c.title);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getText (c.normalised, 1024), c.text);
    }
}

// The framework's client passes what a host sends the plug-in's VST3 interfaces as a
// normalised value on unchecked, except that the edit controller limits it to 0..1
// (which turns infinities into 0 and 1, but leaves NaN as it is). JUCE's hosting hands
// a value set on the message thread to the edit controller at once
// (IEditController::setParamNormalized) and queues it for the next block as a parameter
// change (IAudioProcessor::process); a value set on another thread goes into that queue,
// and reaches the edit controller only when the host next saves the state. A value that
// is not finite leaves every parameter as it was: the plug-in plays as before, and the
// state it saves stays byte for byte the same.
TEST_F (ParametersTest, NonFiniteValuesFromTheHostLeaveEveryParameterAsItWas)
{
    const std::array<const char*, 6> titles { "Sensitivity", "Gate Threshold (dB)", "Transpose (st)",
                                              "MIDI Channel", "Fixed Velocity", "Fixed Velocity Value" };

    const auto loadWith = [&titles] (const std::array<float, 6>& normalised)
    {
        auto loaded = load();

        if (loaded != nullptr)
            for (size_t i = 0; i < titles.size(); ++i)
                loaded->findParameter (titles[i])->setValue (normalised[i]);

        return loaded;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    const struct
    {
        const char* name;
        float value;
        bool onTheMessageThread;
        float savedAfterwards;   // NaN: the values set first; otherwise where the edit controller put them
    } cases[] = {
        { "NaN to the edit controller, then the audio processor", nan, true, nan },
        { "NaN to the audio processor, then the edit controller", nan, false, nan },
        { "infinity to the audio processor, then the edit controller", infinity, false, 1.0f },
        { "minus infinity to the audio processor, then the edit controller", -infinity, false, 0.0f },
    };

    const auto tone = toBuffer (makeSine (440.0, 44100.0, 8192, 0.5f), 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto fresh = loadWith ({ 0.25f, 0.5f, 0.75f, 4.0f / 15.0f, 1.0f, 0.5f });
        ASSERT_NE (fresh, nullptr);

        const auto before = HostedPlugin::componentStateOf (fresh->saveState());
        const auto sendToAll = [&]
        {
            for (const auto* title : titles)
                fresh->findParameter (title)->setValue (c.value);
        };

        if (c.onTheMessageThread)
        {
            sendToAll();
            EXPECT_TRUE (HostedPlugin::componentStateOf (fresh->saveState()) == before);
        }
        else
        {
            std::thread host (sendToAll);
            host.join();
        }

        // Four agreeing analyses below a sensitivity of 0.5, note 69 + 12 on channel 5
        // with the fixed velocity 64, as before.
        const auto messages = messagesOf (fresh->render (tone, 44100.0, 512).midi);
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].sample, 2047 + 3 * 512);
        EXPECT_EQ (messages[0].message.getNoteNumber(), 81);
        EXPECT_EQ (messages[0].message.getChannel(), 5);
        EXPECT_EQ (messages[0].message.getVelocity(), 64);

        auto expected = before;

        if (! std::isnan (c.savedAfterwards))
        {
            std::array<float, 6> ends;
            ends.fill (c.savedAfterwards);
            auto atTheEnds = loadWith (ends);
            ASSERT_NE (atTheEnds, nullptr);
            expected = HostedPlugin::componentStateOf (atTheEnds->saveState());
        }

        EXPECT_TRUE (HostedPlugin::componentStateOf (fresh->saveState()) == expected);
    }
}

TEST_F (ParametersTest, TextTypedInTheHostIsReadByThePlugin)
{
    ASSERT_TRUE (plugin->setParameterFromText ("Gate Threshold (dB)", "-50"));
    ASSERT_TRUE (plugin->setParameterFromText ("Fixed Velocity", "yes"));
    ASSERT_TRUE (plugin->setParameterFromText ("MIDI Channel", "7"));

    EXPECT_NEAR (plugin->findParameter ("Gate Threshold (dB)")->getValue(), 0.2f, 1.0e-6f);
    EXPECT_EQ (plugin->findParameter ("Fixed Velocity")->getValue(), 1.0f);
    EXPECT_EQ (plugin->findParameter ("MIDI Channel")->getCurrentValueAsText(), "7");
    EXPECT_FALSE (plugin->setParameterFromText ("No Such Parameter", "1"));
}

}
