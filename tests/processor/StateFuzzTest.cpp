/*  Corrupt and hostile state blocks, made deterministically: random blocks and
    mutations of valid ones. Whatever the block, restoring it must not crash or read
    outside it (run under the sanitizers to see the latter), must leave every
    parameter inside its range and whole where it is whole, and must leave a state
    that saves again; a block that fails the header checks changes nothing at all.
*/

#include "ProcessorTestUtils.h"

#include <cmath>
#include <cstring>
#include <random>

namespace
{
    using StateFuzz = ProcessorFixture;

    // The standard fixes mt19937's output bit for bit; the distributions it leaves
    // to the library are avoided so the blocks are the same everywhere.
    struct Random
    {
        std::mt19937 engine { 20240517u };

        std::uint32_t below (std::uint32_t n) { return n == 0 ? 0 : (std::uint32_t) (engine() % n); }
        std::uint8_t byte()                   { return (std::uint8_t) (engine() & 0xff); }
    };

    // Pieces of markup and encoding that reach the reader's less common paths.
    const char* const fragments[] = {
        "<", ">", "</", "/>", "\"", "'", "=", "&", "&amp;", "&#", "&#x1F600;", ";", "<!--", "-->",
        "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE", "<PARAM", " id=\"transpose\"", " value=\"",
        "<PARAMETERS>", "</PARAMETERS>", "base64:", " base64:value=\"QUJD\"", "\xF0", "\xC3", "\x80",
        "\xEF\xBB\xBF", "<a><a><a>", "1e308", "-nan", "inf", "" /* a zero byte */
    };

    bool failsHeaderChecks (const std::vector<std::uint8_t>& block)
    {
        if (block.size() <= 8 || std::memcmp (block.data(), "VC2!", 4) != 0)
            return true;

        const auto length = (std::int32_t) ((std::uint32_t) block[4] | ((std::uint32_t) block[5] << 8)
                                            | ((std::uint32_t) block[6] << 16) | ((std::uint32_t) block[7] << 24));
        return length <= 0 || block[8] == 0;
    }

    std::vector<std::uint8_t> mutate (std::vector<std::uint8_t> block, Random& random)
    {
        switch (random.below (7))
        {
            case 0: // flip a few bytes
                for (auto n = 1 + random.below (8); n > 0 && ! block.empty(); --n)
                    block[random.below ((std::uint32_t) block.size())] ^= (std::uint8_t) (1 + random.below (255));
                break;

            case 1: // truncate
                block.resize (random.below ((std::uint32_t) block.size() + 1));
                break;

            case 2: // another length word
            {
                const std::uint32_t size = (std::uint32_t) block.size();
                const std::uint32_t choices[] = { 0u, 1u, size - 9u, size - 8u, size - 10u, size + 1000u,
                                                  0x7fffffffu, 0x80000000u, 0xffffffffu, random.below (2 * size + 2),
                                                  (std::uint32_t) random.engine() };
                const auto length = choices[random.below (11)];

                for (int i = 0; i < 4; ++i)
                    block[(size_t) (4 + i)] = (std::uint8_t) (length >> (8 * i));
                break;
            }

            case 3: // insert random bytes
            {
                const auto position = random.below ((std::uint32_t) block.size() + 1);
                std::vector<std::uint8_t> junk (1 + random.below (64));

                for (auto& b : junk)
                    b = random.byte();

                block.insert (block.begin() + position, junk.begin(), junk.end());
                break;
            }

            case 4: // insert a piece of markup inside the text
            {
                const auto* fragment = fragments[random.below ((std::uint32_t) std::size (fragments))];
                const auto length = std::max<size_t> (1, std::strlen (fragment));
                const auto position = 8 + random.below ((std::uint32_t) block.size() - 8);
                block.insert (block.begin() + position, fragment, fragment + length);
                break;
            }

            case 5: // repeat a stretch of the text
            {
                const auto from = 8 + random.below ((std::uint32_t) block.size() - 8);
                const auto to = from + random.below ((std::uint32_t) block.size() - from);
                const std::vector<std::uint8_t> stretch (block.begin() + from, block.begin() + to);

                for (auto n = 1 + random.below (4); n > 0; --n)
                    block.insert (block.begin() + to, stretch.begin(), stretch.end());
                break;
            }

            default: // remove a stretch of the text
            {
                const auto from = 8 + random.below ((std::uint32_t) block.size() - 8);
                const auto to = from + random.below ((std::uint32_t) block.size() - from + 1);
                block.erase (block.begin() + from, block.begin() + to);
                break;
            }
        }

        return block;
    }

