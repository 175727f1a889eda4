/*  Corrupt and hostile state blocks, made deterministically: random blocks and
    mutations of valid ones, each put through the fuzz target's oracle
    (StateRoundTrip.h) in every build. Run under the sanitizers, a block that makes
    the restore read outside its memory fails too.
*/

#include "ProcessorTestUtils.h"
#include "StateRoundTrip.h"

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
        "\xEF\xBB\xBF", "<a><a><a>", "1e308", "-nan", "inf", "<!DOCTYPE PARAMETERS [", "]>",
        "<!ENTITY e \"x\">", "&e;", " SYSTEM \"><a>\"", "<?pi >?>", "&#x00000002E;", "" /* a zero byte */
    };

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
}

TEST_F (StateFuzz, CorruptAndRandomBlocksPassTheStateOracle)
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

        ASSERT_EQ (checkStateRoundTrip (block.data(), block.size()), juce::String()) << "block " << iteration;
    }
}
