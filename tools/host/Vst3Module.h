#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ftypes.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

/**
    What a VST3 module's factory says about itself, read straight from the module with
    the VST3 SDK's interfaces, without JUCE's hosting in between: the factory info, each
    class's plain, extended (IPluginFactory2) and Unicode (IPluginFactory3) info, and
    which of the Linux module entry points the library exports.
*/
struct Vst3ClassInfo
{
    std::array<std::uint8_t, 16> cid {};   // in the SDK's byte order, as the factory hands it out
    int cardinality = 0;
    juce::String category, name;

    bool hasInfo2 = false;
    std::uint32_t classFlags = 0;
    juce::String subCategories, vendor, version, sdkVersion;

    bool hasUnicodeInfo = false;
    juce::String unicodeName;
};

struct Vst3FactoryInfo
{
    juce::String vendor, url, email;
    int flags = 0;
    std::vector<Vst3ClassInfo> classes;

    bool exportsModuleEntry = false, exportsModuleExit = false;
};

namespace Vst3Module
{
    /** The shared library inside a bundle (Contents/<arch>-linux/<name>.so), or a
        non-existent file when the bundle has none. */
    juce::File findLibrary (const juce::File& bundle);

    /** Loads the bundle's library, enters the module, reads its factory and leaves the
        module again. Returns nothing and sets error when any step fails. */
    std::optional<Vst3FactoryInfo> readFactory (const juce::File& bundle, juce::String& error);

    /** A class id as the SDK prints one: 32 upper-case hex digits. */
    juce::String toHex (const std::array<std::uint8_t, 16>& cid);

    /** The UTF-16 text of a fixed-size VST3 string field (String128 and the like), up to
        its terminating zero or the end of the field, whichever comes first. */
    juce::String fromUtf16 (const Steinberg::char16* text, size_t capacity);

    template <size_t capacity>
    juce::String fromUtf16 (const Steinberg::char16 (&text)[capacity])    { return fromUtf16 (text, capacity); }
}