    void expectParametersInRange (PindroAudioProcessor& processor, int iteration)
    {
        for (auto* p : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto& id = ranged->getParameterID();
            const float value = rawValue (processor, id.toRawUTF8());
            const auto& range = ranged->getNormalisableRange();

            ASSERT_GE (value, range.start) << id << " after block " << iteration;
            ASSERT_LE (value, range.end) << id << " after block " << iteration;
            ASSERT_GE (ranged->getValue(), 0.0f) << id;
            ASSERT_LE (ranged->getValue(), 1.0f) << id;

            if (range.interval == 1.0f)
            {
                ASSERT_EQ (value, std::round (value)) << id << " after block " << iteration;
            }
        }
    }

    void expectSavesAWellFormedBlock (PindroAudioProcessor& processor, int iteration)
    {
        const auto saved = stateOf (processor);
        ASSERT_GE (saved.size(), 9u) << iteration;
        ASSERT_EQ (std::memcmp (saved.data(), "VC2!", 4), 0) << iteration;
        const auto length = (std::uint32_t) saved[4] | ((std::uint32_t) saved[5] << 8)
                          | ((std::uint32_t) saved[6] << 16) | ((std::uint32_t) saved[7] << 24);
        ASSERT_EQ (length, saved.size() - 9) << iteration;
        ASSERT_EQ (saved.back(), 0) << iteration;
    }
}

TEST_F (StateFuzz, CorruptAndRandomBlocksNeverLeaveAParameterOutOfRange)
{
    Random random;

    // Valid starting points: the defaults, other values, and further content.
    std::vector<std::vector<std::uint8_t>> seeds { stateOf (processor) };
    setPlainValue (processor, ParamIDs::sensitivity, 0.3f);
    setPlainValue (processor, ParamIDs::gateThresholdDb, -12.5f);
    setPlainValue (processor, ParamIDs::transpose, -24.0f);
    setPlainValue (processor, ParamIDs::midiChannel, 16.0f);
    setPlainValue (processor, ParamIDs::fixedVelocity, 1.0f);
    setPlainValue (processor, ParamIDs::fixedVelocityValue, 1.0f);
    seeds.push_back (stateOf (processor));
    seeds.push_back (makeStateBlock (std::string (xmlDeclaration)
                                     + "<PARAMETERS a=\"1\"><PARAM id=\"transpose\" value=\"3\" base64:blob=\"AAEC\"/>"
                                       "<X><Y id=\"midiChannel\" value=\"7\"/></X><!-- note --><![CDATA[text]]>"
                                       "<PARAM id=\"sensitivity\" value=\"0.25\"/></PARAMETERS>"));

    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        std::vector<std::uint8_t> block;

        if (iteration % 10 == 9)
        {
            block.resize (random.below (600));

            for (auto& b : block)
                b = random.byte();

            if (block.size() >= 4 && random.below (2) == 0)
                std::memcpy (block.data(), "VC2!", 4);
        }
        else
        {
            block = seeds[random.below ((std::uint32_t) seeds.size())];

            for (auto n = 1 + random.below (3); n > 0 && block.size() > 8; --n)
                block = mutate (block, random);
        }

        const auto before = stateOf (processor);
        restoreState (processor, block);

        if (failsHeaderChecks (block))
        {
            ASSERT_EQ (stateOf (processor), before) << "ignored block " << iteration << " changed the state";
        }

        expectParametersInRange (processor, iteration);
        expectSavesAWellFormedBlock (processor, iteration);

        if (HasFatalFailure())
            return;

        // Whatever was accepted saves a block that gives a fresh instance the same
        // values. (Not always the same text: a value text that was limited to a
        // parameter already at that limit stays in the tree as written.)
        if (iteration % 50 == 0)
        {
            PindroAudioProcessor other;
            restoreState (other, stateOf (processor));

            for (auto* p : processor.getParameters())
            {
                const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
                ASSERT_EQ (rawValue (other, id.toRawUTF8()), rawValue (processor, id.toRawUTF8())) << id << " " << iteration;
            }
        }
    }
}
