// The processor used from two threads at once, as a host uses it: an audio thread runs
// processBlock on a sung line block after block, while the message thread saves and
// restores the state, moves every parameter through the parameter objects (as host
// automation and the editor's attachments do), keeps an editor open and reads the
// published estimate as the editor's read-out does: the voiced flag, then the frequency.
//
// Built with ThreadSanitizer (.ci/tsan) it reports data races. In every build it checks
// each reading against the estimates that a second detector, fed the same samples,
// makes for each block: the frequency read is one that an estimate published while the
// reading was taken holds; a voiced reading has a frequency inside the detector's range,
// or 0.0 only where an unvoiced estimate followed a voiced one in that span; and the
// audio comes back untouched. A reading spans all the estimates published between its
// two loads, so these checks cannot tell the order of the two stores (the frequency,
// then the flag): with the stores swapped, the readings are explained by the same spans
// and the test still passes. That order is kept by the code and its comment alone.

#include "ExactlyEqual.h"
#include "MessageLoop.h"
#include "PindroAudioProcessor.h"
#include "SoakSignal.h"

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int maximumBlockSize = 2048;
    constexpr double secondsOfAudio = 30.0;

    struct Estimate
    {
        bool voiced;
        double frequency;
    };

    /** The audio, cut into blocks of random length, with the estimates that the
        detector makes inside each block, in order. */
    struct Recording
    {
        std::vector<std::vector<float>> blocks;
        std::vector<Estimate> estimates;          // all of them, in publication order
        std::vector<int> lastEstimateOfBlock;     // index into estimates; -1 before the first
        double lowestFrequency = 0.0, highestFrequency = 0.0;
    };

    Recording record()
    {
        Recording recording;
        SoakSignal signal (sampleRate, 77u, SoakSignal::Mix::sungLine);
        SoakRandom random (78u);

        PitchDetector reference;
        reference.prepare (sampleRate, 60.0);

        // The detectable range: the shortest and the longest refined lag.
        const int halfWindow = reference.getWindowSize() / 2;
        recording.lowestFrequency = sampleRate / ((double) halfWindow - 1.5);
        recording.highestFrequency = sampleRate / 1.5;

        // The processor analyses with denormals flushed; so does the reference.
        juce::ScopedNoDenormals noDenormals;

        for (int total = 0; total < (int) (secondsOfAudio * sampleRate);)
        {
            std::vector<float> block ((size_t) random.integer (1, maximumBlockSize));
            signal.fill (block.data(), (int) block.size());
            reference.pushSamples (block.data(), (int) block.size(), [&recording] (const PitchEstimate& e, int)
                                   {
                                       recording.estimates.push_back ({ e.voiced, e.frequency });
                                   });

            recording.lastEstimateOfBlock.push_back ((int) recording.estimates.size() - 1);
            total += (int) block.size();
            recording.blocks.push_back (std::move (block));
        }

        return recording;
    }

    /** One load of the voiced flag and then the frequency, as the read-out makes it,
        with the audio thread's progress around it. */
    struct Reading
    {
        int blocksDoneBefore;   // blocks fully processed before the flag was loaded
        int blocksDoneAfter;    // blocks fully processed after the frequency was loaded
        bool voiced;
        double frequency;
    };

    /** What is wrong with a reading, or an empty string. */
    std::string checkReading (const Reading& reading, const Recording& recording)
    {
        const auto lastOfBlock = [&recording] (int block)
        {
            return block < 0 ? -1 : recording.lastEstimateOfBlock[(size_t) block];
        };

        // Estimates first (the latest when the reading began) to last (the latest the
        // audio thread can have published before it ended, within the next block).
        // Index -1 stands for the initial values, 0.0 and not voiced.
        const int first = lastOfBlock (reading.blocksDoneBefore - 1);
        const int last = lastOfBlock (std::min (reading.blocksDoneAfter, (int) recording.blocks.size() - 1));

        const auto estimateAt = [&recording] (int index) -> Estimate
        {
            return index < 0 ? Estimate { false, 0.0 } : recording.estimates[(size_t) index];
        };

        bool frequencyWasPublished = false;
        bool unvoicedAfterVoiced = false;
        bool voicedSeen = false;

        for (int i = first; i <= last; ++i)
        {
            const auto e = estimateAt (i);
            frequencyWasPublished = frequencyWasPublished || exactlyEqual (e.frequency, reading.frequency);
            unvoicedAfterVoiced = unvoicedAfterVoiced || (voicedSeen && ! e.voiced);
            voicedSeen = voicedSeen || e.voiced;
        }

        const auto describe = [&] (const std::string& problem)
        {
            return problem + " (voiced " + std::to_string (reading.voiced) + ", frequency "
                   + std::to_string (reading.frequency) + ", estimates " + std::to_string (first) + " to "
                   + std::to_string (last) + ")";
        };

        if (! frequencyWasPublished)
            return describe ("a frequency that no estimate published in the meantime holds");

        if (! reading.voiced)
            return {};

        if (exactlyEqual (reading.frequency, 0.0))
            return unvoicedAfterVoiced ? std::string() : describe ("a voiced flag with 0 Hz and no unvoiced estimate after a voiced one");

        if (reading.frequency < recording.lowestFrequency || reading.frequency > recording.highestFrequency)
            return describe ("a voiced flag with a frequency outside the detectable range");

        return {};
    }

    /** Every parameter moved once, inside a gesture, as the editor's attachments and
        host automation move them; now and then a hostile host's NaN, which leaves the
        parameter as it was and sends its controls the value it kept. */
    void moveEveryParameter (PindroAudioProcessor& processor, SoakRandom& random)
    {
        for (auto* parameter : processor.getParameters())
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (random.chance (0.1) ? std::numeric_limits<float>::quiet_NaN()
                                                                  : (float) random.unit());
            parameter->endChangeGesture();
        }
    }
}

