// The plug-in's VST3 component and edit controller, made straight from the module's
// factory with the SDK's interfaces and connected the way a host connects them, with a
// component handler and output parameter changes that record what the plug-in hands
// the host.

#include "E2eSupport.h"
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>

namespace
{

using namespace Steinberg;

// The SDK's interfaces are COM-style: released through release(), never deleted through
// a base pointer, and so without virtual destructors.
#if defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

/** An interface implemented by an object that the test owns: no reference counting. */
template <typename Interface>
struct Unowned : public Interface
{
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        if (FUnknownPrivate::iidEqual (queried, Interface::iid) || FUnknownPrivate::iidEqual (queried, FUnknown::iid))
        {
            *object = this;
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }
};

/** Records every value the edit controller hands the host through the handler. */
struct RecordingComponentHandler final : public Unowned<Vst::IComponentHandler>
{
    tresult PLUGIN_API beginEdit (Vst::ParamID) override  { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override    { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override  { return kResultOk; }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        edits.push_back ({ id, value });
        return kResultOk;
    }

    std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> recorded()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return edits;
    }

    std::mutex mutex;
    std::vector<std::pair<Vst::ParamID, Vst::ParamValue>> edits;
};

struct ValueQueue final : public Unowned<Vst::IParamValueQueue>
{
    explicit ValueQueue (Vst::ParamID idToUse) : id (idToUse) {}

    Vst::ParamID PLUGIN_API getParameterId() override  { return id; }
    int32 PLUGIN_API getPointCount() override          { return (int32) points.size(); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;

        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.push_back ({ sampleOffset, value });
        return kResultOk;
    }

    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

/** A block's parameter changes: what the host sends, or what the plug-in sends back. */
struct ParameterChanges final : public Unowned<Vst::IParameterChanges>
{
    int32 PLUGIN_API getParameterCount() override  { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i].id == id)
            {
                index = (int32) i;
                return &queues[i];
            }
        }

        index = getParameterCount();
        return &queues.emplace_back (id);
    }

    /** The last value of each parameter. */
    std::map<Vst::ParamID, Vst::ParamValue> lastValues() const
    {
        std::map<Vst::ParamID, Vst::ParamValue> values;

        for (const auto& queue : queues)
            if (! queue.points.empty())
                values[queue.id] = queue.points.back().second;

        return values;
    }

    std::deque<ValueQueue> queues;   // a deque keeps the queues where they are as it grows
};

#if defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif

template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    Interface* result = nullptr;

    if (object == nullptr || object->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) != kResultOk)
        return nullptr;

    return result;
}

class EditControllerTest : public ::testing::Test
{
protected:
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        ASSERT_TRUE (library.open (Vst3Module::findLibrary (pindroBundle()).getFullPathName()));

