/*
 * Tests how the processor saves and restores its state as the binary XML block that the test
 * utilities build and parse. It covers the exact default bytes, round trips that change nothing
 * and notify no listener, and how each value is written and read back. It also covers which
 * damaged or hostile blocks are ignored. Each test sets values with setPlainValue, restores with
 * restoreState and checks through stateOf, stateText and allRawValues. A refused block must leave
 * both the saved bytes and every raw value exactly as before. An accepted block is judged by the
 * values it sets and the text the next save writes. The size limits come from StateBlockGuard's
 * constants, so the tests follow them.
 */
#include "ProcessorTestUtils.h"
#include "StateBlockGuard.h"

#include <cstring>
#include <string>

namespace
{
    using State = ProcessorFixture;

    // The six children that a fresh processor writes, in alphabetical order of id as the default
    // save has them. Valid blocks use them as their body.
    const std::string defaultChildren =
        "<PARAM id=\"fixedVelocity\" value=\"0.0\"/>"
        "<PARAM id=\"fixedVelocityValue\" value=\"100.0\"/>"
        "<PARAM id=\"gateThresholdDb\" value=\"-40.0\"/>"
        "<PARAM id=\"midiChannel\" value=\"1.0\"/>"
        "<PARAM id=\"sensitivity\" value=\"0.5\"/>"
        "<PARAM id=\"transpose\" value=\"0.0\"/>";

    // Prefixes the declaration, trailing space included, as the saved text has it. Adding the
    // const char* to a std::string gives a std::string.
    std::string documentWith (const std::string& root)
    {
        return xmlDeclaration + root;
    }

    std::string parametersWith (const std::string& children)
    {
        return documentWith ("<PARAMETERS>" + children + "</PARAMETERS>");
    }

    // Concatenates s the given number of times; zero or a negative count gives an empty string.
    std::string repeat (const std::string& s, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += s;

        return result;
    }

    // The order here is not the save order. It follows the literal vectors compared below, where
    // the defaults are { 0.5, -40, 0, 1, 0, 100 }.
    std::vector<float> allRawValues (PindroAudioProcessor& processor)
    {
        std::vector<float> values;

        for (const char* id : { ParamIDs::sensitivity, ParamIDs::gateThresholdDb, ParamIDs::transpose,
                                ParamIDs::midiChannel, ParamIDs::fixedVelocity, ParamIDs::fixedVelocityValue })
            values.push_back (rawValue (processor, id));

        return values;
    }

    // Moves every parameter off its default, so a restore that resets or skips any of them shows
    // in the comparisons.
    void setNonDefaultValues (PindroAudioProcessor& processor)
    {
        setPlainValue (processor, ParamIDs::sensitivity, 0.75f);
        setPlainValue (processor, ParamIDs::gateThresholdDb, -20.0f);
        setPlainValue (processor, ParamIDs::transpose, 7.0f);
        setPlainValue (processor, ParamIDs::midiChannel, 3.0f);
        setPlainValue (processor, ParamIDs::fixedVelocity, 1.0f);
        setPlainValue (processor, ParamIDs::fixedVelocityValue, 20.0f);
    }

    // Counts every parameterChanged callback for whatever id it was registered on. It is used to
    // show that restoring identical values fires none.
    struct CountingListener final : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override { ++changes; }
        int changes = 0;
    };
}

