#include "AudioFileInput.h"

namespace
{

/** Why the header cannot be played, or an empty string when it can. The reader takes
    the header's word for the channel count, the sample rate and the length; nothing
    here reads a sample. */
juce::String checkHeader (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    if (reader.numChannels > (unsigned int) AudioFileInput::maxChannels)
        return "has " + juce::String (reader.numChannels) + " channels; the tool reads at most "
               + juce::String (AudioFileInput::maxChannels);

    if (! (reader.sampleRate >= AudioFileInput::minSampleRate && reader.sampleRate <= AudioFileInput::maxSampleRate))
        return "has a sample rate of " + juce::String (reader.sampleRate) + " Hz; supported are "
               + juce::String (AudioFileInput::minSampleRate) + " to " + juce::String (AudioFileInput::maxSampleRate) + " Hz";

    // The readers convert 8, 16, 24 and 32 bits per sample and leave other sizes unread.
    const auto bits = reader.bitsPerSample;

    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "has samples of " + juce::String (bits) + " bits; the tool reads 8, 16, 24 or 32";

    // An AIFF header's frame count is unsigned; the reader takes counts of 2^31 and more
    // as negative.
    if (reader.lengthInSamples < 0)
        return "claims more samples than its " + juce::String (fileBytes) + " bytes can hold (cut short or damaged?)";

    if (reader.numChannels == 0 || reader.lengthInSamples == 0)
        return "holds no audio";

    // A reader counts the samples that the header claims and pads what the file lacks
    // with silence; a claim beyond the file's own bytes is a damaged or hostile header.
    // (The header's bytes count too, so a claim within a header's size of the truth
    // passes and reads as a few samples of silence at the end.)
    const auto bitsPerFrame = (juce::int64) reader.numChannels * (juce::int64) bits;

    if (reader.lengthInSamples > fileBytes * 8 / bitsPerFrame)
        return "claims " + juce::String (reader.lengthInSamples) + " samples, more than its "
               + juce::String (fileBytes) + " bytes can hold (cut short or damaged?)";

    return {};
}

/** For a WAV or AIFF file that no reader takes: what its header says about its samples.
    An empty string for a file that is neither. */
juce::String describeUnreadableSamples (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};

    char riff[4] {}, form[4] {};
    in.read (riff, 4);
    in.readInt();
    in.read (form, 4);
    const juce::String container (riff, 4), kind (form, 4);

    if ((container == "FORM") && (kind == "AIFF" || kind == "AIFC"))
        return "is an AIFF file whose sample format the tool cannot read (it reads uncompressed samples of 8, 16, 24 or 32 bits)";

    if (! ((container == "RIFF" || container == "RF64") && kind == "WAVE"))
        return {};

    // The chunks that follow, up to the format chunk.
    while (! in.isExhausted())
    {
        char id[4] {};

        if (in.read (id, 4) != 4)
            break;

        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto next = in.getPosition() + size + (size & 1);

        if (juce::String (id, 4) == "fmt " && size >= 16)
        {
            auto tag = (int) (juce::uint16) in.readShort();
            in.skipNextBytes (12);   // channels, rate, bytes per second, frame size
            const int bits = (juce::uint16) in.readShort();

            if (tag == 0xfffe && size >= 26)   // extensible: the subformat's first two bytes
            {
                in.skipNextBytes (8);
                tag = (juce::uint16) in.readShort();
            }

            if (tag == 1 || tag == 3)
                return "has " + juce::String (bits) + "-bit " + (tag == 3 ? "floating-point" : "integer")
                       + " samples, a sample format the tool cannot read (it reads samples of 8, 16, 24 or 32 bits)";

            return "has samples in WAV format " + juce::String (tag) + " (compressed?), a sample format the tool "
                   "cannot read (it reads uncompressed samples of 8, 16, 24 or 32 bits)";
        }

        if (! in.setPosition (next))
            break;
    }

    return "is a WAV file without a readable format chunk";
}

}

std::unique_ptr<AudioFileInput> AudioFileInput::open (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        if (const auto why = describeUnreadableSamples (file); why.isNotEmpty())
            error = file.getFullPathName() + " " + why;
        else
            error = "cannot read " + file.getFullPathName() + " as audio (not a WAV or AIFF file?)";

        return nullptr;
    }

    if (const auto problem = checkHeader (*reader, file.getSize()); problem.isNotEmpty())
    {
        error = file.getFullPathName() + " " + problem;
        return nullptr;
    }

    return std::unique_ptr<AudioFileInput> (new AudioFileInput (std::move (reader)));
}

AudioFileInput::AudioFileInput (std::unique_ptr<juce::AudioFormatReader> fileReader)
    : reader (std::move (fileReader))
{
}

juce::AudioChannelSet AudioFileInput::getLayout() const
{
    return getFileChannels() == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
}

bool AudioFileInput::read (juce::AudioBuffer<float>& block, juce::int64 start)
{
    const auto numSamples = block.getNumSamples();
    const auto numChannels = getFileChannels();

    if (numChannels <= 2)
        return reader->read (block.getArrayOfWritePointers(), block.getNumChannels(), start, numSamples);

    fileBlock.setSize (numChannels, numSamples, false, false, true);

    if (! reader->read (fileBlock.getArrayOfWritePointers(), numChannels, start, numSamples))
        return false;

    block.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        block.addFrom (0, 0, fileBlock, ch, 0, numSamples, 1.0f / (float) numChannels);

    return true;
}