        using EntryFunction = bool (*) (void*);
        using GetFactoryFunction = IPluginFactory* (*)();
        auto moduleEntry = reinterpret_cast<EntryFunction> (library.getFunction ("ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactoryFunction> (library.getFunction ("GetPluginFactory"));
        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_NE (getFactory, nullptr);
        ASSERT_TRUE (moduleEntry (library.getNativeHandle()));
        entered = true;

        factory = getFactory();
        ASSERT_NE (factory, nullptr);

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);

            const juce::String category (info.category);
            void* created = nullptr;

            if (category == kVstAudioEffectClass)
            {
                ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, &created), kResultOk);
                component = static_cast<Vst::IComponent*> (created);
            }
            else if (category == kVstComponentControllerClass)
            {
                ASSERT_EQ (factory->createInstance (info.cid, Vst::IEditController::iid, &created), kResultOk);
                controller = static_cast<Vst::IEditController*> (created);
            }
        }

        ASSERT_NE (component, nullptr);
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (component->initialize (&hostApplication), kResultOk);
        ASSERT_EQ (controller->initialize (&hostApplication), kResultOk);

        componentConnection = queryFrom<Vst::IConnectionPoint> (component);
        controllerConnection = queryFrom<Vst::IConnectionPoint> (controller);
        ASSERT_NE (componentConnection, nullptr);
        ASSERT_NE (controllerConnection, nullptr);
        ASSERT_EQ (componentConnection->connect (controllerConnection), kResultOk);
        ASSERT_EQ (controllerConnection->connect (componentConnection), kResultOk);

        // The controller starts from the component's state, as a host hands it over (the
        // framework's controller takes the values from the processor it is connected to,
        // and answers kNotImplemented).
        MemoryStream state;
        ASSERT_EQ (component->getState (&state), kResultOk);
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&state);

        ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
            ids[Vst3Module::fromUtf16 (info.title)] = info.id;
        }

        for (const auto* title : titles)
            ASSERT_EQ (ids.count (title), 1u) << title;

        processor = queryFrom<Vst::IAudioProcessor> (component);
        ASSERT_NE (processor, nullptr);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 44100.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
        processing = true;
    }

    void TearDown() override
    {
        if (processing)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        if (processor != nullptr)
            processor->release();

        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }

        if (componentConnection != nullptr) componentConnection->release();
        if (controllerConnection != nullptr) controllerConnection->release();

        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }

        if (factory != nullptr)
            factory->release();

        if (entered)
        {
            if (auto moduleExit = reinterpret_cast<bool (*)()> (library.getFunction ("ModuleExit")))
                moduleExit();
        }
    }

    /** One block of silence through the processor, with the given parameter changes;
        returns the changes the plug-in sends back. */
    ParameterChanges processBlock (ParameterChanges& changes)
    {
        std::array<std::vector<float>, 4> channels;

        for (auto& channel : channels)
            channel.assign (blockSize, 0.0f);

        std::array<float*, 2> inputChannels { channels[0].data(), channels[1].data() };
        std::array<float*, 2> outputChannels { channels[2].data(), channels[3].data() };
        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = 2;
        input.channelBuffers32 = inputChannels.data();
        output.numChannels = 2;
        output.channelBuffers32 = outputChannels.data();

        ParameterChanges sentBack;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &sentBack;
        EXPECT_EQ (processor->process (data), kResultOk);
        return sentBack;
    }

    ParameterChanges processBlock()
    {
        ParameterChanges none;
        return processBlock (none);
    }

    /** The processor's own block in the component's state. */
    juce::MemoryBlock componentState()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return { stream.getData(), (size_t) stream.getSize() };
    }

    /** Everything the plug-in handed the host so far, through the handler or in a
        block's output parameter changes, that is not finite. */
    std::vector<double> nonFiniteValuesSent (const std::vector<ParameterChanges>& sentBack)
    {
        std::vector<double> values;

        for (const auto& edit : handler.recorded())
            if (! std::isfinite (edit.second))
                values.push_back (edit.second);

        for (const auto& changes : sentBack)
            for (const auto& queue : changes.queues)
                for (const auto& point : queue.points)
                    if (! std::isfinite (point.second))
                        values.push_back (point.second);

        return values;
    }

    const std::array<const char*, 6> titles { "Sensitivity", "Gate Threshold (dB)", "Transpose (st)",
                                              "MIDI Channel", "Fixed Velocity", "Fixed Velocity Value" };

    juce::DynamicLibrary library;
    bool entered = false;
    bool processing = false;
    IPluginFactory* factory = nullptr;
    Vst::HostApplication hostApplication;   // not reference counted: the host owns it
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
    RecordingComponentHandler handler;
    std::map<juce::String, Vst::ParamID> ids;
};

// A host may hand the edit controller or a block's parameter changes a NaN or an
// infinity (the framework's client limits infinities to 0 and 1, but lets NaN through).
// The plug-in keeps its values, and hands the host no value that is not finite, neither
// through the component handler nor in a block's output parameter changes.
TEST_F (EditControllerTest, NonFiniteValuesFromTheHostComeBackToItAsNothingButFiniteValues)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    std::vector<ParameterChanges> sentBack;

    for (const auto* title : titles)
        ASSERT_EQ (controller->setParamNormalized (ids[title], 0.25), kResultOk) << title;

    sentBack.push_back (processBlock());
    const auto before = componentState();

    // The value to the edit controller, then in a block's parameter changes.
    const auto sendToAll = [&] (double value)
    {
        for (const auto* title : titles)
            controller->setParamNormalized (ids[title], value);

        ParameterChanges changes;

        for (const auto* title : titles)
        {
            int32 index = 0, point = 0;
            changes.addParameterData (ids[title], index)->addPoint (0, value, point);
        }

        sentBack.push_back (processBlock (changes));
        sentBack.push_back (processBlock());
    };

    sendToAll (nan);
    EXPECT_TRUE (componentState() == before) << "a NaN changed a parameter";

    sendToAll (infinity);
    sendToAll (-infinity);

    EXPECT_EQ (nonFiniteValuesSent (sentBack), std::vector<double>());
}

