// Soak test: minutes of varied audio (SoakSignal.h) through processBlock at 44.1, 48
// and 96 kHz, mono and stereo, in blocks of random length from 0 to 8192 samples, with
// random parameter changes between blocks. After every block it checks what a host
// relies on: the audio leaves untouched, and the MIDI is a well-formed monophonic
// stream (offsets inside the block and in order, note-on/note-off status bytes only,
// note-ons on the channel in force, velocities 1 to 127 or the fixed velocity, at most
// one note sounding, every note-off for the sounding note and on its channel).
//
// PINDRO_SOAK_SECONDS sets the total length of audio (default 600 s); the run is
// deterministic for a given length.

#include "ParamIDs.h"
#include "PindroAudioProcessor.h"
#include "SoakSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
    double soakSeconds()
    {
        if (const char* text = std::getenv ("PINDRO_SOAK_SECONDS"))
        {
            const double seconds = std::atof (text);

            if (seconds > 0.0)
                return seconds;
        }

        return 600.0;
    }

    struct SoakTotals
    {
        long long blocks = 0, emptyBlocks = 0, samples = 0, parameterChanges = 0;
        long long noteOns = 0, noteOffs = 0, noteChanges = 0, fixedVelocityNoteOns = 0, noteOffsAfterChannelChange = 0;
        int segments[SoakSignal::numKinds] = {};
    };

    /** Follows the MIDI stream block by block and reports the first thing a host
        could not accept, with the block it happened in. */
    class MidiStreamChecker
    {
    public:
        struct BlockRules
        {
            int numSamples = 0;
            int hopSize = 1;
            int channel = 1;          // 1 to 16, as block processing reads it
            int fixedVelocity = -1;   // the velocity every note-on must carry, or -1
        };

        /** Processing restarted (prepareToPlay): a sounding note is forgotten without a note-off. */
        void restart() { soundingNote = -1; soundingChannel = 0; }

        std::string checkBlock (const juce::MidiBuffer& midi, const BlockRules& rules, SoakTotals& totals)
        {
            int previousOffset = 0, events = 0, lastNoteOffOffset = -1;

            for (const auto metadata : midi)
            {
                ++events;
                std::ostringstream where;
                where << "event " << events << " at offset " << metadata.samplePosition << ": ";

                if (metadata.samplePosition < 0 || metadata.samplePosition >= rules.numSamples)
                    return where.str() + "offset outside the block of " + std::to_string (rules.numSamples) + " samples";

                if (metadata.samplePosition < previousOffset)
                    return where.str() + "offset before the previous event's";

                previousOffset = metadata.samplePosition;

                if (metadata.numBytes != 3)
                    return where.str() + std::to_string (metadata.numBytes) + " bytes";

                const int status = metadata.data[0], note = metadata.data[1], velocity = metadata.data[2];
                const int kind = status & 0xf0;

                if (kind != 0x80 && kind != 0x90)
                    return where.str() + "status byte " + std::to_string (status);

                const int channel = (status & 0x0f) + 1;

                if (note > 127 || velocity > 127)
                    return where.str() + "data byte above 127";

                if (kind == 0x80)
                {
                    if (velocity != 0)
                        return where.str() + "note-off with velocity " + std::to_string (velocity);

                    if (soundingNote < 0)
                        return where.str() + "note-off for " + std::to_string (note) + " while no note sounds";

                    if (note != soundingNote)
                        return where.str() + "note-off for " + std::to_string (note) + " while "
                               + std::to_string (soundingNote) + " sounds";

                    if (channel != soundingChannel)
                        return where.str() + "note-off on channel " + std::to_string (channel) + " for a note sent on "
                               + std::to_string (soundingChannel);

                    totals.noteOffsAfterChannelChange += channel != rules.channel ? 1 : 0;
                    soundingNote = -1;
                    soundingChannel = 0;
                    lastNoteOffOffset = metadata.samplePosition;
                    ++totals.noteOffs;
                }
                else
                {
                    if (channel != rules.channel)
                        return where.str() + "note-on on channel " + std::to_string (channel) + " while "
                               + std::to_string (rules.channel) + " is set";

                    if (velocity < 1)
                        return where.str() + "note-on with velocity 0";

                    if (rules.fixedVelocity >= 0 && velocity != rules.fixedVelocity)
                        return where.str() + "velocity " + std::to_string (velocity) + " while the fixed velocity "
                               + std::to_string (rules.fixedVelocity) + " is on";

                    if (soundingNote >= 0)
                        return where.str() + "note-on for " + std::to_string (note) + " while "
                               + std::to_string (soundingNote) + " still sounds";

                    if (lastNoteOffOffset == metadata.samplePosition)
                        ++totals.noteChanges;

                    soundingNote = note;
                    soundingChannel = channel;
                    ++totals.noteOns;
                    totals.fixedVelocityNoteOns += rules.fixedVelocity >= 0 ? 1 : 0;
                }
            }

            // One analysis per hop, and at most a note-off and a note-on per analysis.
            const int maxAnalyses = rules.numSamples / rules.hopSize + 1;

            if (events > 2 * maxAnalyses)
                return std::to_string (events) + " events in a block of " + std::to_string (rules.numSamples)
                       + " samples (hop " + std::to_string (rules.hopSize) + ")";

            return {};
        }

    private:
        int soundingNote = -1, soundingChannel = 0;
    };

    /** Moves one parameter the way a host's automation does; now and then exactly to
        an end of its range. */
    void moveRandomParameter (PindroAudioProcessor& processor, SoakRandom& random)
    {
        auto& parameters = processor.getParameters();
        auto* parameter = parameters[random.integer (0, parameters.size() - 1)];
        const double pick = random.unit();
        const float normalised = pick < 0.05 ? 0.0f : pick < 0.1 ? 1.0f : (float) random.unit();
        parameter->setValueNotifyingHost (normalised);
    }

    int randomBlockSize (SoakRandom& random)
    {
        // Mostly anything up to 8192; often the tiny blocks that stress the hop counting.
        return random.chance (0.15) ? random.integer (0, 16) : random.integer (0, 8192);
    }

    struct Session
    {
        double sampleRate;
        int numChannels;
        int maximumBlockSize;
        double share;   // of the total length of audio
    };

    void runSession (PindroAudioProcessor& processor, const Session& session, double seconds,
                     std::uint32_t seed, SoakTotals& totals)
    {
        SCOPED_TRACE (testing::Message() << session.sampleRate << " Hz, " << session.numChannels
                                         << " channel(s), seed " << seed);

        processor.releaseResources();
        processor.setPlayConfigDetails (session.numChannels, session.numChannels, session.sampleRate,
                                        session.maximumBlockSize);
        processor.prepareToPlay (session.sampleRate, session.maximumBlockSize);

        SoakSignal signal (session.sampleRate, seed);
        SoakRandom random (seed ^ 0x9e3779b9u);
        MidiStreamChecker checker;
        juce::AudioBuffer<float> buffer (session.numChannels, 8192);
        juce::AudioBuffer<float> original (session.numChannels, 8192);
        juce::MidiBuffer midi;

        const auto totalSamples = (long long) (seconds * session.sampleRate);
        const int hopSize = processor.pitchDetector.getHopSize();

        for (long long done = 0; done < totalSamples;)
        {
            if (random.chance (0.3))
                for (int changes = random.integer (1, 3); changes > 0; --changes, ++totals.parameterChanges)
                    moveRandomParameter (processor, random);

            const int numSamples = randomBlockSize (random);
            buffer.setSize (session.numChannels, numSamples, false, false, true);
            signal.fill (buffer.getWritePointer (0), numSamples);

            for (int ch = 1; ch < session.numChannels; ++ch)
            {
                // The right channel: the same line at another level, sometimes inverted.
                const float gain = (ch & 1) != 0 && random.chance (0.1) ? -0.5f : 0.7f;
                juce::FloatVectorOperations::copyWithMultiply (buffer.getWritePointer (ch), buffer.getReadPointer (0), gain, numSamples);
            }

            original.makeCopyOf (buffer, true);

            MidiStreamChecker::BlockRules rules;
            rules.numSamples = numSamples;
            rules.hopSize = hopSize;
            rules.channel = (int) processor.apvts.getRawParameterValue (ParamIDs::midiChannel)->load();

            if (processor.apvts.getRawParameterValue (ParamIDs::fixedVelocity)->load() > 0.5f)
                rules.fixedVelocity = (int) processor.apvts.getRawParameterValue (ParamIDs::fixedVelocityValue)->load();

            // The buffer still holds the last block's notes, and a controller change
            // as if the host had passed MIDI in: neither may come back out.
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
            processor.processBlock (buffer, midi);

            const auto problem = checker.checkBlock (midi, rules, totals);
            ASSERT_EQ (problem, "") << "in block " << totals.blocks << " of " << numSamples << " samples";

            for (int ch = 0; ch < session.numChannels; ++ch)
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch),
                                        sizeof (float) * (size_t) numSamples), 0)
                    << "processBlock changed channel " << ch << " of block " << totals.blocks;

            ++totals.blocks;
            totals.emptyBlocks += numSamples == 0 ? 1 : 0;
            totals.samples += numSamples;
            done += numSamples;
        }

        for (int kind = 0; kind < SoakSignal::numKinds; ++kind)
            totals.segments[kind] += signal.segmentsOf ((SoakSignal::Kind) kind);
    }
}

