#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    Checks that stand between a state block from the host and the framework's XML
    reader and parameter state, which trust what they are given. Each step of a
    restore asks the one check that belongs to it; a block that fails any of them is
    ignored as a whole. Our own saves pass them all.

    Message thread only; the checks allocate nothing beyond small strings.
*/
namespace StateBlockGuard
{
    /** True when the framework's reader may be given the text of this binary XML
        block: well-formed UTF-8 and well-formed XML within 64 levels of elements and
        256 attributes per element. Blocks that the framework ignores without reading
        them (8 bytes or fewer, another magic, a length of 0 or less) pass. */
    bool isSafeToRead (const void* data, int sizeInBytes) noexcept;

    /** True when converting the parsed element to a tree stays within memory the
        text accounts for: every "base64:" attribute's byte count fits its text. */
    bool isSafeToConvert (const juce::XmlElement& root);

    /** True when no node of the tree has two properties of one name, which an element
        that repeats an attribute would give it. */
    bool hasUniquePropertyNames (const juce::ValueTree& root);

    /** Replaces the value texts of the root's children that the framework's number
        reader would misread ("nan", "inf", exponents of ten digits or more) by texts
        it reads as the decimal number they begin with. */
    void replaceUnreadableValueTexts (juce::ValueTree& root);
}
