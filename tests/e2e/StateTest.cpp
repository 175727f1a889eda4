// The state a host saves with its project and hands back when it loads it.

#include "E2eSupport.h"

namespace
{

using StateTest = PindroE2eTest;

// The processor's own block for a fresh instance: "VC2!", the length of the text as a
// 32-bit little-endian number (301), the XML text on one line and a zero byte.
const char* const freshXml =
    R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)"
    R"(<PARAM id="fixedVelocity" value="0.0"/>)"
    R"(<PARAM id="fixedVelocityValue" value="100.0"/>)"
    R"(<PARAM id="gateThresholdDb" value="-40.0"/>)"
    R"(<PARAM id="midiChannel" value="1.0"/>)"
    R"(<PARAM id="sensitivity" value="0.5"/>)"
    R"(<PARAM id="transpose" value="0.0"/>)"
    R"(</PARAMETERS>)";

juce::MemoryBlock processorBlock (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/*  What JUCE 7's VST3 client appends behind the processor's block in the component
    state, and strips again before a restored block reaches the processor. For the
    plug-in's bypass off, 60 bytes:

        00 00 00 00 00 00 00 00     eight zero bytes
        "JUCEPrivateData" 00        a value tree of that type, in the framework's binary form:
        01 01                         one property,
        "Bypass" 00                   named Bypass,
        01 01 03                      a var of one byte: false (02 for true),
        00                            no children
        1D 00 00 00 00 00 00 00     the tree's length, 29, as 64-bit little-endian
        "JUCEPrivateData"           15 characters, no terminator
*/
juce::MemoryBlock frameworkTrailer (bool bypassed)
{
    const char treeType[] = "JUCEPrivateData";   // 15 characters and the terminator

    juce::MemoryOutputStream tree;
    tree.write (treeType, 16);
    tree.write ("\x01\x01", 2);
    tree.write ("Bypass", 7);
    tree.writeByte (1);
    tree.writeByte (1);
    tree.writeByte (bypassed ? 2 : 3);
    tree.writeByte (0);

    juce::MemoryOutputStream out;
    out.writeInt64 (0);
    out.write (tree.getData(), tree.getDataSize());
    out.writeInt64 ((juce::int64) tree.getDataSize());
    out.write (treeType, 15);
    return out.getMemoryBlock();
}

juce::MemoryBlock concatenate (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    auto joined = a;
    joined.append (b.getData(), b.getSize());
    return joined;
}

/** Dumps differing blocks as hex, so a failure shows where they part. */
void expectSameBytes (const juce::MemoryBlock& actual, const juce::MemoryBlock& expected)
{
    EXPECT_EQ (actual.getSize(), expected.getSize());
    EXPECT_TRUE (actual == expected) << "actual:   " << juce::String::toHexString (actual.getData(), (int) actual.getSize())
                                     << "\nexpected: " << juce::String::toHexString (expected.getData(), (int) expected.getSize());
}

/** A state as JUCE's hosting saves it, with the given bytes as the component's part. */
juce::MemoryBlock hostStateWithComponent (const juce::MemoryBlock& component)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}

TEST_F (StateTest, FreshInstanceSavesTheParameterBlockThenTheFrameworkTrailer)
{
    const auto fresh = processorBlock (freshXml);
    ASSERT_EQ (fresh.getSize(), 310u);
    ASSERT_EQ (frameworkTrailer (false).getSize(), 60u);

    expectSameBytes (HostedPlugin::componentStateOf (plugin->saveState()),
                     concatenate (fresh, frameworkTrailer (false)));
}

