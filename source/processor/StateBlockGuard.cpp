#include "StateBlockGuard.h"

#include <cstring>

namespace
{
    // The framework's binary XML block: "VC2!", a 32-bit little-endian text length,
    // the text and a terminating zero byte.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
    constexpr int binaryXmlHeaderSize = 8;

    // Our own state is two levels deep with two attributes per element; these limits
    // leave ample room for anything a later version might add.
    constexpr int maxElementDepth = 64;
    constexpr int maxAttributesPerElement = 256;

    /*  The framework's XML reader trusts its input. It recurses once per level of
        nesting (a few hundred kilobytes of nested elements overflow the stack), can
        expand the entities of a document type declaration without end, loops for ever
        on a processing instruction inside an element that text follows, reads past
        the end of its text after an unfinished "&#x", and stores the attributes of
        one element at a cost that grows with the square of their number. All of that
        needs malformed XML or sizes far beyond a state's, so the reader is given only
        a text that this check finds well-formed and within the limits.

        The check follows the XML grammar for what a state can hold: an optional
        declaration, comments, and one root element of elements with quoted
        attributes, text, the five named references, character references to
        Unicode scalar values, CDATA and comments; end tags must match. It stops
        where the reader stops, at the end of the root element. It allocates nothing
        and does not recurse.
    */
    class WellFormedXmlCheck
    {
    public:
        WellFormedXmlCheck (const char* textToCheck, size_t numBytes) noexcept
            : text (textToCheck), size (numBytes) {}

        bool isAcceptable() noexcept
        {
            skipWhitespace();

            if (startsWith ("<?xml") && ! skipPast ("?>"))
                return false;

            for (;;)
            {
                skipWhitespace();

                if (! startsWith ("<!--"))
                    break;

                if (! skipPast ("-->"))
                    return false;
            }

            return startsWith ("<") && readElements();
        }

    private:
        struct Name { size_t start, length; };

        const char* text;
        size_t size;
        size_t pos = 0;
        Name openElements[maxElementDepth] {};
        int depth = 0;

        bool readElements() noexcept
        {
            for (;;)
            {
                // At the "<" of a start tag.
                if (! readStartTag())
                    return false;

                for (;;)
                {
                    if (depth == 0)
                        return true;

                    if (! readText() || pos >= size)
                        return false;

                    if (startsWith ("<!--"))
                    {
                        if (! skipPast ("-->"))
                            return false;
                    }
                    else if (startsWith ("<![CDATA["))
                    {
                        if (! skipPast ("]]>"))
                            return false;
                    }
                    else if (startsWith ("</"))
                    {
                        pos += 2;

                        if (! readEndTag (openElements[--depth]))
                            return false;
                    }
                    else
                    {
                        break;
                    }
                }
            }
        }

        bool readStartTag() noexcept
        {
            ++pos;
            Name name;

            if (! readName (name))
                return false;

            for (int attributes = 0;; ++attributes)
            {
                const bool spaced = skipWhitespace();

                if (startsWith ("/>"))
                {
                    pos += 2;
                    return true;
                }

                if (startsWith (">"))
                {
                    ++pos;

                    if (depth == maxElementDepth)
                        return false;

                    openElements[depth++] = name;
                    return true;
                }

                if (! spaced || attributes == maxAttributesPerElement || ! readAttribute())
                    return false;
            }
        }

        bool readAttribute() noexcept
        {
            Name name;

            if (! readName (name))
                return false;

            skipWhitespace();

            if (! startsWith ("="))
                return false;

            ++pos;
            skipWhitespace();

            if (pos >= size || (text[pos] != '"' && text[pos] != '\''))
                return false;

            const char quote = text[pos++];

            while (pos < size && text[pos] != quote)
            {
                if (text[pos] == '<')
                    return false;

                if (text[pos] != '&')
                    ++pos;
                else if (! readReference())
                    return false;
            }

            if (pos >= size)
                return false;

            ++pos;
            return true;
        }

        bool readEndTag (const Name& expected) noexcept
        {
            Name name;

            if (! readName (name) || name.length != expected.length
                 || std::memcmp (text + name.start, text + expected.start, name.length) != 0)
                return false;

            skipWhitespace();

            if (! startsWith (">"))
                return false;

            ++pos;
            return true;
        }

        // Character data up to the next "<", with its references.
        bool readText() noexcept
        {
            while (pos < size && text[pos] != '<')
            {
                if (text[pos] != '&')
                    ++pos;
                else if (! readReference())
                    return false;
            }

            return true;
        }

        bool readReference() noexcept
        {
            ++pos;

            for (const char* named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (named))
                {
                    pos += std::strlen (named);
                    return true;
                }
            }

            if (! startsWith ("#"))
                return false;

            ++pos;
            const bool hex = startsWith ("x");
            pos += hex ? 1 : 0;

            juce::uint32 codePoint = 0;
            int digits = 0;

            for (; pos < size && digits < 7; ++pos, ++digits)
            {
                const int value = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[pos])
                                      : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);

                if (value < 0)
                    break;

