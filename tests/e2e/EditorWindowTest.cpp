// The plug-in's editor opened in a real window by the host tool, on a virtual X server.

#include "E2eSupport.h"

#include <set>

namespace
{

juce::File findOnPath (const juce::String& program)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
        if (auto candidate = juce::File (folder).getChildFile (program); candidate.existsAsFile())
            return candidate;

    return {};
}

class EditorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        xvfbRun = findOnPath ("xvfb-run");

        if (xvfbRun == juce::File())
            GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb); the editor test needs a virtual X server";

        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override  { folder.deleteRecursively(); }

    /** Runs the tool's screenshot mode under a fresh virtual X server. */
    juce::String screenshot (const juce::File& png, const juce::StringArray& extra, int& exitCode)
    {
        juce::StringArray command { xvfbRun.getFullPathName(), "-a", "-s", "-screen 0 1024x768x24",
                                    PINDRO_HOST_EXE, "--editor-screenshot", png.getFullPathName() };
        command.addArray (extra);

        juce::ChildProcess process;

        if (! process.start (command))
        {
            ADD_FAILURE() << "cannot start xvfb-run";
            return {};
        }

        const auto output = process.readAllProcessOutput();
        exitCode = process.waitForProcessToFinish (60000) ? (int) process.getExitCode() : -1;
        return output;
    }

    juce::File xvfbRun;
    const juce::File folder = juce::File::createTempFile ("pindro-editor");
};

TEST_F (EditorWindowTest, OpensAt420By460AndDrawsItsControls)
{
    const auto png = folder.getChildFile ("editor.png");
    int exitCode = -1;
    const auto output = screenshot (png, { "--wait-ms", "1500" }, exitCode);

    ASSERT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("editor size: 420x460")) << output;

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid()) << "no PNG at " << png.getFullPathName();
    EXPECT_EQ (image.getWidth(), 420);
    EXPECT_EQ (image.getHeight(), 460);

    // The window's black background with text and sliders on it: anti-aliased text alone
    // brings dozens of shades. An editor that failed to draw, or a capture that missed the
    // plug-in's embedded window, is one flat colour.
    std::set<juce::uint32> colours;
    int nonBlack = 0;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto argb = image.getPixelAt (x, y).getARGB() | 0xff000000u;
            colours.insert (argb);
            nonBlack += argb != 0xff000000u ? 1 : 0;
        }
    }

    EXPECT_GE (colours.size(), 16u);
    EXPECT_GT (nonBlack, 420 * 460 / 50) << "at least 2 % of the pixels are drawn on the background";
    EXPECT_LT (nonBlack, 420 * 460 / 2) << "the background is mostly the editor's black";

    // The title sits in the top left: its rows carry drawn pixels, the corner does not.
    const auto drawnIn = [&image] (juce::Rectangle<int> area)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += (image.getPixelAt (x, y).getARGB() & 0x00ffffffu) != 0 ? 1 : 0;

        return count;
    };

    EXPECT_GT (drawnIn ({ 16, 16, 150, 32 }), 50);
    EXPECT_EQ (drawnIn ({ 0, 0, 12, 12 }), 0);
}

}
