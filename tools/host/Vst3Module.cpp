/*
 * Reads a Linux VST3 bundle's factory directly through the SDK's C++ interfaces. readFactory finds
 * the .so with findLibrary and opens it. It calls ModuleEntry if the library exports it, then asks
 * GetPluginFactory for the factory. It copies the factory's info and each class's info through
 * readClass, releases the interfaces and calls ModuleExit, and the DynamicLibrary closes the
 * library when it goes out of scope. fromChar8 and fromUtf16 turn the SDK structs' fixed-size
 * char8 and char16 fields into juce::String without reading past the field.
 */
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>

namespace Vst3Module
{

juce::File findLibrary (const juce::File& bundle)
{
    const auto name = bundle.getFileNameWithoutExtension() + ".so";

    for (const auto& archFolder : bundle.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux"))
        if (auto library = archFolder.getChildFile (name); library.existsAsFile())
            return library;

    // readFactory checks this fallback under Contents/missing with existsAsFile and reports that
    // the bundle has no library when the file is absent.
    return bundle.getChildFile ("Contents").getChildFile ("missing").getChildFile (name);
}

static juce::String fromChar8 (const Steinberg::char8* text, size_t capacity)
{
    // strnlen stops at the field's size, so a field filled to the end without a terminating zero
    // is read only up to its last byte.
    return juce::String::fromUTF8 (text, (int) strnlen (text, capacity));
}

static Vst3ClassInfo readClass (Steinberg::IPluginFactory& factory, Steinberg::IPluginFactory2* factory2,
                                Steinberg::IPluginFactory3* factory3, Steinberg::int32 index)
{
    // Each of the three queries fills its part on its own; a failed one leaves that part at its
    // defaults, and for the extended and Unicode parts also leaves their has-flag false.
    Vst3ClassInfo result;

    Steinberg::PClassInfo info {};

    if (factory.getClassInfo (index, &info) == Steinberg::kResultOk)
    {
        // Copies all 16 bytes of the class id as they are, with no reordering.
        std::memcpy (result.cid.data(), info.cid, result.cid.size());
        result.cardinality = info.cardinality;
        result.category = fromChar8 (info.category, sizeof (info.category));
        result.name = fromChar8 (info.name, sizeof (info.name));
    }

    Steinberg::PClassInfo2 info2 {};

    if (factory2 != nullptr && factory2->getClassInfo2 (index, &info2) == Steinberg::kResultOk)
    {
        result.hasInfo2 = true;
        result.classFlags = info2.classFlags;
        result.subCategories = fromChar8 (info2.subCategories, sizeof (info2.subCategories));
        result.vendor = fromChar8 (info2.vendor, sizeof (info2.vendor));
        result.version = fromChar8 (info2.version, sizeof (info2.version));
        result.sdkVersion = fromChar8 (info2.sdkVersion, sizeof (info2.sdkVersion));
    }

    Steinberg::PClassInfoW infoW {};

    if (factory3 != nullptr && factory3->getClassInfoUnicode (index, &infoW) == Steinberg::kResultOk)
    {
        result.hasUnicodeInfo = true;
        result.unicodeName = fromUtf16 (infoW.name);
    }

    return result;
}

std::optional<Vst3FactoryInfo> readFactory (const juce::File& bundle, juce::String& error)
{
    const auto libraryFile = findLibrary (bundle);

    if (! libraryFile.existsAsFile())
    {
        error = "no VST3 module library in " + bundle.getFullPathName();
        return std::nullopt;
    }

    // JUCE's DynamicLibrary closes the library in its destructor on every return path. Every
    // interface taken from it must therefore be released, and ModuleExit called, before the
    // function returns.
    juce::DynamicLibrary library;

    if (! library.open (libraryFile.getFullPathName()))
    {
        error = "cannot open " + libraryFile.getFullPathName();
        return std::nullopt;
    }

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*)();
    using GetFactoryFunction = Steinberg::IPluginFactory* (*)();

    auto moduleEntry = reinterpret_cast<EntryFunction> (library.getFunction ("ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFunction> (library.getFunction ("ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryFunction> (library.getFunction ("GetPluginFactory"));

    if (getFactory == nullptr)
    {
        error = libraryFile.getFullPathName() + " exports no GetPluginFactory";
        return std::nullopt;
    }

    // When exported, ModuleEntry runs with the library's native handle before the factory is
    // requested; if it fails, the function returns without calling ModuleExit.
    if (moduleEntry != nullptr && ! moduleEntry (library.getNativeHandle()))
    {
        error = "ModuleEntry of " + libraryFile.getFullPathName() + " failed";
        return std::nullopt;
    }

    Vst3FactoryInfo result;
    bool gotFactory = false;
    result.exportsModuleEntry = moduleEntry != nullptr;
    result.exportsModuleExit = moduleExit != nullptr;

    if (auto* factory = getFactory())
    {
        gotFactory = true;
        Steinberg::PFactoryInfo info {};

        if (factory->getFactoryInfo (&info) == Steinberg::kResultOk)
        {
            result.vendor = fromChar8 (info.vendor, sizeof (info.vendor));
            result.url = fromChar8 (info.url, sizeof (info.url));
            result.email = fromChar8 (info.email, sizeof (info.email));
            result.flags = info.flags;
        }

        Steinberg::IPluginFactory2* factory2 = nullptr;
        Steinberg::IPluginFactory3* factory3 = nullptr;
        // queryInterface leaves the pointer null when the factory lacks that interface; each
        // pointer it fills holds a reference that is released below.
        factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));
        factory->queryInterface (Steinberg::IPluginFactory3::iid, reinterpret_cast<void**> (&factory3));

        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
            result.classes.push_back (readClass (*factory, factory2, factory3, i));

        // The interfaces are released in reverse order of acquisition, with the factory last, all
        // before ModuleExit runs.
        if (factory3 != nullptr) factory3->release();
        if (factory2 != nullptr) factory2->release();
        factory->release();
    }

    // ModuleExit is called whether or not a factory came back, because ModuleEntry has already
    // succeeded by this point.
    if (moduleExit != nullptr)
        moduleExit();

    if (! gotFactory)
    {
        error = "GetPluginFactory of " + libraryFile.getFullPathName() + " returned no factory";
        return std::nullopt;
    }

    return result;
}

juce::String toHex (const std::array<std::uint8_t, 16>& cid)
{
    // A group size of 0 puts no spaces between bytes; each byte gives two digits, in the array's
    // order.
    return juce::String::toHexString (cid.data(), (int) cid.size(), 0).toUpperCase();
}

juce::String fromUtf16 (const Steinberg::char16* text, size_t capacity)
{
    // The cast below reads the SDK's units as JUCE's UTF-16 units, which works only when both have
    // the same size.
    static_assert (sizeof (Steinberg::char16) == sizeof (juce::CharPointer_UTF16::CharType));

    size_t length = 0;

    while (length < capacity && text[length] != 0)
        ++length;

    // A field filled to the end has no terminating zero, and JUCE's decoder looks one
    // unit past a high surrogate for its partner: leave out one that the field cuts off.
    if (length == capacity && length > 0 && text[length - 1] >= 0xd800 && text[length - 1] <= 0xdbff)
        --length;

    const auto* units = reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text);
    // The end pointer bounds the decoding, so the text needs no terminating zero.
    return juce::String (juce::CharPointer_UTF16 (units), juce::CharPointer_UTF16 (units + length));
}

}
