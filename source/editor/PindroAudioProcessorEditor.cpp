#include "PindroAudioProcessorEditor.h"

#include "ParamIDs.h"

#include <array>
#include <cmath>

namespace
{
    constexpr std::array<const char*, 12> noteNames { "C", "C#", "D", "D#", "E", "F",
                                                      "F#", "G", "G#", "A", "A#", "B" };

    // The default typeface at the given height and style.
    juce::Font makeFont (float height, int styleFlags)
    {
       #if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (juce::String(), height, styleFlags));
       #else
        // JUCE 7 maps only its placeholder name to the default typeface: given an empty
        // name it falls back to a regular face and draws bold text plain. This
        // constructor uses the placeholder.
        return juce::Font (height, styleFlags);
       #endif
    }
}

PindroAudioProcessorEditor::PindroAudioProcessorEditor (PindroAudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      processorRef (processorToEdit)
{
    titleLabel.setFont (makeFont (24.0f, juce::Font::bold));

    subtitleLabel.setFont (makeFont (13.0f, juce::Font::plain));
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::grey);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (subtitleLabel);

    noteLabel.setFont (makeFont (40.0f, juce::Font::bold));
    noteLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (noteLabel);

    frequencyLabel.setJustificationType (juce::Justification::centred);
    frequencyLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    addAndMakeVisible (frequencyLabel);

    setupSlider (sensitivitySlider, *this);
    setupSlider (gateSlider, *this);
    setupSlider (transposeSlider, *this);
    setupSlider (channelSlider, *this);
    setupSlider (fixedVelocitySlider, *this);

    addAndMakeVisible (sensitivityLabel);
    addAndMakeVisible (gateLabel);
    addAndMakeVisible (transposeLabel);
    addAndMakeVisible (channelLabel);
    addAndMakeVisible (fixedVelocityToggle);

    // Each attachment gives its control the parameter's range, step, texts and default
    // (double-click value), and shows the parameter's current value at once.
    auto& state = processorRef.apvts;
    sensitivityAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::sensitivity, sensitivitySlider);
    gateAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::gateThresholdDb, gateSlider);
    transposeAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::transpose, transposeSlider);
    channelAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::midiChannel, channelSlider);
    fixedVelocityValueAttachment = std::make_unique<SliderAttachment> (state, ParamIDs::fixedVelocityValue, fixedVelocitySlider);
    fixedVelocityAttachment = std::make_unique<ButtonAttachment> (state, ParamIDs::fixedVelocity, fixedVelocityToggle);

    setResizable (true, true);
    setResizeLimits (360, 420, 700, 700);
    setSize (420, 460);

    startTimer (50);
}

PindroAudioProcessorEditor::~PindroAudioProcessorEditor()
{
    // First, so that no tick can meet a half-destroyed editor.
    stopTimer();
}

void PindroAudioProcessorEditor::setupSlider (juce::Slider& slider, PindroAudioProcessorEditor& editor)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 20);
    editor.addAndMakeVisible (slider);
}

void PindroAudioProcessorEditor::resized()
{
    // Fixed row heights; only the widths follow the window. Where the window is
    // smaller than the content, the lowest rows lose height first.
    auto area = getLocalBounds().reduced (16);

    auto header = area.removeFromTop (56);
    titleLabel.setBounds (header.removeFromTop (32));
    subtitleLabel.setBounds (header);
    area.removeFromTop (8);

    noteLabel.setBounds (area.removeFromTop (56));
    frequencyLabel.setBounds (area.removeFromTop (20));
    area.removeFromTop (16);

    auto layoutRow = [&area] (juce::Label& label, juce::Slider& slider)
    {
        auto row = area.removeFromTop (24);
        label.setBounds (row.removeFromLeft (140));
        slider.setBounds (row);
        area.removeFromTop (8);
    };

    layoutRow (sensitivityLabel, sensitivitySlider);
    layoutRow (gateLabel, gateSlider);
    layoutRow (transposeLabel, transposeSlider);
    layoutRow (channelLabel, channelSlider);

    auto lastRow = area.removeFromTop (24);
    fixedVelocityToggle.setBounds (lastRow.removeFromLeft (140));
    fixedVelocitySlider.setBounds (lastRow);
}

void PindroAudioProcessorEditor::timerCallback()
{
    auto showListening = [this]
    {
        noteLabel.setText ("--", juce::dontSendNotification);
        frequencyLabel.setText ("Listening...", juce::dontSendNotification);
    };

    // The audio thread stores the frequency before the flag, so loading the flag first
    // never pairs it with the frequency of an older estimate.
    if (! processorRef.currentVoiced.load())
    {
        showListening();
        return;
    }

    const auto frequency = processorRef.currentFrequency.load();
    const auto noteNumberExact = 12.0 * std::log2 (frequency / 440.0) + 69.0;

    // A set flag can meet the 0.0 Hz of a later unvoiced estimate. That, and any
    // frequency at or below about 7.943 Hz, negative or not finite, names no note
    // from 0 up: show the listening texts rather than round an undefined value.
    if (! (std::isfinite (noteNumberExact) && noteNumberExact > -0.5))
    {
        showListening();
        return;
    }

    const auto noteNumber = static_cast<int> (std::lround (noteNumberExact));
    const auto cents = static_cast<int> (std::lround ((noteNumberExact - static_cast<double> (noteNumber)) * 100.0));

    noteLabel.setText (midiNoteName (noteNumber), juce::dontSendNotification);
    frequencyLabel.setText (juce::String (frequency, 1) + " Hz  (" + (cents >= 0 ? "+" : "")
                                + juce::String (cents) + "c)",
                            juce::dontSendNotification);
}

juce::String PindroAudioProcessorEditor::midiNoteName (int noteNumber)
{
    if (noteNumber < 0)
        return "--";

    return juce::String (noteNames[static_cast<size_t> (noteNumber % 12)]) + juce::String (noteNumber / 12 - 1);
}
