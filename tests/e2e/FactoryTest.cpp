// The module and its factory, read straight from the bundle's library with the VST3
// SDK's interfaces, as a host scans a plug-in.

#include "E2eSupport.h"
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace
{

using Cid = std::array<std::uint8_t, 16>;

// The component's and the controller's ids are {0xABCDEF01, word, "Gorl", "Pdr1"}. The
// SDK lays the two words out in COM order on Windows (the component's id then begins
// 01 EF CD AB 82 91 EB FA) and most significant byte first everywhere else; the two
// four-character codes read the same on every platform.
#if COM_COMPATIBLE
const Cid componentId  { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 'G', 'o', 'r', 'l', 'P', 'd', 'r', '1' };
const Cid controllerId { 0x01, 0xEF, 0xCD, 0xAB, 0xCD, 0xAB, 0x34, 0x12, 'G', 'o', 'r', 'l', 'P', 'd', 'r', '1' };
#else
const Cid componentId  { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'G', 'o', 'r', 'l', 'P', 'd', 'r', '1' };
const Cid controllerId { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'G', 'o', 'r', 'l', 'P', 'd', 'r', '1' };
#endif

class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        factory = Vst3Module::readFactory (pindroBundle(), error);
        ASSERT_TRUE (factory.has_value()) << error;
    }

    std::optional<Vst3FactoryInfo> factory;
};

TEST_F (FactoryTest, ModuleExportsTheLinuxEntryPoints)
{
    // GetPluginFactory was found, or readFactory would have failed.
    EXPECT_TRUE (factory->exportsModuleEntry);
    EXPECT_TRUE (factory->exportsModuleExit);
}

TEST_F (FactoryTest, FactoryInfoNamesTheVendorWithUnicodeStrings)
{
    EXPECT_EQ (factory->vendor, "Gorlen");
    EXPECT_EQ (factory->url, "");
    EXPECT_EQ (factory->email, "");
    EXPECT_EQ (factory->flags, Steinberg::PFactoryInfo::kUnicode);
}

TEST_F (FactoryTest, TwoClassesComponentThenController)
{
    ASSERT_EQ (factory->classes.size(), 2u);

    const auto& component = factory->classes[0];
    const auto& controller = factory->classes[1];

    EXPECT_EQ (component.category, "Audio Module Class");
    EXPECT_EQ (controller.category, "Component Controller Class");
    EXPECT_EQ (Vst3Module::toHex (component.cid), Vst3Module::toHex (componentId));
    EXPECT_EQ (Vst3Module::toHex (controller.cid), Vst3Module::toHex (controllerId));

    for (const auto& cls : factory->classes)
    {
        SCOPED_TRACE (cls.category);
        EXPECT_EQ (cls.name, "Pindro (Beta)");
        EXPECT_EQ (cls.cardinality, Steinberg::PClassInfo::kManyInstances);

        ASSERT_TRUE (cls.hasInfo2);
        EXPECT_EQ (cls.classFlags, 0u);
        EXPECT_EQ (cls.subCategories, "Fx|Analyzer|Tools");
        EXPECT_EQ (cls.vendor, "Gorlen");
        EXPECT_EQ (cls.version, "0.1.0");
        // The SDK version is the framework's: JUCE 7.0.5 bundles VST3 SDK 3.7.2, JUCE 8 3.8.0.
       #if JUCE_MAJOR_VERSION >= 8
        EXPECT_EQ (cls.sdkVersion, "VST 3.8.0");
       #else
        EXPECT_EQ (cls.sdkVersion, "VST 3.7.2");
       #endif

        ASSERT_TRUE (cls.hasUnicodeInfo);
        EXPECT_EQ (cls.unicodeName, "Pindro (Beta)");
    }
}

TEST_F (FactoryTest, ComponentAnswersTheFrameworksPrivateProcessorInterface)
{
    juce::String error;
    auto plugin = HostedPlugin::load (pindroBundle(), error);
    ASSERT_NE (plugin, nullptr) << error;

    auto* component = plugin->getComponent();
    ASSERT_NE (component, nullptr);

    // {0x0101ABAB, 0xABCDEF01, "Gorl", "Pdr1"}: how JUCE's VST3 client finds its own
    // processor behind a component it created.
    const Steinberg::TUID privateId = INLINE_UID (0x0101ABAB, 0xABCDEF01, 0x476F726C, 0x50647231);
    const Steinberg::TUID unknownId = INLINE_UID (0x0101ABAB, 0xABCDEF02, 0x476F726C, 0x50647231);

    Steinberg::FUnknown* answer = nullptr;
    ASSERT_EQ (component->queryInterface (privateId, reinterpret_cast<void**> (&answer)), Steinberg::kResultOk);
    ASSERT_NE (answer, nullptr);
    answer->release();

    answer = nullptr;
    EXPECT_NE (component->queryInterface (unknownId, reinterpret_cast<void**> (&answer)), Steinberg::kResultOk);
    EXPECT_EQ (answer, nullptr);
}

TEST_F (FactoryTest, HostSeesAnEffectWithItsIdentity)
{
    juce::String error;
    auto plugin = HostedPlugin::load (pindroBundle(), error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto& description = plugin->getDescription();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Pindro (Beta)");
    EXPECT_EQ (description.manufacturerName, "Gorlen");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.category, "Fx|Analyzer|Tools");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_EQ (plugin->getInstance().getName(), "Pindro (Beta)");
}

}
