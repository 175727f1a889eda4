// pindro-editor-picture: draws the plug-in's editor at its initial size, hearing a held
// A4, as a user sees it in a VST3 host (the editor paints nothing itself and the host's
// VST3 wrapper fills black behind it), and writes the picture as a PNG. The README's
// docs/editor.png comes from here: cmake --build build --target editor-picture
//
// Usage: pindro-editor-picture OUTPUT.png

#include "PindroAudioProcessor.h"
#include "PindroAudioProcessorEditor.h"

#include <iostream>
#include <memory>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: pindro-editor-picture OUTPUT.png\n";
        return 1;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    juce::ScopedJuceInitialiser_GUI juceGui;
    PindroAudioProcessor processor;
    processor.currentFrequency.store (440.0);
    processor.currentVoiced.store (true);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    if (auto* pindroEditor = dynamic_cast<PindroAudioProcessorEditor*> (editor.get()))
        pindroEditor->timerCallback();

    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    juce::Image picture (juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);

    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (snapshot, 0, 0);
    }

    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (picture, out))
    {
        std::cerr << "pindro-editor-picture: cannot write " << file.getFullPathName() << '\n';
        return 1;
    }

    std::cout << "wrote " << file.getFullPathName() << " (" << picture.getWidth() << "x" << picture.getHeight() << ")\n";
    return 0;
}