                codePoint = codePoint * (hex ? 16u : 10u) + (juce::uint32) value;
            }

            if (digits == 0 || ! startsWith (";") || codePoint == 0 || codePoint > 0x10ffff
                 || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            ++pos;
            return true;
        }

        bool readName (Name& name) noexcept
        {
            const auto isNameStart = [] (char c) { return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':'; };
            const auto isNameChar = [] (char c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == ':' || c == '-' || c == '.'; };

            if (pos >= size || (unsigned char) text[pos] >= 0x80 || ! isNameStart (text[pos]))
                return false;

            name.start = pos;

            while (pos < size && (unsigned char) text[pos] < 0x80 && isNameChar (text[pos]))
                ++pos;

            name.length = pos - name.start;
            return true;
        }

        bool skipWhitespace() noexcept
        {
            const auto before = pos;

            while (pos < size && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
                ++pos;

            return pos > before;
        }

        bool startsWith (const char* prefix) const noexcept
        {
            const auto length = std::strlen (prefix);
            return pos + length <= size && std::memcmp (text + pos, prefix, length) == 0;
        }

        bool skipPast (const char* terminator) noexcept
        {
            for (; pos < size; ++pos)
            {
                if (startsWith (terminator))
                {
                    pos += std::strlen (terminator);
                    return true;
                }
            }

            return false;
        }
    };

    /*  The reader steps over a multi-byte UTF-8 sequence by the length that its first
        byte announces, without looking at the bytes it skips: a sequence cut short by
        the end of the text takes it past the text's terminator and out of its memory.
        Our own states are plain ASCII, so a text that is not well-formed UTF-8 is
        refused. (Code points are not checked, only the shape of each sequence.)
    */
    bool isWellFormedUtf8 (const char* text, size_t size) noexcept
    {
        for (size_t i = 0; i < size;)
        {
            const auto lead = (unsigned char) text[i];
            const size_t extra = lead < 0x80 ? 0
                               : (lead & 0xe0) == 0xc0 ? 1
                               : (lead & 0xf0) == 0xe0 ? 2
                               : (lead & 0xf8) == 0xf0 ? 3
                               : size;

            if (extra >= size - i)
                return false;

            for (size_t k = 1; k <= extra; ++k)
                if (((unsigned char) text[i + k] & 0xc0) != 0x80)
                    return false;

            i += extra + 1;
        }

        return true;
    }

    /*  An attribute named "base64:..." holds binary data in the framework's own form:
        the byte count, a dot, then six bits per character. The reader allocates the
        count it is given, whatever follows: a negative count throws, a large one takes
        gigabytes. A count that the characters cannot fill is refused.
    */
    bool isBinaryTextPlausible (const juce::String& text)
    {
        const int dot = text.indexOfChar ('.');

        if (dot < 0)
            return true;    // not binary data: the attribute stays text

        const auto count = text.substring (0, dot);

        if (count.length() > 10 || ! count.containsOnly ("0123456789"))
            return false;

        const auto numCharacters = (juce::int64) (text.length() - dot - 1);
        return count.getLargeIntValue() <= numCharacters * 3 / 4;
    }

    bool declaresImpossibleBinary (const juce::XmlElement& element)
    {
        for (int i = 0; i < element.getNumAttributes(); ++i)
            if (element.getAttributeName (i).startsWith ("base64:")
                 && ! isBinaryTextPlausible (element.getAttributeValue (i)))
                return true;

        for (const auto* child : element.getChildIterator())
            if (declaresImpossibleBinary (*child))
                return true;

        return false;
    }

    /*  An element that repeats an attribute name (which XML does not allow, and which
        our saves never write) gives a node with two properties of one name: the
        parameter then takes the first value and the next save writes the last one.
        Such a tree is refused.
    */
    bool repeatsAPropertyName (const juce::ValueTree& node)
    {
        const int numProperties = node.getNumProperties();

        for (int i = 1; i < numProperties; ++i)
            for (int j = 0; j < i; ++j)
                if (node.getPropertyName (i) == node.getPropertyName (j))
                    return true;

        for (const auto& child : node)
            if (repeatsAPropertyName (child))
                return true;

        return false;
    }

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
bool StateBlockGuard::isSafeToRead (const void* data, int sizeInBytes) noexcept
{
    if (sizeInBytes <= binaryXmlHeaderSize
         || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return true;

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength <= 0)
        return true;

    const auto* text = static_cast<const char*> (data) + binaryXmlHeaderSize;
    const auto available = (size_t) juce::jmin (sizeInBytes - binaryXmlHeaderSize, textLength);
    const auto* end = static_cast<const char*> (std::memchr (text, 0, available));

    const auto textSize = end != nullptr ? (size_t) (end - text) : available;
    return isWellFormedUtf8 (text, textSize) && WellFormedXmlCheck (text, textSize).isAcceptable();
}

bool StateBlockGuard::isSafeToConvert (const juce::XmlElement& root)
{
    return ! declaresImpossibleBinary (root);
}

bool StateBlockGuard::hasUniquePropertyNames (const juce::ValueTree& root)
{
    return ! repeatsAPropertyName (root);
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