TEST (Concurrency, MessageThreadWorkDuringProcessingKeepsThePublishedEstimateConsistent)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto recording = record();

    PindroAudioProcessor processor;
    processor.setPlayConfigDetails (1, 1, sampleRate, maximumBlockSize);
    processor.prepareToPlay (sampleRate, maximumBlockSize);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    const int numBlocks = (int) recording.blocks.size();
    std::atomic<bool> started { false };
    std::atomic<int> blocksDone { 0 };
    std::atomic<long long> midiEvents { 0 };
    std::atomic<bool> audioChanged { false };

    std::thread audioThread ([&]
    {
        while (! started.load())
            std::this_thread::yield();

        juce::AudioBuffer<float> buffer (1, maximumBlockSize);
        juce::MidiBuffer midi;
        long long events = 0;

        for (const auto& block : recording.blocks)
        {
            const int numSamples = (int) block.size();
            buffer.setSize (1, numSamples, false, false, true);
            buffer.copyFrom (0, 0, block.data(), numSamples);
            processor.processBlock (buffer, midi);

            if (! std::equal (block.begin(), block.end(), buffer.getReadPointer (0)))
                audioChanged = true;

            events += midi.getNumEvents();
            blocksDone.fetch_add (1);
        }

        midiEvents = events;
    });

    SoakRandom random (79u);
    juce::MemoryBlock savedStates[2];
    processor.getStateInformation (savedStates[0]);
    std::vector<std::string> problems;
    long long readingsDuringProcessing = 0, voicedReadings = 0, stateRoundTrips = 0, parameterSweeps = 0;
    started = true;

    for (int step = 0; blocksDone.load() < numBlocks; ++step)
    {
        switch (step % 3)
        {
            case 0:
                processor.getStateInformation (savedStates[step % 2]);
                ++stateRoundTrips;
                break;
            case 1:
                processor.setStateInformation (savedStates[(step / 3) % 2].getData(),
                                               (int) savedStates[(step / 3) % 2].getSize());
                break;
            default:
                moveEveryParameter (processor, random);
                ++parameterSweeps;
                break;
        }

        for (int i = 0; i < 20; ++i)
        {
            Reading reading {};
            reading.blocksDoneBefore = blocksDone.load();
            reading.voiced = processor.currentVoiced.load();
            reading.frequency = processor.currentFrequency.load();
            reading.blocksDoneAfter = blocksDone.load();

            readingsDuringProcessing += reading.blocksDoneBefore > 0 && reading.blocksDoneAfter < numBlocks ? 1 : 0;
            voicedReadings += reading.voiced ? 1 : 0;

            if (auto problem = checkReading (reading, recording); ! problem.empty() && problems.size() < 10)
                problems.push_back (problem);
        }

        // The editor's timer and the parameter state's own flush run here.
        if (step % 8 == 0)
            pindro::test::runMessageLoopFor (1.0);
    }

    audioThread.join();

    for (const auto& problem : problems)
        ADD_FAILURE() << problem;

    EXPECT_FALSE (audioChanged.load()) << "processBlock changed the audio";

    // The run must have overlapped for real: many readings during processing, some of
    // them voiced, and notes sent while the parameters moved.
    std::cout << "concurrency: " << recording.blocks.size() << " blocks, " << recording.estimates.size()
              << " estimates, " << readingsDuringProcessing << " readings during processing (" << voicedReadings
              << " voiced), "
              << stateRoundTrips << " saves, " << parameterSweeps << " parameter sweeps, "
              << midiEvents.load() << " MIDI events\n";

    EXPECT_GT (readingsDuringProcessing, 100);
    EXPECT_GT (voicedReadings, 0);
    EXPECT_GT (parameterSweeps, 10);
    EXPECT_GT (midiEvents.load(), 0);
}
