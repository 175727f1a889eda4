#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/**
    Loads a state block into a fresh processor the way a host loads a project, and
    checks what a host relies on afterwards:
      - no exception leaves setStateInformation;
      - a block that the state guard refuses, or that the processor ignores (the reader
        gives no element, or one of another name), changes nothing: given to a
        processor whose parameters were moved away from their defaults, it leaves
        the same save;
      - the framework's reader, given a block that the guard lets through, reads the
        same elements and attributes as the guard did (any other reading would let
        through what the guard never saw);
      - every parameter stays inside its range: the normalised value in 0..1, the plain
        value that block processing reads inside the declared range and equal to the
        parameter's own value, whole numbers for the stepped parameters;
      - the processor's own save is a fixed point: restoring it and saving again, in the
        same instance or in a fresh one, gives the same bytes;
      - a block processed after the restore, with settings derived from the restored
        values, passes its audio through untouched.

    Returns a description of the first violation, or an empty string. Needs the
    framework initialised (juce::ScopedJuceInitialiser_GUI) on the calling thread.
    Shared by the libFuzzer target, the corpus replay test and the state fuzz test;
    run under the sanitizers, any memory fault or undefined behaviour in the reader
    fails it too.
*/
juce::String checkStateRoundTrip (const void* data, std::size_t size);
