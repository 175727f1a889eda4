#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/**
    Loads a state block into a fresh processor the way a host loads a project, and
    checks what a host relies on afterwards:
      - every parameter stays inside its range: the normalised value in 0..1, the plain
        value that block processing reads inside the declared range and equal to the
        parameter's own value, whole numbers for the stepped parameters;
      - the processor's own save is a fixed point: restoring it and saving again, in the
        same instance or in a fresh one, gives the same bytes;
      - a block processed after the restore, with settings derived from the restored
        values, passes its audio through untouched.

    Returns a description of the first violation, or an empty string. Needs the
    framework initialised (juce::ScopedJuceInitialiser_GUI) on the calling thread.
    Shared by the libFuzzer target and the corpus replay test.
*/
juce::String checkStateRoundTrip (const void* data, std::size_t size);
