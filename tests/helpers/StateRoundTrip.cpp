/*
 * Restores the given block into a new processor inside a try, so that an exception becomes a
 * message, then runs checks that each return an empty string on success or a description, and
 * stops at the first description. The order is fixed: the guard's outline against the framework
 * reader's, the effect of an ignored block on a saved state, parameter ranges, save and restore
 * into the same and into a fresh instance, and last one block of audio through the restored
 * processor.
 */
#include "StateRoundTrip.h"

#include "ExactlyEqual.h"

#include "PindroAudioProcessor.h"
#include "StateBlockGuard.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
    juce::String checkParametersInRange (PindroAudioProcessor& processor, const juce::String& when)
    {
        const auto& parameters = processor.getParameters();

        // Any other count than six fails at once, before any parameter is looked at.
        if (parameters.size() != 6)
            return when + ": the processor has " + juce::String (parameters.size()) + " parameters";

        for (auto* parameter : parameters)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr)
                return when + ": a parameter is not a ranged parameter";

            const auto where = when + ", " + ranged->paramID + ": ";
            const float normalised = ranged->getValue();

            // Written as a negated range test so that a NaN, which fails both comparisons, is
            // reported too.
            if (! (normalised >= 0.0f && normalised <= 1.0f))
                return where + "normalised value " + juce::String (normalised) + " outside 0..1";

            // The value that block processing reads comes from the tree state, not from the
            // parameter object, so the two are compared below.
            auto* raw = processor.apvts.getRawParameterValue (ranged->paramID);

            if (raw == nullptr)
                return where + "no value for block processing";

            const float plain = raw->load();
            const auto& range = ranged->getNormalisableRange();

            if (! (plain >= range.start && plain <= range.end))
                return where + "plain value " + juce::String (plain) + " outside "
                       + juce::String (range.start) + ".." + juce::String (range.end);

            // Only whole numbers pass here, whatever the interval is: a plain value of 2.5 fails
            // even for an interval of 0.5.
            if (range.interval > 0.0f && ! exactlyEqual (plain, std::round (plain)))
                return where + "stepped parameter holds " + juce::String (plain);

            // Bitwise equality: the value that block processing reads must be exactly what the
            // parameter's normalised value maps to, not just close to it.
            if (! exactlyEqual (plain, ranged->convertFrom0to1 (normalised)))
                return where + "block processing reads " + juce::String (plain) + " but the parameter holds "
                       + juce::String (ranged->convertFrom0to1 (normalised));
        }

        return {};
    }

    // Elements and attribute names in the form of the guard's outline; text is no element.
    void addOutline (const juce::XmlElement& element, std::string& outline)
    {
        // Example: an element A with attributes x and y and one child B without attributes gives
        // "<A x y><B>//".
        outline += "<" + element.getTagName().toStdString();

        for (int i = 0; i < element.getNumAttributes(); ++i)
            outline += " " + element.getAttributeName (i).toStdString();

        outline += ">";

        for (const auto* child : element.getChildIterator())
            if (! child->isTextElement())
                addOutline (*child, outline);

        outline += "/";
    }

    // Sets whether the reader gives an element that the processor takes (a root named
    // "PARAMETERS" in any case); otherwise the restore ignores the block.
    juce::String checkReaderReadsWhatTheGuardRead (const void* data, int size, const std::string& guardOutline,
                                                   bool& processorTakesElement)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (data, size);
        // Computed before the null check so that the caller's flag is false for a block the reader
        // cannot read.
        processorTakesElement = xml != nullptr && xml->hasTagName ("PARAMETERS");

        if (xml == nullptr)
            return {};

        std::string readerOutline;
        addOutline (*xml, readerOutline);

        // The outlines are compared as strings, so element order and attribute order both count.
        if (readerOutline == guardOutline)
            return {};

        return "the reader read other elements than the guard let through\n  guard:  "
               + juce::String (guardOutline).substring (0, 400) + "\n  reader: " + juce::String (readerOutline).substring (0, 400);
    }

    void moveAwayFromDefaults (PindroAudioProcessor& processor)
    {
        // Every parameter goes to 0.8 normalised through the host-notifying path, so that a
        // restore that touches any of them changes the next save.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.8f);
    }

    juce::MemoryBlock save (PindroAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (PindroAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::String textOf (const juce::MemoryBlock& block)
    {
        // Blocks of nine bytes or fewer are shown only by their size; longer ones as UTF-8 text
        // without the first eight bytes and the last one.
        if (block.getSize() <= 9)
            return "(" + juce::String ((int) block.getSize()) + " bytes)";

        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    juce::String checkSameBytes (const juce::MemoryBlock& first, const juce::MemoryBlock& second, const juce::String& when)
    {
        if (first == second)
            return {};

        return "a second save differs from the first, " + when + "\n  first:  " + textOf (first)
               + "\n  second: " + textOf (second);
    }

    juce::String checkBlockPassesAudio (PindroAudioProcessor& processor)
    {
        // 8 kHz gives the smallest window, so the block below completes an analysis.
        constexpr int numSamples = 640;
        // Prepared after the restore, so the settings it derives come from the restored values.
        processor.prepareToPlay (8000.0, numSamples);

        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto phase = 2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / 8000.0;
            buffer.setSample (0, i, (float) (0.5 * std::sin (phase)));
            // The two channels get different amplitudes, so a processor that copied one channel
            // over the other would change the buffer.
            buffer.setSample (1, i, (float) (0.25 * std::sin (phase)));
        }

        const juce::AudioBuffer<float> original (buffer);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        // Compared with memcmp, bit for bit, so even a change of sign on a zero counts.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * (size_t) numSamples) != 0)
                return "processBlock changed the audio after the restore";

        return {};
    }
}

juce::String checkStateRoundTrip (const void* data, std::size_t size)
{
    // A host hands the block's size over as an int.
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return {};

    std::string guardOutline;
    const bool guardLetsThrough = StateBlockGuard::isSafeToRead (data, (int) size, guardOutline);

    auto processor = std::make_unique<PindroAudioProcessor>();

    try
    {
        bool processorTakesElement = false;

        // A refused block is never handed to the framework's reader here; processorTakesElement
        // then stays false and the ignore branch below runs.
        if (guardLetsThrough)
            if (auto problem = checkReaderReadsWhatTheGuardRead (data, (int) size, guardOutline, processorTakesElement);
                problem.isNotEmpty())
                return problem;

        // A block that the restore ignores must leave what the processor held, here
        // every parameter away from its default so that any part of a restore shows.
        if (! processorTakesElement)
        {
            moveAwayFromDefaults (*processor);
            const auto saveBefore = save (*processor);
            processor->setStateInformation (data, (int) size);

            // The first save is taken after the parameters are moved, so the comparison sees only
            // what setStateInformation changed.
            if (save (*processor) != saveBefore)
                return juce::String (guardLetsThrough ? "a block that the processor ignores" : "a block that the guard refused")
                       + " changed the state to " + textOf (save (*processor));
        }
        else
        {
            processor->setStateInformation (data, (int) size);
        }
    }
    catch (const std::exception& e)
    {
        return juce::String ("the restore threw: ") + e.what();
    }
    catch (...)
    {
        return "the restore threw";
    }

    // The try above covers only the restore of the input; the checks from here on run outside it.
    if (auto problem = checkParametersInRange (*processor, "after the input"); problem.isNotEmpty())
        return problem;

    // This save is the reference for both the same-instance and the fresh-instance round trip.
    const auto firstSave = save (*processor);
    restore (*processor, firstSave);

    if (auto problem = checkParametersInRange (*processor, "after restoring the saved state"); problem.isNotEmpty())
        return problem;

    if (auto problem = checkSameBytes (firstSave, save (*processor), "restored into the same instance"); problem.isNotEmpty())
        return problem;

    auto fresh = std::make_unique<PindroAudioProcessor>();
    restore (*fresh, firstSave);

    if (auto problem = checkParametersInRange (*fresh, "after restoring the saved state into a fresh instance"); problem.isNotEmpty())
        return problem;

    if (auto problem = checkSameBytes (firstSave, save (*fresh), "restored into a fresh instance"); problem.isNotEmpty())
        return problem;

    // Runs on the instance that took the input, not on the fresh one.
    return checkBlockPassesAudio (*processor);
}
