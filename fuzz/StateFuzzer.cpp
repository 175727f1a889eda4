// Coverage-guided fuzz target for the plug-in's state restore: every input goes to
// setStateInformation of a fresh processor, as a host would load it from a project,
// and checkStateRoundTrip (tests/helpers/StateRoundTrip.h) checks it. It also sets the
// state guard against the framework's reader: a block that the guard lets through
// must be read as the guard read it, without a sanitizer report, an exception or a
// timeout, and leave every parameter in range. A violation aborts, so libFuzzer keeps
// the input as a reproducer.

#include "StateRoundTrip.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The entry points libFuzzer's driver looks for.
extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The framework stays initialised until the process exits and is never shut down:
    // libFuzzer leaves through exit(), after the framework's own statics are gone.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto problem = checkStateRoundTrip (data, size);

    if (problem.isNotEmpty())
    {
        std::fprintf (stderr, "pindro_state_fuzzer: %s\n", problem.toRawUTF8());
        std::fflush (stderr);
        std::abort();
    }

    return 0;
}
