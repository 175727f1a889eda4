#pragma once

#include "MidiTestHelpers.h"
#include "ParamIDs.h"
#include "PindroAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

/*  Helpers for driving the processor the way a host does: set parameters through
    the parameter objects, hand it blocks of audio and read back its MIDI and state.
*/

/** A processor with the framework's message thread facilities in place, as a
    host's plug-in client has them. No display is needed. */
struct ProcessorFixture : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PindroAudioProcessor processor;
};

inline juce::RangedAudioParameter& parameter (PindroAudioProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

/** Sets a parameter to a plain value the way a host or the editor does. */
inline void setPlainValue (PindroAudioProcessor& processor, const char* id, float plainValue)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

/** The value that block processing reads for a parameter. */
inline float rawValue (PindroAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

/** Runs one block whose channels all carry the given mono samples; returns its MIDI. */
inline std::vector<MidiEventRecord> processSamples (PindroAudioProcessor& processor, const std::vector<float>& samples,
                                              int numChannels = 1)
{
    juce::AudioBuffer<float> buffer (numChannels, (int) samples.size());

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, samples.data(), (int) samples.size());

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return collectMidiEvents (midi);
}

inline std::vector<std::uint8_t> stateOf (PindroAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

/** The XML text of a state block, without its header and terminator. */
inline std::string stateText (const std::vector<std::uint8_t>& block)
{
    return block.size() < 9 ? std::string() : std::string (block.begin() + 8, block.end() - 1);
}

/** A binary XML state block around the given text: "VC2!", the text's length, the
    text and a zero byte. lengthWord replaces the length when given. */
inline std::vector<std::uint8_t> makeStateBlock (const std::string& text, std::int64_t lengthWord = -1)
{
    const auto length = (std::uint32_t) (lengthWord >= 0 ? lengthWord : (std::int64_t) text.size());
    std::vector<std::uint8_t> block (text.size() + 9, 0);
    block[0] = 0x56;
    block[1] = 0x43;
    block[2] = 0x32;
    block[3] = 0x21;

    for (size_t i = 0; i < 4; ++i)
        block[4 + i] = (std::uint8_t) (length >> (8 * i));

    std::copy (text.begin(), text.end(), block.begin() + 8);
    return block;
}

inline void restoreState (PindroAudioProcessor& processor, const std::vector<std::uint8_t>& block)
{
    processor.setStateInformation (block.data(), (int) block.size());
}

inline constexpr const char* xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
