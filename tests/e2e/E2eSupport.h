#pragma once

#include "HostedPlugin.h"
#include "PindroBundlePath.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** The bundle that this build made. */
inline juce::File pindroBundle()
{
    return juce::File (juce::String (PINDRO_BUNDLE_PATH));
}

/** A fresh instance of the built plug-in, loaded through JUCE's VST3 hosting. */
class PindroE2eTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = load();
        ASSERT_NE (plugin, nullptr);
    }

    static std::unique_ptr<HostedPlugin> load()
    {
        juce::String error;
        auto loaded = HostedPlugin::load (pindroBundle(), error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }

    std::unique_ptr<HostedPlugin> plugin;
};

/** A buffer with the signal on every one of numChannels channels. */
inline juce::AudioBuffer<float> toBuffer (const std::vector<float>& signal, int numChannels)
{
    juce::AudioBuffer<float> buffer (numChannels, (int) signal.size());

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, signal.data(), (int) signal.size());

    return buffer;
}

/** signal followed by silence, numSamples in all. */
inline std::vector<float> thenSilence (std::vector<float> signal, int numSamples)
{
    signal.resize ((size_t) numSamples, 0.0f);
    return signal;
}

struct SentMessage
{
    int sample;
    juce::MidiMessage message;
};

inline std::vector<SentMessage> messagesOf (const juce::MidiBuffer& midi)
{
    std::vector<SentMessage> messages;

    for (const auto metadata : midi)
        messages.push_back ({ metadata.samplePosition, metadata.getMessage() });

    return messages;
}

/** The analysis window and hop the plug-in uses at a sample rate: the smallest power of
    two holding two periods of 60 Hz, and a quarter of it. */
struct AnalysisGrid
{
    int windowSize, hopSize;

    explicit AnalysisGrid (double sampleRate)
    {
        const auto twoPeriods = 2 * (int) std::ceil (sampleRate / 60.0);
        windowSize = 1;

        while (windowSize < twoPeriods)
            windowSize *= 2;

        hopSize = windowSize / 4;
    }

    /** The sample at which the analysis with this index (0 for the first) runs: the
        first when the window has filled, then one every hop. */
    int analysisSample (int index) const  { return windowSize - 1 + index * hopSize; }

    /** The first analysis at or after a sample. */
    int firstAnalysisFrom (int sample) const
    {
        if (sample <= analysisSample (0))
            return analysisSample (0);

        return analysisSample ((sample - analysisSample (0) + hopSize - 1) / hopSize);
    }
};

/** The level of the window that an analysis at lastSample sees. */
inline float windowLevel (const std::vector<float>& mono, int lastSample, int windowSize)
{
    return rmsLevel (mono.data() + lastSample - windowSize + 1, windowSize);
}

/** The note-on velocity for a level: decibels mapped from -40..0 dB onto 1..127. */
inline int velocityForLevel (float level)
{
    const auto dB = level > 0.0f ? std::max (-60.0f, 20.0f * std::log10 (level)) : -60.0f;
    const auto t = std::clamp ((dB + 40.0f) / 40.0f, 0.0f, 1.0f);
    return (int) std::round (126.0f * t) + 1;
}