TEST_F (StateTest, SixValuesComeBackInANewInstanceAndTakeEffect)
{
    // Normalised values as a host sends them, and the plain values they stand for.
    const struct
    {
        const char* title;
        float normalised;
        const char* text;
    } settings[] = {
        { "Sensitivity", 0.25f, "0.2500000" },
        { "Gate Threshold (dB)", 0.5f, "-35.0000000" },
        { "Transpose (st)", 0.75f, "12" },
        { "MIDI Channel", 4.0f / 15.0f, "5" },
        { "Fixed Velocity", 1.0f, "On" },
        { "Fixed Velocity Value", 0.5f, "64" },
    };

    for (const auto& s : settings)
        plugin->findParameter (s.title)->setValueNotifyingHost (s.normalised);

    const auto saved = plugin->saveState();
    const auto savedComponent = HostedPlugin::componentStateOf (saved);
    const auto processorPart = juce::MemoryBlock (savedComponent.getData(), savedComponent.getSize() - 60);
    EXPECT_TRUE (juce::String::fromUTF8 (static_cast<const char*> (processorPart.getData()) + 8)
                     .contains (R"(<PARAM id="transpose" value="12.0"/>)"));

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->restoreState (saved);

    for (const auto& s : settings)
    {
        SCOPED_TRACE (s.title);
        auto* parameter = restored->findParameter (s.title);
        EXPECT_NEAR (parameter->getValue(), s.normalised, 1.0e-6f);
        EXPECT_EQ (parameter->getCurrentValueAsText(), s.text);
    }

    // The new instance saves the same processor block...
    expectSameBytes (HostedPlugin::componentStateOf (restored->saveState()), savedComponent);

    // ...and plays with the restored values: four agreeing analyses below a sensitivity
    // of 0.5, note 69 + 12 on channel 5 with the fixed velocity 64.
    const auto messages = messagesOf (restored->render (toBuffer (makeSine (440.0, 44100.0, 8192, 0.5f), 2), 44100.0, 512).midi);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].sample, 2047 + 3 * 512);
    EXPECT_EQ (messages[0].message.getNoteNumber(), 81);
    EXPECT_EQ (messages[0].message.getChannel(), 5);
    EXPECT_EQ (messages[0].message.getVelocity(), 64);
}

TEST_F (StateTest, BypassTravelsInTheTrailer)
{
    plugin->getInstance().getBypassParameter()->setValueNotifyingHost (1.0f);

    const auto saved = plugin->saveState();
    const auto component = HostedPlugin::componentStateOf (saved);
    ASSERT_GT (component.getSize(), 60u);
    expectSameBytes (juce::MemoryBlock (static_cast<const char*> (component.getData()) + component.getSize() - 60, 60),
                     frameworkTrailer (true));

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->restoreState (saved);

    EXPECT_EQ (restored->getInstance().getBypassParameter()->getValue(), 1.0f);
    EXPECT_TRUE (restored->render (toBuffer (makeSine (440.0, 44100.0, 8192, 0.5f), 2), 44100.0, 512).midi.isEmpty());
}

TEST_F (StateTest, BlocksOfAnotherKindAreIgnored)
{
    plugin->findParameter ("Transpose (st)")->setValueNotifyingHost (0.75f);
    plugin->findParameter ("MIDI Channel")->setValueNotifyingHost (1.0f);
    const auto before = HostedPlugin::componentStateOf (plugin->saveState());

    auto otherMagic = processorBlock (freshXml);
    static_cast<char*> (otherMagic.getData())[3] = '?';

    juce::MemoryBlock garbage;

    for (int i = 0; i < 100; ++i)
        garbage.append ("\xA5\x5A", 2);

    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        { "another magic", otherMagic },
        { "another root element", processorBlock (R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="transpose" value="0.0"/></STATE>)") },
        { "an element never closed", processorBlock (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="transpose" value="0.0"/>)") },
        { "random bytes", garbage },
        { "eight bytes", juce::MemoryBlock ("VC2!\x01\x00\x00\x00", 8) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto withTrailer : { false, true })
        {
            plugin->restoreState (hostStateWithComponent (withTrailer ? concatenate (c.block, frameworkTrailer (false)) : c.block));
            expectSameBytes (HostedPlugin::componentStateOf (plugin->saveState()), before);
            EXPECT_EQ (plugin->findParameter ("Transpose (st)")->getCurrentValueAsText(), "12");
            EXPECT_EQ (plugin->findParameter ("MIDI Channel")->getCurrentValueAsText(), "16");
        }
    }
}

}
