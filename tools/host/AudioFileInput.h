#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

/**
    An audio file read whole into memory, and the channel layout it is played to the
    plug-in with: a mono file on mono buses, a stereo file on stereo buses, and a file
    of more channels mixed down to mono (the average of all channels, which is the
    signal the plug-in would analyse from them anyway).
*/
struct AudioFileInput
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int fileChannels = 0;

    /** Reads WAV or AIFF. Returns
        nothing and sets error for a missing, unreadable or empty file. */
    static std::optional<AudioFileInput> read (const juce::File& file, juce::String& error);

    /** The layout for the plug-in's main input and output buses. */
    static juce::AudioChannelSet layoutFor (int numChannels);

    /** The audio with the channels of layoutFor: unchanged for one or two channels,
        otherwise mixed down to mono. */
    static juce::AudioBuffer<float> mixForLayout (const juce::AudioBuffer<float>& audio);
};
