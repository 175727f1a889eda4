#include "StateBlockGuard.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
    // The framework's binary XML block: "VC2!", a 32-bit little-endian text length,
    // the text and a terminating zero byte.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
    constexpr int binaryXmlHeaderSize = 8;

    // The longest character references that the reader reads whole: past these it
    // stops part-way and keeps the rest of the digits as text.
    constexpr int maxHexReferenceDigits = 8;
    constexpr int maxDecimalReferenceDigits = 12;

    bool isXmlWhitespace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    bool isAllXmlWhitespace (std::string_view text) noexcept
    {
        for (auto c : text)
            if (! isXmlWhitespace (c))
                return false;

        return true;
    }

    /*  The framework's reader and what it gets wrong, each kept out by one rule below
        (fuzz/corpus/state holds a block for each):

        - It recurses once per level of elements, and so do the tree built from them
          and every later save, at about 270 bytes of stack a level in a release
          build; building the tree and saving it also cost the square of the depth
          (5000 levels: half a second). maxElementDepth keeps the stack within half
          of the 512 KB that macOS gives a thread that is not the main one.
        - Every save writes a node's properties back as attributes at a cost that
          grows with the square of their number: 3000 on one element take 16 ms,
          10000 take 0.2 s, 30000 five seconds: maxAttributesPerElement.
        - Its elements and the tree built from them take about 60 times the text's
          size in memory, and a megabyte of small elements takes about a second to
          restore and a third of one to save: maxTextBytes.
        - It expands the entities that a document type declares without any limit,
          and its expansion of nested entities can loop for ever: no entity
          declarations, and no references to entities other than the predefined ones.
        - It finds the end of a document type declaration by pairing up every "<"
          and ">" in it, even inside quoted text, comments and processing
          instructions, and then reads on from wherever that ends: the declaration
          must end for it where it really ends.
        - Inside an element, a processing instruction that text follows sends it
          round the same loop for ever: after an instruction, nothing but white space,
          comments and instructions up to the next tag.
        - It stops reading a character reference of more than 8 hexadecimal or 12
          decimal digits part-way and keeps the rest as text, so an attribute's value
          is no longer what the document says: refused in attributes.
        - An attribute named "base64:..." holds binary data in the framework's own
          form: the byte count, a dot, then six bits per character. The tree allocates
          the count it is given, whatever follows (a negative count throws, a large
          one takes gigabytes): the count must be one that the characters can fill.
        - That attribute becomes a property named without the prefix; if the element
          has another attribute of that name, the node holds two properties of one
          name: the parameter reads the first and the next save writes the last.
          Refused.

        The text must also be well-formed UTF-8: the reader steps over a multi-byte
        sequence by the length its first byte announces, and one cut short at the end
        takes it past the text. Expat is told the text is UTF-8 whatever its
        declaration says, as the reader takes it.
    */
    class StatePolicy
    {
    public:
        StatePolicy (const char* textToCheck, size_t numBytes, std::string* outlineToWrite) noexcept
            : text (textToCheck), size (numBytes), outline (outlineToWrite) {}

        bool isAcceptable() noexcept
        {
            if (size > (size_t) StateBlockGuard::maxTextBytes)
                return false;

            parser = XML_ParserCreate ("UTF-8");

            if (parser == nullptr)
                return false;

            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetCharacterDataHandler (parser, characterData);
            XML_SetProcessingInstructionHandler (parser, processingInstruction);
            XML_SetCommentHandler (parser, comment);
            XML_SetStartCdataSectionHandler (parser, startCdata);
            XML_SetXmlDeclHandler (parser, xmlDeclaration);
            XML_SetDoctypeDeclHandler (parser, startDoctype, endDoctype);
            XML_SetEntityDeclHandler (parser, entityDeclaration);
            XML_SetSkippedEntityHandler (parser, skippedEntity);

            // The whole text at once; the parser stops itself at the end of the root.
            XML_Parse (parser, text, (int) size, XML_TRUE);
            XML_ParserFree (parser);

            return rootClosed && ! refused;
        }

    private:
        const char* text;
        size_t size;
        std::string* outline;
        XML_Parser parser = nullptr;

        int depth = 0;
        bool rootClosed = false;
        bool refused = false;
        bool instructionAwaitsTag = false;
        bool inDoctype = false;
        size_t prologEnd = 0;

        static StatePolicy& policyOf (void* userData) noexcept    { return *static_cast<StatePolicy*> (userData); }

        void refuse() noexcept
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        std::string_view currentEventText() const noexcept
        {
            const auto start = (size_t) XML_GetCurrentByteIndex (parser);
            return { text + start, (size_t) XML_GetCurrentByteCount (parser) };
        }

        void addToOutline (std::string_view piece) noexcept
        {
            if (outline == nullptr)
                return;

            try
            {
                outline->append (piece.data(), piece.size());
            }
            catch (...)
            {
                refuse();
            }
        }

        //==============================================================================
        // Where the prolog's last declaration, comment or instruction ends: a document
        // type declaration starts after it, past white space (or a byte order mark).
        void markPrologEvent() noexcept
        {
            if (depth == 0 && ! inDoctype)
                prologEnd = (size_t) XML_GetCurrentByteIndex (parser) + (size_t) XML_GetCurrentByteCount (parser);
        }

        static void XMLCALL xmlDeclaration (void* userData, const XML_Char*, const XML_Char*, int) noexcept
        {
            policyOf (userData).markPrologEvent();
        }

        static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) noexcept
        {
            policyOf (userData).inDoctype = true;
        }

        // The reader's end of the declaration: the ">" that pairs up the "<" of
        // "<!DOCTYPE" when every "<" and ">" in between counts.
        static void XMLCALL endDoctype (void* userData) noexcept
        {
            auto& policy = policyOf (userData);
            policy.inDoctype = false;

            const std::string_view prologRest (policy.text + policy.prologEnd, policy.size - policy.prologEnd);
            const auto start = prologRest.find ("<!DOCTYPE");
            const auto end = (size_t) XML_GetCurrentByteIndex (policy.parser) + (size_t) XML_GetCurrentByteCount (policy.parser);
            size_t readerEnd = 0;

            if (start != std::string_view::npos)
            {
                int open = 0;

                for (auto i = policy.prologEnd + start; i < policy.size; ++i)
                {
                    if (policy.text[i] == '<')
                    {
                        ++open;
                    }
                    else if (policy.text[i] == '>' && --open == 0)
                    {
                        readerEnd = i + 1;
                        break;
                    }
                }
            }

            if (readerEnd != end)
                policy.refuse();
        }

        static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
                                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) noexcept
        {
            policyOf (userData).refuse();
        }

        static void XMLCALL skippedEntity (void* userData, const XML_Char*, int) noexcept
        {
            policyOf (userData).refuse();
        }

        //==============================================================================
        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes) noexcept
        {
            auto& policy = policyOf (userData);
            policy.instructionAwaitsTag = false;

            const int numAttributes = XML_GetSpecifiedAttributeCount (policy.parser) / 2;

            if (++policy.depth > StateBlockGuard::maxElementDepth
                 || numAttributes > StateBlockGuard::maxAttributesPerElement
                 || hasMisreadCharacterReference (policy.currentEventText())
                 || ! areBinaryAttributesSafe (attributes, numAttributes))
            {
                policy.refuse();
                return;
            }

            policy.addToOutline ("<");
            policy.addToOutline (name);

            for (int i = 0; i < numAttributes; ++i)
            {
                policy.addToOutline (" ");
                policy.addToOutline (attributes[2 * i]);
            }

            policy.addToOutline (">");
        }

        static void XMLCALL endElement (void* userData, const XML_Char*) noexcept
        {
            auto& policy = policyOf (userData);
            policy.instructionAwaitsTag = false;
            policy.addToOutline ("/");

            // The reader reads nothing after the root element.
            if (--policy.depth == 0)
            {
                policy.rootClosed = true;
                XML_StopParser (policy.parser, XML_FALSE);
            }
        }

        static void XMLCALL characterData (void* userData, const XML_Char*, int) noexcept
        {
            auto& policy = policyOf (userData);

            // As written, not as expat passes it on: a reference to a space is no space
            // to the reader.
            if (policy.instructionAwaitsTag && ! isAllXmlWhitespace (policy.currentEventText()))
                policy.refuse();
        }

        static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*) noexcept
        {
            auto& policy = policyOf (userData);
            policy.markPrologEvent();

            if (policy.depth > 0)
                policy.instructionAwaitsTag = true;
        }

        static void XMLCALL comment (void* userData, const XML_Char*) noexcept
        {
            policyOf (userData).markPrologEvent();
        }

        static void XMLCALL startCdata (void* userData) noexcept
        {
            policyOf (userData).instructionAwaitsTag = false;
        }

        //==============================================================================
        // In a start tag as written: any "&#" is a reference there.
        static bool hasMisreadCharacterReference (std::string_view tag) noexcept
        {
            for (auto at = tag.find ("&#"); at != std::string_view::npos; at = tag.find ("&#", at + 2))
            {
                const bool hex = at + 2 < tag.size() && tag[at + 2] == 'x';
                const auto digitsStart = at + (hex ? 3 : 2);
                const auto digitsEnd = tag.find (';', digitsStart);

                if (digitsEnd == std::string_view::npos
                     || (int) (digitsEnd - digitsStart) > (hex ? maxHexReferenceDigits : maxDecimalReferenceDigits))
                    return true;
            }

            return false;
        }

        // The name of the property that an attribute becomes in the tree.
        static std::string_view propertyNameOf (const XML_Char* name, const XML_Char* value) noexcept
        {
            const std::string_view attributeName (name);
            constexpr std::string_view binaryPrefix ("base64:");

            if (attributeName.substr (0, binaryPrefix.size()) == binaryPrefix && std::strchr (value, '.') != nullptr)
                return attributeName.substr (binaryPrefix.size());

            return attributeName;
        }

        // The byte count as the tree reads it: white space, an optional minus sign and
        // the digits up to the first other character (0 if there are none).
        static bool canCharactersFillByteCount (std::string_view count, size_t numCharacters) noexcept
        {
            size_t i = 0;

            while (i < count.size() && isXmlWhitespace (count[i]))
                ++i;

            // The reader may take more characters than these for white space.
            if (i < count.size() && (unsigned char) count[i] >= 0x80)
                return false;

            const bool negative = i < count.size() && count[i] == '-';
            i += negative ? 1 : 0;
            size_t byteCount = 0;

            for (; i < count.size() && count[i] >= '0' && count[i] <= '9'; ++i)
            {
                byteCount = byteCount * 10 + (size_t) (count[i] - '0');

                if (byteCount > numCharacters)
                    return false;
            }

            return (byteCount == 0 || ! negative) && byteCount <= numCharacters * 3 / 4;
        }

        static bool areBinaryAttributesSafe (const XML_Char** attributes, int numAttributes) noexcept
        {
            bool hasBinary = false;

            for (int i = 0; i < numAttributes; ++i)
            {
                const std::string_view value (attributes[2 * i + 1]);

                if (propertyNameOf (attributes[2 * i], attributes[2 * i + 1]).size() == std::strlen (attributes[2 * i]))
                    continue;

                const auto dot = value.find ('.');

                if (! canCharactersFillByteCount (value.substr (0, dot), value.size() - dot - 1))
                    return false;

                hasBinary = true;
            }

            if (! hasBinary)
                return true;

            // A binary attribute's property must not take another attribute's name.
            try
            {
                std::vector<std::string_view> propertyNames;
                propertyNames.reserve ((size_t) numAttributes);

                for (int i = 0; i < numAttributes; ++i)
                    propertyNames.push_back (propertyNameOf (attributes[2 * i], attributes[2 * i + 1]));

                std::sort (propertyNames.begin(), propertyNames.end());
                return std::adjacent_find (propertyNames.begin(), propertyNames.end()) == propertyNames.end();
            }
            catch (...)
            {
                return false;
            }
        }
    };

    /*  The framework reads a parameter's value text with its own number reader. Where
        reading the decimal number that the text begins with (0 when there is none)
        gives a clear answer, that reader goes wrong in two ways: it takes the words
        "nan" and "inf" as numbers (a not-a-number reaches the parameter unlimited, so
        an int parameter lands outside its range, and saving it again is undefined
        behaviour), and its int overflows on an exponent of ten digits or more
        (undefined behaviour). Such a text is replaced, before the parameters see it,
        by one that the reader takes as that decimal number: "0" for the words, and
        for the exponents a number past either end of every range, or 0.
    */
    juce::String replacementForValueText (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (*p == '+' || *p == '-')
            ++p;

        bool hasDigits = false;

        for (; p.isDigit(); ++p)
            hasDigits = true;

        if (*p == '.')
            for (++p; p.isDigit(); ++p)
                hasDigits = true;

        if (! hasDigits)
        {
            const juce::String rest (p);
            return rest.startsWithIgnoreCase ("nan") || rest.startsWithIgnoreCase ("inf") ? juce::String ("0")
                                                                                           : juce::String();
        }

        if (*p != 'e' && *p != 'E')
            return {};

        ++p;
        const bool negativeExponent = *p == '-';

        if (*p == '+' || *p == '-')
            ++p;

        while (*p == '0')
            ++p;

        int significantDigits = 0;

        for (; p.isDigit(); ++p)
            ++significantDigits;

        if (significantDigits < 10)
            return {};

        return negativeExponent ? "0" : (negative ? "-1e999" : "1e999");
    }
}

