// The module and its factory, read straight from the bundle's library with the VST3
// SDK's interfaces, as a host scans a plug-in.

#include "E2eSupport.h"
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vsttypes.h>

#if PINDRO_VST3_MANIFEST
 #include <public.sdk/source/vst/moduleinfo/moduleinfoparser.h>
#endif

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
        // The SDK version is that of the SDK inside the JUCE the plug-in was built
        // with ("VST 3.7.2" in JUCE 7.0.5, "VST 3.8.0" in JUCE 8.0.12).
        EXPECT_STREQ (cls.sdkVersion.toRawUTF8(), kVstVersionString);

        ASSERT_TRUE (cls.hasUnicodeInfo);
        EXPECT_EQ (cls.unicodeName, "Pindro (Beta)");
    }
}

TEST (Vst3StringTest, Utf16FieldsKeepSurrogatePairsAndStopAtTheFieldsEnd)
{
    // "Pindro " and a G clef, U+1D11E, which UTF-16 writes as a surrogate pair.
    Steinberg::Vst::String128 field {};
    const std::u16string text = u"Pindro \U0001D11E";
    std::copy (text.begin(), text.end(), field);
    EXPECT_EQ (Vst3Module::fromUtf16 (field), juce::String (juce::CharPointer_UTF8 ("Pindro \xf0\x9d\x84\x9e")));

    // A field filled to its end without a terminating zero ends there; a high surrogate
    // whose partner the end cut off is left out.
    std::fill (std::begin (field), std::end (field), u'a');
    EXPECT_EQ (Vst3Module::fromUtf16 (field), juce::String::repeatedString ("a", 128));
    field[127] = 0xd834;
    EXPECT_EQ (Vst3Module::fromUtf16 (field), juce::String::repeatedString ("a", 127));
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

/** The built bundle copied into a temporary folder, without its manifest. */
struct BundleWithoutManifest
{
    BundleWithoutManifest()
    {
        folder.createDirectory();
        EXPECT_TRUE (pindroBundle().copyDirectoryTo (bundle));
        bundle.getChildFile ("Contents/Resources/moduleinfo.json").deleteFile();
    }

    ~BundleWithoutManifest()  { folder.deleteRecursively(); }

    const juce::File folder = juce::File::createTempFile ("pindro-bundle");
    const juce::File bundle = folder.getChildFile (pindroBundle().getFileName());
};

void expectIdentity (const juce::PluginDescription& description)
{
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Pindro (Beta)");
    EXPECT_EQ (description.manufacturerName, "Gorlen");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.category, "Fx|Analyzer|Tools");
    EXPECT_FALSE (description.isInstrument);
}

// A host that finds a manifest in the bundle (JUCE 8's hosting does) builds the plug-in's
// description from it without loading the module. The manifest says nothing about
// buses, so such a description counts no channels; the instance has its stereo buses.
TEST_F (FactoryTest, HostSeesAnEffectWithItsIdentity)
{
    juce::String error;
    auto plugin = HostedPlugin::load (pindroBundle(), error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto& description = plugin->getDescription();
    expectIdentity (description);

   #if PINDRO_VST3_MANIFEST && JUCE_MAJOR_VERSION >= 8
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 0);
   #else
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
   #endif

    EXPECT_EQ (plugin->getInstance().getName(), "Pindro (Beta)");
    EXPECT_EQ (plugin->getInstance().getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getInstance().getTotalNumOutputChannels(), 2);
}

// Without a manifest every host loads the module to describe it, and the description
// holds the instance's channel counts too.
TEST_F (FactoryTest, WithoutAManifestTheDescriptionComesFromTheModule)
{
    BundleWithoutManifest copy;
    ASSERT_TRUE (Vst3Module::findLibrary (copy.bundle).existsAsFile());

    juce::String error;
    auto plugin = HostedPlugin::load (copy.bundle, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto& description = plugin->getDescription();
    expectIdentity (description);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

// The manifest (Contents/Resources/moduleinfo.json) that JUCE writes where it writes one,
// read with the VST3 SDK's own parser as hosts read it: it must say what the factory says.
TEST_F (FactoryTest, ManifestDescribesTheModuleBesideIt)
{
    const auto manifest = pindroBundle().getChildFile ("Contents/Resources/moduleinfo.json");

   #if PINDRO_VST3_MANIFEST
    ASSERT_TRUE (manifest.existsAsFile());
    const auto text = manifest.loadFileAsString().toStdString();
    const auto info = Steinberg::ModuleInfoLib::parseJson (text, nullptr);
    ASSERT_TRUE (info.has_value()) << text;

    EXPECT_EQ (info->name, "Pindro (Beta)");
    EXPECT_EQ (info->version, "0.1.0");
    EXPECT_EQ (info->factoryInfo.vendor, "Gorlen");
    EXPECT_EQ (info->factoryInfo.url, "");
    EXPECT_EQ (info->factoryInfo.email, "");
    EXPECT_EQ (info->factoryInfo.flags, (int32_t) Steinberg::PFactoryInfo::kUnicode);

    // Class ids in the SDK's text form: the two words, then the two codes, as written.
    const std::pair<std::string, std::string> classes[] = {
        { "ABCDEF019182FAEB476F726C50647231", "Audio Module Class" },
        { "ABCDEF011234ABCD476F726C50647231", "Component Controller Class" },
    };

    ASSERT_EQ (info->classes.size(), std::size (classes));

    for (size_t i = 0; i < info->classes.size(); ++i)
    {
        const auto& cls = info->classes[i];
        SCOPED_TRACE (cls.category);

        EXPECT_EQ (cls.cid, classes[i].first);
        EXPECT_EQ (cls.category, classes[i].second);
        EXPECT_EQ (cls.name, "Pindro (Beta)");
        EXPECT_EQ (cls.vendor, "Gorlen");
        EXPECT_EQ (cls.version, "0.1.0");
        EXPECT_EQ (cls.sdkVersion, kVstVersionString);
        EXPECT_EQ (cls.subCategories, (std::vector<std::string> { "Fx", "Analyzer", "Tools" }));
        EXPECT_EQ (cls.flags, 0u);
        EXPECT_EQ (cls.cardinality, Steinberg::PClassInfo::kManyInstances);
    }
   #else
    EXPECT_FALSE (manifest.exists()) << "this JUCE writes no manifest";
   #endif
}

}