// The host reads text typed into its own parameter field through the edit controller.
// "nan", which the framework's float parameters read as NaN, reads as the value the
// parameter holds, so a host that sets what it read sets a finite value.
TEST_F (EditControllerTest, TextThatIsNoNumberReadsAsAFiniteValue)
{
    ASSERT_EQ (controller->setParamNormalized (ids["Sensitivity"], 0.25), kResultOk);
    ASSERT_EQ (controller->setParamNormalized (ids["Gate Threshold (dB)"], 0.75), kResultOk);

    for (const auto* title : titles)
    {
        for (const char16_t* text : { u"nan", u"NaN", u"-nan" })
        {
            SCOPED_TRACE (testing::Message() << title << ": " << juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text))));
            Vst::String128 field {};
            std::copy (text, text + std::char_traits<char16_t>::length (text), field);

            Vst::ParamValue value = -1.0;
            ASSERT_EQ (controller->getParamValueByString (ids[title], field, value), kResultOk);
            EXPECT_TRUE (std::isfinite (value)) << value;
        }
    }

    Vst::String128 nanText { 'n', 'a', 'n' };
    Vst::ParamValue value = -1.0;
    ASSERT_EQ (controller->getParamValueByString (ids["Sensitivity"], nanText, value), kResultOk);
    EXPECT_FLOAT_EQ ((float) value, 0.25f);
    ASSERT_EQ (controller->getParamValueByString (ids["Gate Threshold (dB)"], nanText, value), kResultOk);
    EXPECT_FLOAT_EQ ((float) value, 0.75f);

    Vst::String128 number { '-', '5', '0' };
    ASSERT_EQ (controller->getParamValueByString (ids["Gate Threshold (dB)"], number, value), kResultOk);
    EXPECT_NEAR (value, 0.2, 1e-6);
}

// A host restores a project's state into the component, then hands the same state to
// the edit controller, which takes each value from the processor and keeps it for the
// host to read (getParamNormalized); the framework's component hides the restore from
// the controller's listening meanwhile. Value texts that read as no number, or as an
// infinity, reach the host as finite values.
TEST_F (EditControllerTest, RestoredValuesReachTheHostAsFiniteValues)
{
    const juce::String xml = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)"
                             R"(<PARAM id="fixedVelocity" value="1.0"/>)"
                             R"(<PARAM id="fixedVelocityValue" value="-inf"/>)"
                             R"(<PARAM id="gateThresholdDb" value="1e999"/>)"
                             R"(<PARAM id="midiChannel" value="5"/>)"
                             R"(<PARAM id="sensitivity" value="nan"/>)"
                             R"(<PARAM id="transpose" value="-7"/>)"
                             R"(</PARAMETERS>)";

    juce::MemoryOutputStream block;
    block.write ("VC2!", 4);
    block.writeInt ((int) xml.getNumBytesAsUTF8());
    block.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    block.writeByte (0);

    MemoryStream stream (const_cast<void*> (block.getData()), (TSize) block.getDataSize());
    ASSERT_EQ (component->setState (&stream), kResultOk);
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    controller->setComponentState (&stream);

    std::vector<ParameterChanges> sentBack { processBlock() };

    // Texts that do not start with a number read as 0; an infinity is limited to the
    // range's end.
    const std::map<juce::String, double> expected {
        { "Fixed Velocity", 1.0 }, { "Fixed Velocity Value", 0.0 }, { "Gate Threshold (dB)", 1.0 },
        { "MIDI Channel", 4.0 / 15.0 }, { "Sensitivity", 0.0 }, { "Transpose (st)", 17.0 / 48.0 },
    };

    for (const auto& [title, value] : expected)
        EXPECT_NEAR (controller->getParamNormalized (ids[title]), value, 1e-6) << title;

    EXPECT_EQ (nonFiniteValuesSent (sentBack), std::vector<double>());
}

}