TEST_F (State, FreshInstanceSavesTheDefaultBlockByteForByte)
{
    const std::vector<std::uint8_t> header { 0x56, 0x43, 0x32, 0x21,   // "VC2!"
                                             0x2D, 0x01, 0x00, 0x00 }; // 301 bytes of text
    // The same text that xmlDeclaration plus parametersWith (defaultChildren) would give, spelt
    // out so that a change to those helpers cannot hide a change in the saved bytes.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
        "<PARAMETERS>"
        "<PARAM id=\"fixedVelocity\" value=\"0.0\"/>"
        "<PARAM id=\"fixedVelocityValue\" value=\"100.0\"/>"
        "<PARAM id=\"gateThresholdDb\" value=\"-40.0\"/>"
        "<PARAM id=\"midiChannel\" value=\"1.0\"/>"
        "<PARAM id=\"sensitivity\" value=\"0.5\"/>"
        "<PARAM id=\"transpose\" value=\"0.0\"/>"
        "</PARAMETERS>";

    std::vector<std::uint8_t> expected (header);
    expected.insert (expected.end(), text.begin(), text.end());
    expected.push_back (0x00);
    // 8 header bytes + 301 text bytes + 1 terminating zero = 310.
    ASSERT_EQ (expected.size(), 310u);

    EXPECT_EQ (stateOf (processor), expected);

    // The destination is replaced, not appended to.
    juce::MemoryBlock destination (1000, true);
    // The destination starts as 1000 zero bytes. A save that appended, or kept the old size, would
    // show here as a size other than 310.
    processor.getStateInformation (destination);
    ASSERT_EQ (destination.getSize(), 310u);
    EXPECT_EQ (std::memcmp (destination.getData(), expected.data(), 310), 0);
}

TEST_F (State, SaveAfterRestoreGivesTheSameBytesAndNotifiesNobody)
{
    setNonDefaultValues (processor);
    const auto saved = stateOf (processor);

    // A second processor with only its defaults, so the restore is shown working on a separate
    // fresh instance.
    PindroAudioProcessor other;
    restoreState (other, saved);
    EXPECT_EQ (allRawValues (other), allRawValues (processor));
    // Saving right after restoring must reproduce the identical bytes, not merely equal values.
    EXPECT_EQ (stateOf (other), saved);

    CountingListener listener;

    // Listeners are registered by parameter id, so each parameter is cast to RangedAudioParameter
    // to obtain its id.
    for (auto* p : other.getParameters())
        other.apvts.addParameterListener (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID(), &listener);

    // A second restore of the same bytes. Since no value differs, no listener may be called and
    // the saved bytes stay as they were.
    restoreState (other, saved);
    EXPECT_EQ (listener.changes, 0);
    EXPECT_EQ (stateOf (other), saved);

    // Removed so the tree keeps no pointer to listener, which is a later local and is destroyed
    // before other.
    for (auto* p : other.getParameters())
        other.apvts.removeParameterListener (dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID(), &listener);
}

TEST_F (State, ValuesAreWrittenAsTheFloatTheParameterHolds)
{
    setPlainValue (processor, ParamIDs::sensitivity, 0.3f);
    setPlainValue (processor, ParamIDs::gateThresholdDb, -45.3f);
    setPlainValue (processor, ParamIDs::transpose, -12.0f);
    setPlainValue (processor, ParamIDs::fixedVelocity, 1.0f);
    // The raw floats must equal 0.3f and -45.3f exactly before the text is examined.
    ASSERT_EQ (rawValue (processor, ParamIDs::sensitivity), 0.3f);
    ASSERT_EQ (rawValue (processor, ParamIDs::gateThresholdDb), -45.3f);

    const auto text = stateText (stateOf (processor));
    // The text holds the float widened to double, not the decimal that was typed. 0.3f prints as
    // 0.300000011920929 and -45.3f as -45.29999923706055, while whole values such as -12 get ".0".
    EXPECT_NE (text.find ("<PARAM id=\"sensitivity\" value=\"0.300000011920929\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<PARAM id=\"gateThresholdDb\" value=\"-45.29999923706055\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<PARAM id=\"transpose\" value=\"-12.0\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<PARAM id=\"fixedVelocity\" value=\"1.0\"/>"), std::string::npos) << text;

    setPlainValue (processor, ParamIDs::sensitivity, 0.0f);
    // Zero is written as "0.0", in the same form as other whole values.
    EXPECT_NE (stateText (stateOf (processor)).find ("<PARAM id=\"sensitivity\" value=\"0.0\"/>"), std::string::npos);
}

