#include "AudioFileInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

std::optional<AudioFileInput> AudioFileInput::read (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return std::nullopt;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + " as audio (not a WAV or AIFF file?)";
        return std::nullopt;
    }

    if (reader->numChannels == 0 || reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0)
    {
        error = file.getFullPathName() + " holds no audio";
        return std::nullopt;
    }

    if (reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = file.getFullPathName() + " is too long";
        return std::nullopt;
    }

    AudioFileInput input;
    input.sampleRate = reader->sampleRate;
    input.fileChannels = (int) reader->numChannels;
    input.audio.setSize (input.fileChannels, (int) reader->lengthInSamples);

    if (! reader->read (&input.audio, 0, input.audio.getNumSamples(), 0, true, true))
    {
        error = "error while reading " + file.getFullPathName();
        return std::nullopt;
    }

    return input;
}

juce::AudioChannelSet AudioFileInput::layoutFor (int numChannels)
{
    return numChannels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
}

juce::AudioBuffer<float> AudioFileInput::mixForLayout (const juce::AudioBuffer<float>& audio)
{
    const auto numChannels = audio.getNumChannels();

    if (numChannels <= 2)
        return audio;

    juce::AudioBuffer<float> mono (1, audio.getNumSamples());
    mono.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        mono.addFrom (0, 0, audio, ch, 0, audio.getNumSamples(), 1.0f / (float) numChannels);

    return mono;
}
