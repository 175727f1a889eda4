// Renders the editor as a user sees it in a VST3 host and writes the pictures as PNGs:
// the editor paints nothing itself and the host's VST3 wrapper fills black behind it,
// so each picture is the editor's snapshot drawn over black. The read-out shows a held
// A4. Fails unless every picture was written and reads back at its size.
//
// Usage: pindro_editor_snapshot [output directory]

#include "PindroAudioProcessor.h"
#include "PindroAudioProcessorEditor.h"

#include <iostream>
#include <memory>

namespace
{
    bool writePicture (PindroAudioProcessorEditor& editor, int width, int height, const juce::File& file)
    {
        editor.setSize (width, height);

        const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds());
        juce::Image picture (juce::Image::RGB, width, height, false);

        {
            juce::Graphics g (picture);
            g.fillAll (juce::Colours::black);
            g.drawImageAt (snapshot, 0, 0);
        }

        file.deleteFile();

        {
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;

            if (! out.openedOk() || ! png.writeImageToStream (picture, out))
            {
                std::cerr << "could not write " << file.getFullPathName() << '\n';
                return false;
            }
        }

        const auto written = juce::ImageFileFormat::loadFrom (file);

        if (! written.isValid() || written.getWidth() != width || written.getHeight() != height)
        {
            std::cerr << file.getFullPathName() << " does not read back as a " << width << " by " << height << " picture\n";
            return false;
        }

        // Something beside the black background must have been drawn.
        const juce::Image::BitmapData pixels (written, juce::Image::BitmapData::readOnly);
        int lit = 0;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (pixels.getPixelColour (x, y).getBrightness() > 0.5f)
                    ++lit;

        if (lit == 0)
        {
            std::cerr << file.getFullPathName() << " is black\n";
            return false;
        }

        std::cout << "wrote " << file.getFullPathName() << '\n';
        return true;
    }
}

int main (int argc, char* argv[])
{
    const auto outputDirectory = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                          : juce::File::getCurrentWorkingDirectory();

    if (! outputDirectory.createDirectory())
    {
        std::cerr << "cannot create " << outputDirectory.getFullPathName() << '\n';
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juceGui;
    PindroAudioProcessor processor;

    processor.currentFrequency.store (440.0);
    processor.currentVoiced.store (true);

    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    auto* editor = dynamic_cast<PindroAudioProcessorEditor*> (created.get());

    if (editor == nullptr)
    {
        std::cerr << "createEditor did not make a PindroAudioProcessorEditor\n";
        return 1;
    }

    editor->timerCallback();

    auto ok = writePicture (*editor, 420, 460, outputDirectory.getChildFile ("editor-420x460.png"));
    ok = writePicture (*editor, 700, 700, outputDirectory.getChildFile ("editor-700x700.png")) && ok;

    created.reset();
    return ok ? 0 : 1;
}