TEST_F (State, BlocksItCannotUseChangeNothing)
{
    setNonDefaultValues (processor);
    const auto before = stateOf (processor);
    const auto values = allRawValues (processor);

    // A valid block with the default children; each case below is a broken variant of it or of its
    // text.
    const auto valid = makeStateBlock (parametersWith (defaultChildren));
    const auto text = parametersWith (defaultChildren);

    struct Case { std::string name; std::vector<std::uint8_t> block; };
    // A header alone, length words of 0, 0xffffffff and 0x80000000, a zero byte that empties the
    // text as a C string, an unclosed root, and a length that stops at the closing tag. A
    // different root name and text with no element at all are also included.
    std::vector<Case> cases {
        { "8 bytes", { valid.begin(), valid.begin() + 8 } },
        { "length 0", makeStateBlock (text, 0) },
        { "length -1", makeStateBlock (text, 0xffffffff) },
        { "length -2^31", makeStateBlock (text, 0x80000000) },
        { "zero as first text byte", makeStateBlock (std::string (1, '\0') + text) },
        { "root never closed", makeStateBlock (documentWith ("<PARAMETERS>" + defaultChildren)) },
        { "text ends inside the root", makeStateBlock (text, (std::int64_t) text.find ("</PARAMETERS>")) },
        { "another root", makeStateBlock (documentWith ("<STATE>" + defaultChildren + "</STATE>")) },
        { "no element", makeStateBlock ("just words") },
    };

    // Each of the four magic bytes is altered in turn by one bit, so any single wrong magic byte
    // must be enough to refuse the block.
    for (int i = 0; i < 4; ++i)
    {
        auto block = valid;
        block[(size_t) i] ^= 0x20;
        cases.push_back ({ "magic byte " + std::to_string (i), block });
    }

    for (const auto& c : cases)
    {
        restoreState (processor, c.block);
        // Both the saved bytes and the raw values are compared, so neither a partial restore nor a
        // change to the stored tree can pass.
        EXPECT_EQ (stateOf (processor), before) << c.name;
        EXPECT_EQ (allRawValues (processor), values) << c.name;
    }

    // Null data with a plausible size, and real data with a negative size; both must be ignored.
    processor.setStateInformation (nullptr, 310);
    processor.setStateInformation (valid.data(), -5);
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (State, LengthWordLargerThanTheDataIsHarmless)
{
    const auto text = parametersWith ("<PARAM id=\"transpose\" value=\"5\"/>");
    // A length word 100000 bytes past the data still lets the text be read, and transpose becomes
    // 5. A shorter length word, as in "text ends inside the root", is honoured and refused.
    restoreState (processor, makeStateBlock (text, (std::int64_t) text.size() + 100000));
    EXPECT_EQ (rawValue (processor, ParamIDs::transpose), 5.0f);
}

TEST_F (State, RootNameIsComparedWithoutRegardToCase)
{
    // A lowercase root is accepted. The midiChannel child then sets 4.
    restoreState (processor, makeStateBlock (documentWith ("<parameters><PARAM id=\"midiChannel\" value=\"4\"/></parameters>")));
    EXPECT_EQ (rawValue (processor, ParamIDs::midiChannel), 4.0f);

    const auto text = stateText (stateOf (processor));
    // rfind (…, 0) == 0 is a starts-with check. The next save keeps the root spelt as it was
    // restored.
    EXPECT_EQ (text.rfind (std::string (xmlDeclaration) + "<parameters>", 0), 0u) << text;

    // Mixed case is accepted as well.
    restoreState (processor, makeStateBlock (documentWith ("<Parameters><PARAM id=\"midiChannel\" value=\"6\"/></Parameters>")));
    EXPECT_EQ (rawValue (processor, ParamIDs::midiChannel), 6.0f);
}

TEST_F (State, MissingParametersReturnToTheirDefaultsAndGetAChildAtTheEnd)
{
    setNonDefaultValues (processor);
    // An empty root resets all six values, including the non-default ones set just before, and the
    // next save writes the six default children.
    restoreState (processor, makeStateBlock (documentWith ("<PARAMETERS/>")));
    EXPECT_EQ (allRawValues (processor), (std::vector<float> { 0.5f, -40.0f, 0.0f, 1.0f, 0.0f, 100.0f }));
    EXPECT_EQ (stateText (stateOf (processor)), parametersWith (defaultChildren));

    // Without "transpose": set to 0, its child appended after the block's own, with
    // a value because the restore changed it.
    setPlainValue (processor, ParamIDs::transpose, 7.0f);
    // The children in a non-alphabetical order, and transpose left out.
    const std::string withoutTranspose = "<PARAM id=\"sensitivity\" value=\"0.5\"/>"
                                         "<PARAM id=\"fixedVelocity\" value=\"0.0\"/>"
                                         "<PARAM id=\"gateThresholdDb\" value=\"-40.0\"/>"
                                         "<PARAM id=\"midiChannel\" value=\"1.0\"/>"
                                         "<PARAM id=\"fixedVelocityValue\" value=\"100.0\"/>";
    restoreState (processor, makeStateBlock (parametersWith (withoutTranspose)));
    EXPECT_EQ (rawValue (processor, ParamIDs::transpose), 0.0f);
    // The block's own child order is kept, and the transpose child is appended at the end with its
    // new value 0.0.
    EXPECT_EQ (stateText (stateOf (processor)),
               parametersWith (withoutTranspose + "<PARAM id=\"transpose\" value=\"0.0\"/>"));

    // Already at its default with nothing pending, it keeps a child with "id" alone,
    // and that child restores the default again.
    restoreState (processor, makeStateBlock (parametersWith (withoutTranspose)));
    // Transpose is already 0 before this restore, so the saved child carries only its id.
    const auto saved = stateOf (processor);
    EXPECT_EQ (stateText (saved), parametersWith (withoutTranspose + "<PARAM id=\"transpose\"/>"));

    setPlainValue (processor, ParamIDs::transpose, -3.0f);
    restoreState (processor, saved);
    // Restoring that id-only child brings transpose from -3 back to its default of 0.
    EXPECT_EQ (rawValue (processor, ParamIDs::transpose), 0.0f);
}

TEST_F (State, ChildWithoutValueSetsTheDefault)
{
    setNonDefaultValues (processor);
    // fixedVelocityValue gets a child with no value, while midiChannel keeps the 3 that
    // setNonDefaultValues gave it.
    restoreState (processor, makeStateBlock (parametersWith ("<PARAM id=\"fixedVelocityValue\"/>"
                                                             "<PARAM id=\"midiChannel\" value=\"3\"/>")));
    // The value-less child resets 20 to the default of 100.
    EXPECT_EQ (rawValue (processor, ParamIDs::fixedVelocityValue), 100.0f);
    EXPECT_EQ (rawValue (processor, ParamIDs::midiChannel), 3.0f);
}

TEST_F (State, FurtherContentIsKeptAndWrittenAgainInPlace)
{
    // An attribute on the root, an extra attribute on a child, an unknown element and a base64
    // attribute are all included. The save must write each of them back in its original place.
    const auto text = documentWith ("<PARAMETERS preset=\"Lead\">"
                                    "<PARAM id=\"fixedVelocity\" value=\"0.0\" note=\"kept\"/>"
                                    "<EXTRA><INNER a=\"1\"/></EXTRA>"
                                    "<PARAM id=\"fixedVelocityValue\" value=\"100.0\"/>"
                                    "<PARAM id=\"gateThresholdDb\" value=\"-40.0\" base64:curve=\""
                                    + juce::MemoryBlock ("\x01\x02\x03\x04", 4).toBase64Encoding().toStdString() + "\"/>"
                                    "<PARAM id=\"midiChannel\" value=\"1.0\"/>"
                                    "<PARAM id=\"sensitivity\" value=\"0.50\"/>"
                                    "<PARAM id=\"transpose\" value=\"0.0\"/>"
                                    "</PARAMETERS>");
    restoreState (processor, makeStateBlock (text));

    // "0.50" reads as the value the parameter holds, so its text stays as written.
    EXPECT_EQ (stateText (stateOf (processor)), text);
}

TEST_F (State, ChildrenAreFoundByIdWhateverTheirElementName)
{
    // A child found by id under another element name. Also a child without an id, an unknown id,
    // and "Transpose" spelt with a capital.
    restoreState (processor, makeStateBlock (parametersWith ("<CHANNEL id=\"midiChannel\" value=\"9\"/>"
                                                             "<PARAM value=\"3\"/>"
                                                             "<PARAM id=\"nothing\" value=\"3\"/>"
                                                             "<PARAM id=\"Transpose\" value=\"3\"/>")));
    // The CHANNEL element sets midiChannel to 9 because it carries the id "midiChannel".
    EXPECT_EQ (rawValue (processor, ParamIDs::midiChannel), 9.0f);
    EXPECT_EQ (rawValue (processor, ParamIDs::transpose), 0.0f) << "ids are compared with their case";
}

TEST_F (State, TheLaterOfTwoDuplicatesWins)
{
    // Two children with the same id. The later value, 5, must win.
    restoreState (processor, makeStateBlock (parametersWith ("<PARAM id=\"transpose\" value=\"3\"/>"
                                                             "<PARAM id=\"transpose\" value=\"5\"/>")));
    EXPECT_EQ (rawValue (processor, ParamIDs::transpose), 5.0f);

    setPlainValue (processor, ParamIDs::transpose, -7.0f);
    const auto text = stateText (stateOf (processor));
    // The save updates only the later duplicate to -7.0. The earlier child keeps its "3".
    EXPECT_NE (text.find ("<PARAM id=\"transpose\" value=\"3\"/><PARAM id=\"transpose\" value=\"-7.0\"/>"),
               std::string::npos) << text;
}

TEST_F (State, RestoredValuesAreLimitedToTheirRangesAndSteps)
{
    // sensitivity 5 becomes 1, transpose 3.7 becomes 4 and fixedVelocity 0.6 becomes 1.
    // midiChannel -40 becomes 1 and 1e9 becomes 127. The non-number "loud" ends at -10.
    restoreState (processor, makeStateBlock (parametersWith ("<PARAM id=\"sensitivity\" value=\"5\"/>"
                                                             "<PARAM id=\"transpose\" value=\"3.7\"/>"
                                                             "<PARAM id=\"fixedVelocity\" value=\"0.6\"/>"
                                                             "<PARAM id=\"gateThresholdDb\" value=\"loud\"/>"
                                                             "<PARAM id=\"midiChannel\" value=\"-40\"/>"
                                                             "<PARAM id=\"fixedVelocityValue\" value=\"1e9\"/>")));
    EXPECT_EQ (allRawValues (processor), (std::vector<float> { 1.0f, -10.0f, 4.0f, 1.0f, 1.0f, 127.0f }));

    // The words "nan" and "inf" are no numbers either; an overflowing number is one.
    restoreState (processor, makeStateBlock (parametersWith ("<PARAM id=\"sensitivity\" value=\"inf\"/>"
                                                             "<PARAM id=\"transpose\" value=\"1e999\"/>"
                                                             "<PARAM id=\"fixedVelocity\" value=\"NaN\"/>"
                                                             "<PARAM id=\"gateThresholdDb\" value=\" -nan\"/>"
                                                             "<PARAM id=\"midiChannel\" value=\"nan\"/>"
                                                             "<PARAM id=\"fixedVelocityValue\" value=\"-Infinity\"/>")));
    // The expected values match reading each non-number as 0 and then limiting it. 0 stays 0 for
    // sensitivity and fixedVelocity, but becomes -10 for gateThresholdDb and 1 for midiChannel and
    // fixedVelocityValue. 1e999 overflows to transpose's top of 24.
    EXPECT_EQ (allRawValues (processor), (std::vector<float> { 0.0f, -10.0f, 24.0f, 1.0f, 0.0f, 1.0f }));

    // Exponents too long for the framework's reader read as what they are.
    restoreState (processor, makeStateBlock (parametersWith ("<PARAM id=\"sensitivity\" value=\"5e-12345678901\"/>"
                                                             "<PARAM id=\"transpose\" value=\"-2e12345678901\"/>"
                                                             "<PARAM id=\"midiChannel\" value=\"3E+0000000000007\"/>"
                                                             "<PARAM id=\"fixedVelocityValue\" value=\"1.5e99999999999\"/>")));
    // Underflow gives 0 and huge exponents give the range ends: -24, 127, and 3e7 limited to 16.
    // The two ids that are missing return to their defaults, -40 and 0.
    EXPECT_EQ (allRawValues (processor), (std::vector<float> { 0.0f, -40.0f, -24.0f, 16.0f, 0.0f, 127.0f }));
}

namespace
{
    // Distinct names a0, a1, … each with the value "1", so the count alone is tested and no
    // attribute is repeated.
    std::string rootAttributes (int count)
    {
        std::string attributes;

        for (int i = 0; i < count; ++i)
            attributes += " a" + std::to_string (i) + "=\"1\"";

        return attributes;
    }

    // Makes a chain of the given depth, for example nested (2) gives "<a><a></a></a>".
    std::string nested (int levels)
    {
        return repeat ("<a>", levels) + repeat ("</a>", levels);
    }

    // A text of exactly the given size: the block's root and a comment that fills it.
    std::string textOfSize (size_t size, const std::string& children)
    {
        // Measures the document with an empty comment "<!---->", which is 7 bytes. The padded
        // comment adds exactly size - document.size() spaces, so the result is exactly size bytes.
        // size must be at least document.size(), or the subtraction wraps around.
        const auto document = parametersWith (children + "<!---->");
        return parametersWith (children + "<!--" + std::string (size - document.size(), ' ') + "-->");
    }
}

// The framework's XML reader trusts its input; each of these blocks would overflow
// its stack, keep it busy for ever or for seconds, make it or the tree throw, lose a
// value, or lead it past the end of its text. Expat refuses the ones that are not
// well-formed, and our policy on top the rest.
TEST_F (State, BlocksThatTheXmlReaderWouldMishandleAreIgnored)
{
    // The transpose child sets -5, which differs from the 7 set here, so a refused block that was
    // even partly applied changes the saved bytes.
    setNonDefaultValues (processor);
    const auto before = stateOf (processor);
    const std::string transposeChild = "<PARAM id=\"transpose\" value=\"-5\"/>";
    const std::string binaryValue = juce::MemoryBlock ("ABC", 3).toBase64Encoding().toStdString();

    // "one level too many" places maxElementDepth levels under the root, one more than the
    // maxElementDepth - 1 that is accepted below. The root therefore counts toward the depth.
    const std::pair<const char*, std::string> refused[] = {
        // Limits.
        { "100000 levels", parametersWith (nested (100000)) },
        { "one level too many", parametersWith (transposeChild + nested (StateBlockGuard::maxElementDepth)) },
        { "one attribute too many", documentWith ("<PARAMETERS" + rootAttributes (StateBlockGuard::maxAttributesPerElement + 1)
                                                  + ">" + transposeChild + "</PARAMETERS>") },
        { "one byte too many", textOfSize ((size_t) StateBlockGuard::maxTextBytes + 1, transposeChild) },

        // Entities.
        { "nested entities", documentWith ("<!DOCTYPE PARAMETERS [<!ENTITY a \"&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                           "<!ENTITY b \"&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY c \"cccccccc\">]>"
                                           "<PARAMETERS a=\"&a;\">" + transposeChild + "</PARAMETERS>") },
        { "an entity declared, never used", documentWith ("<!DOCTYPE PARAMETERS [<!ENTITY e \"x\">]>"
                                                          "<PARAMETERS>" + transposeChild + "</PARAMETERS>") },
        { "a parameter entity", documentWith ("<!DOCTYPE PARAMETERS [<!ENTITY % p \"\"> %p;]><PARAMETERS>"
                                              + transposeChild + "</PARAMETERS>") },
        { "an entity from an external subset", documentWith ("<!DOCTYPE PARAMETERS SYSTEM \"state.dtd\" "
                                                             "[<!-- <!ENTITY e \"ab&e;\"> -->]><PARAMETERS>"
                                                             + transposeChild + "&e;</PARAMETERS>") },

        // Document type declarations that the reader ends elsewhere.
        { "a quoted > ends it early", documentWith ("<!DOCTYPE PARAMETERS SYSTEM \"><PARAMETERS><?x?>text</PARAMETERS>\">"
                                                    "<PARAMETERS>" + transposeChild + "</PARAMETERS>") },
        { "an instruction's > ends it early", documentWith ("<!DOCTYPE PARAMETERS [<?x >> ?>]><PARAMETERS>"
                                                            + transposeChild + "</PARAMETERS>") },
        { "a commented < ends it late", documentWith ("<!DOCTYPE PARAMETERS [<!-- < -->]><PARAMETERS>"
                                                      + transposeChild + "</PARAMETERS>") },

        // Processing instructions that text follows inside an element.
        { "instruction before text", parametersWith (transposeChild + "<?pi?>text") },
        { "instruction, comment, text", parametersWith (transposeChild + "<?pi?> <!-- c --> <?pi?> text") },
        { "instruction before a reference to a space", parametersWith (transposeChild + "<?pi?>&#32;") },

        // Attributes.
        { "binary with a negative size", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" base64:blob=\"-40.0\"/>") },
        { "binary larger than its text", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" base64:blob=\"2000000000.AB\"/>") },
        { "binary larger than its text after white space", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" base64:blob=\" 4.AAAA\"/>") },
        { "binary named like another attribute", parametersWith ("<PARAM id=\"transpose\" base64:value=\"" + binaryValue
                                                                 + "\" value=\"-5\"/>") },
        { "a hexadecimal reference the reader cuts short", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" "
                                                                           "base64:blob=\"-5&#x0000002E0;\"/>") },
        { "a decimal reference the reader cuts short", parametersWith ("<PARAM id=\"transpose\" value=\"&#0000000000045;5\"/>") },

        // Not well-formed.
        { "repeated attribute", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" value=\"3\"/>") },
        { "instruction inside a tag", parametersWith ("<PARAM id=\"midiChannel\" value=\"1.0\"/<?><PARAM id=\"?>x\"/>" + transposeChild) },
        { "unfinished character reference", documentWith ("<PARAMETERS>" + transposeChild + "&#x") },
        { "unknown entity", parametersWith (transposeChild + "&<a>;") },
        { "mismatched end tag", documentWith ("<PARAMETERS>" + transposeChild + "</PARAMS>") },
        { "comment left open by <!--->", parametersWith ("<!--->" + transposeChild) },
        { "-- inside a comment", parametersWith (transposeChild + "<!-- a -- b -->") },
        { "raw control character", documentWith ("<PARAMETERS note=\"\x01\">" + transposeChild + "</PARAMETERS>") },
        { "reference to a control character", documentWith ("<PARAMETERS note=\"&#1;\">" + transposeChild + "</PARAMETERS>") },
        { "broken declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"maybe\"?> "
                                "<PARAMETERS>" + transposeChild + "</PARAMETERS>" },
        { "UTF-8 cut short at the end", documentWith ("<PARAMETERS>" + transposeChild + "text\xF0") },
        { "UTF-8 cut short in a value", documentWith ("<PARAMETERS note=\"\xE2\x82\">" + transposeChild + "</PARAMETERS>") },
        { "stray continuation byte", documentWith ("<PARAMETERS note=\"\x80\">" + transposeChild + "</PARAMETERS>") },
        { "Latin-1 as declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMETERS note=\"\xE9\">"
                                 + transposeChild + "</PARAMETERS>" },
    };

    // Each refused block must leave the saved bytes exactly as they were before.
    for (const auto& [name, text] : refused)
    {
        restoreState (processor, makeStateBlock (text));
        EXPECT_EQ (stateOf (processor), before) << name;
    }

    // Well-formed blocks within the limits that the reader handles safely.
    const std::pair<const char*, std::string> restored[] = {
        { "as many levels as allowed", parametersWith (transposeChild + nested (StateBlockGuard::maxElementDepth - 1)) },
        { "70 levels of extra content", parametersWith (nested (70) + transposeChild) },
        { "as many attributes as allowed", documentWith ("<PARAMETERS" + rootAttributes (StateBlockGuard::maxAttributesPerElement)
                                                         + ">" + transposeChild + "</PARAMETERS>") },
        { "300 attributes on the root", documentWith ("<PARAMETERS" + rootAttributes (300) + ">" + transposeChild + "</PARAMETERS>") },
        { "as long as allowed", textOfSize ((size_t) StateBlockGuard::maxTextBytes, transposeChild) },
        { "comment of one >", parametersWith ("<!--><a-->" + transposeChild) },
        { "empty comment", parametersWith ("<!---->" + transposeChild) },
        { "instruction before the root", std::string (xmlDeclaration) + "<?editor view=\"compact\"?>"
                                         "<PARAMETERS>" + transposeChild + "</PARAMETERS>" },
        { "instruction before a tag", parametersWith ("<?pi?> <!-- c --> " + transposeChild + "<?pi?>") },
        { "document type without entities", documentWith ("<!DOCTYPE PARAMETERS><PARAMETERS>" + transposeChild + "</PARAMETERS>") },
        { "document type with declarations", documentWith ("<!DOCTYPE PARAMETERS [<!ELEMENT PARAMETERS ANY>"
                                                           "<!ATTLIST PARAM note CDATA \"a b\"><!-- <> --><?pi <>?>]>"
                                                           "<PARAMETERS>" + transposeChild + "</PARAMETERS>") },
        { "document type with an external subset", documentWith ("<!DOCTYPE PARAMETERS SYSTEM \"state.dtd\">"
                                                                 "<PARAMETERS>" + transposeChild + "</PARAMETERS>") },
        { "binary property", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" base64:blob=\"" + binaryValue + "\"/>") },
        { "binary size after white space", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" base64:blob=\" 3.AAAA\"/>") },
        { "binary-looking text without a dot", parametersWith ("<PARAM id=\"transpose\" value=\"-5\" base64:value=\"-40\"/>") },
        { "long references in text", parametersWith ("&#x0000000041;&#0000000000065;" + transposeChild) },
        { "UTF-8 text", documentWith ("<PARAMETERS note=\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB5 &#x1F3B5;\">"
                                      + transposeChild + "</PARAMETERS>") },
        { "look-alikes", documentWith ("<!-- <!DOCTYPE x> <a><a> --><PARAMETERS note=\"&lt;a&gt; = /> '\" other='\"=\"'>"
                                       "<![CDATA[<?pi <a><a>]]><!-- <?pi?> -->" + transposeChild + "text &amp; more</PARAMETERS>") },
        { "after the root", parametersWith (transposeChild) + "<?pi?><!DOCTYPE x>&#x" },
    };

    for (const auto& [name, text] : restored)
    {
        // Transpose is reset to 7 before each block, so every block must set -5 by itself instead
        // of inheriting it from the previous case.
        setPlainValue (processor, ParamIDs::transpose, 7.0f);
        restoreState (processor, makeStateBlock (text));
        EXPECT_EQ (rawValue (processor, ParamIDs::transpose), -5.0f) << name;
    }
}
