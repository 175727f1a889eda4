#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <iomanip>
#include <ostream>
#include <vector>

/*  Helpers for checking what ends up in a juce::MidiBuffer: every event as its
    sample offset and raw bytes, in the buffer's own order, comparable with == and
    printable by GoogleTest.
*/
struct MidiEventRecord
{
    int sampleOffset = 0;
    std::vector<juce::uint8> bytes;

    bool operator== (const MidiEventRecord& other) const
    {
        return sampleOffset == other.sampleOffset && bytes == other.bytes;
    }

    bool operator!= (const MidiEventRecord& other) const { return ! operator== (other); }
};

inline std::ostream& operator<< (std::ostream& stream, const MidiEventRecord& event)
{
    stream << "@" << event.sampleOffset << " [";
    const char* separator = "";

    for (auto byte : event.bytes)
    {
        stream << separator << std::hex << std::setw (2) << std::setfill ('0') << (int) byte;
        separator = " ";
    }

    return stream << std::dec << std::setfill (' ') << "]";
}

/** Every event of the buffer in order, as (sample offset, bytes). */
inline std::vector<MidiEventRecord> collectMidiEvents (const juce::MidiBuffer& buffer)
{
    std::vector<MidiEventRecord> events;

    for (const auto metadata : buffer)
        events.push_back ({ metadata.samplePosition,
                            std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes) });

    return events;
}

/** A note-on as raw bytes; channel 1 to 16 gives status 0x90 to 0x9F. */
inline MidiEventRecord noteOnEvent (int sampleOffset, int channel, int note, int velocity)
{
    return { sampleOffset, { (juce::uint8) (0x90 + channel - 1), (juce::uint8) note, (juce::uint8) velocity } };
}

/** A note-off as raw bytes, velocity 0; channel 1 to 16 gives status 0x80 to 0x8F. */
inline MidiEventRecord noteOffEvent (int sampleOffset, int channel, int note)
{
    return { sampleOffset, { (juce::uint8) (0x80 + channel - 1), (juce::uint8) note, 0 } };
}