//==============================================================================
namespace
{
    bool checkBlock (const void* data, int sizeInBytes, std::string* outline) noexcept
    {
        if (data == nullptr || sizeInBytes <= binaryXmlHeaderSize
             || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
            return true;

        const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (textLength <= 0)
            return true;

        // The reader's text: up to the length word or the data's end, and up to the
        // first zero byte.
        const auto* text = static_cast<const char*> (data) + binaryXmlHeaderSize;
        const auto available = (size_t) juce::jmin (sizeInBytes - binaryXmlHeaderSize, textLength);
        const auto* end = static_cast<const char*> (std::memchr (text, 0, available));

        return StatePolicy (text, end != nullptr ? (size_t) (end - text) : available, outline).isAcceptable();
    }
}

bool StateBlockGuard::isSafeToRead (const void* data, int sizeInBytes) noexcept
{
    return checkBlock (data, sizeInBytes, nullptr);
}

bool StateBlockGuard::isSafeToRead (const void* data, int sizeInBytes, std::string& outline) noexcept
{
    outline.clear();
    return checkBlock (data, sizeInBytes, &outline);
}

void StateBlockGuard::replaceUnreadableValueTexts (juce::ValueTree& root)
{
    static const juce::Identifier valueProperty ("value");

    for (auto child : root)
    {
        if (const auto* value = child.getPropertyPointer (valueProperty))
        {
            const auto replacement = replacementForValueText (value->toString());

            if (replacement.isNotEmpty())
                child.setProperty (valueProperty, replacement, nullptr);
        }
    }
}
