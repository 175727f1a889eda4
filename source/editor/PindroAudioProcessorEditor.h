#pragma once

#include "PindroAudioProcessor.h"

// Placeholder until the real editor lands: the framework's generic parameter editor.
class PindroAudioProcessorEditor final : public juce::GenericAudioProcessorEditor
{
public:
    explicit PindroAudioProcessorEditor (PindroAudioProcessor& p) : juce::GenericAudioProcessorEditor (p) {}
};
