// Replays every seed of the state fuzzer's corpus (fuzz/corpus/state) through the
// same checks as the fuzz target (fuzz/StateRoundTrip.h), in every build, with or
// without clang. The corpus holds the fresh-instance block, edited ones, and each
// input the fuzzer found a fault with.

#include "PindroAudioProcessor.h"
#include "StateRoundTrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace
{
    juce::File corpusDirectory() { return juce::File (PINDRO_STATE_CORPUS_DIR); }

    std::vector<std::string> corpusFileNames()
    {
        std::vector<std::string> names;

        for (const auto& file : corpusDirectory().findChildFiles (juce::File::findFiles, false))
            names.push_back (file.getFileName().toStdString());

        std::sort (names.begin(), names.end());
        return names;
    }

    class StateCorpus : public ::testing::TestWithParam<std::string>
    {
    protected:
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
    };
}

// The seed the others were edited from must stay what a new instance saves, or the
// corpus drifts away from the states that hosts really hold.
TEST (StateCorpusFiles, TheFreshInstanceSeedIsWhatANewInstanceSaves)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PindroAudioProcessor processor;
    juce::MemoryBlock saved, seed;
    processor.getStateInformation (saved);

    ASSERT_TRUE (corpusDirectory().getChildFile ("fresh-instance").loadFileAsData (seed));
    EXPECT_EQ (seed, saved);
}

TEST_P (StateCorpus, RestoresWithParametersInRangeAndSavesAFixedPoint)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (corpusDirectory().getChildFile (GetParam()).loadFileAsData (block));

    EXPECT_EQ (checkStateRoundTrip (block.getData(), block.getSize()), juce::String());
}

INSTANTIATE_TEST_SUITE_P (Seeds, StateCorpus, ::testing::ValuesIn (corpusFileNames()),
                          [] (const ::testing::TestParamInfo<std::string>& paramInfo)
                          {
                              std::string name;

                              for (auto c : paramInfo.param)
                                  name += std::isalnum ((unsigned char) c) ? c : '_';

                              return name;
                          });
