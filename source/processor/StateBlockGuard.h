#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    Our policy for state blocks from the host, on top of a standard XML parser (expat).
    The framework's XML reader and parameter state trust what they are given; a block
    that could make them fail goes no further, and our own saves always pass.

    Message thread only.
*/
namespace StateBlockGuard
{
    /** The most levels of elements, attributes on one element and bytes of text that
        a block may have. Each is set where the framework's cost becomes a real problem
        (see StateBlockGuard.cpp). */
    constexpr int maxElementDepth = 1000;
    constexpr int maxAttributesPerElement = 4096;
    constexpr int maxTextBytes = 1024 * 1024;

    /** True when the framework's reader may be given this binary XML block: its text
        (up to the first zero byte, as the reader takes it) is well-formed UTF-8 XML
        within the limits above, declares no entities and refers to none but the
        predefined ones, and holds nothing that the reader is known to misread or
        mishandle. The text is checked up to the end of the root element, where the
        reader stops. Blocks that the framework ignores without reading them (8 bytes
        or fewer, another magic, a length of 0 or less) pass. */
    bool isSafeToRead (const void* data, int sizeInBytes) noexcept;

    /** The same check, also writing the outline of the elements that it read: for each
        start tag "<", its name and a space before each attribute name, then ">"; "/"
        for each end. Lets tests compare what the check read with the reader's tree. */
    bool isSafeToRead (const void* data, int sizeInBytes, std::string& outline) noexcept;

    /** Replaces the value texts of the root's children that the framework's number
        reader would misread ("nan", "inf", exponents of ten digits or more) by texts
        it reads as the decimal number they begin with. */
    void replaceUnreadableValueTexts (juce::ValueTree& root);
}
