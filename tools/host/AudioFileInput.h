#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    An audio file opened for reading block by block, and the channel layout it is played
    to the plug-in with: a mono file on mono buses, a stereo file on stereo buses, and a
    file of more channels mixed down to mono (the average of all channels, which is the
    signal the plug-in would analyse from them anyway).

    Opening checks the header against the file before anything is read: a file is
    refused when its sample rate lies outside the supported range, when it has more
    channels than the tool reads, when its sample format is one the reader cannot
    convert, or when it claims more samples than its bytes can hold.
*/
class AudioFileInput final
{
public:
    /** The sample rates the tool plays to the plug-in. The analysis window is sized
        from the rate (a power of two holding two periods of 60 Hz), so its cost per
        second grows with the square of the rate; below 8 kHz the upper notes of a
        voice or a flute lie too close to the Nyquist frequency. */
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 192000.0;

    /** The most channels a file may have (more than two are mixed down to mono): any
        speaker layout or seventh-order ambisonics, and far below the frame size at which
        JUCE's WAV and AIFF readers, whose buffer holds 5760 bytes, stop making progress. */
    static constexpr int maxChannels = 64;

    /** Opens a WAV or AIFF file and checks its header. Returns nullptr and sets error
        for a missing, unreadable, empty or refused file. */
    static std::unique_ptr<AudioFileInput> open (const juce::File& file, juce::String& error);

    double getSampleRate() const noexcept              { return reader->sampleRate; }
    juce::int64 getLengthInSamples() const noexcept    { return reader->lengthInSamples; }
    int getFileChannels() const noexcept               { return (int) reader->numChannels; }

    /** The layout for the plug-in's main input and output buses. */
    juce::AudioChannelSet getLayout() const;

    /** Reads block.getNumSamples() samples from start into block, which has the channel
        count of getLayout(); returns false when the reader fails. Past the end of the
        file the block is filled with silence. */
    bool read (juce::AudioBuffer<float>& block, juce::int64 start);

private:
    explicit AudioFileInput (std::unique_ptr<juce::AudioFormatReader>);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> fileBlock;   // all of the file's channels, before the mix-down

    JUCE_DECLARE_NON_COPYABLE (AudioFileInput)
};