TEST (Soak, MinutesOfVariedAudioKeepTheMidiWellFormedAndTheAudioUntouched)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PindroAudioProcessor processor;

    const double seconds = soakSeconds();

    // Each rate in stereo and in mono; the announced maximum block size is sometimes
    // above and sometimes below the blocks that arrive.
    const Session sessions[] = {
        { 44100.0, 2, 512,  1.0 / 6.0 },
        { 44100.0, 1, 8192, 1.0 / 6.0 },
        { 48000.0, 2, 1024, 1.0 / 6.0 },
        { 48000.0, 1, 256,  1.0 / 6.0 },
        { 96000.0, 2, 4096, 1.0 / 6.0 },
        { 96000.0, 1, 2048, 1.0 / 6.0 },
    };

    SoakTotals totals;
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t seed = 20240601u;

    for (const auto& session : sessions)
    {
        runSession (processor, session, seconds * session.share, seed++, totals);

        if (HasFatalFailure())
            return;
    }

    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::cout << "soak: " << seconds << " s of audio in " << elapsed << " s; " << totals.blocks << " blocks ("
              << totals.emptyBlocks << " empty), " << totals.parameterChanges << " parameter changes, "
              << totals.noteOns << " note-ons (" << totals.fixedVelocityNoteOns << " at the fixed velocity), "
              << totals.noteOffs << " note-offs (" << totals.noteOffsAfterChannelChange << " after a channel change), "
              << totals.noteChanges << " note changes at one offset\n";

    // The stream must have carried real traffic, or the checks above proved nothing.
    const auto minimumNotes = (long long) (seconds / 10.0);
    EXPECT_GT (totals.noteOns, minimumNotes);
    EXPECT_GT (totals.noteOffs, minimumNotes / 2);
    EXPECT_GT (totals.noteChanges, 0);
    EXPECT_GT (totals.noteOffsAfterChannelChange, 0);
    EXPECT_GT (totals.fixedVelocityNoteOns, 0);
    EXPECT_GT (totals.emptyBlocks, 0);

    for (int kind = 0; kind < SoakSignal::numKinds; ++kind)
        EXPECT_GT (totals.segments[kind], 0) << "the signal never held segment kind " << kind;
}
