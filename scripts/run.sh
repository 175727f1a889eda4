#!/usr/bin/env bash
# Builds the Pindro VST3 plug-in and our command-line host, then runs the plug-in over
# a WAV file, or over a built-in example melody when no file is given, and writes the
# notes it sends as a MIDI file and a readable list.
#
# Usage: scripts/run.sh [options] [audio.wav]     (scripts/run.sh --help lists the options)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

"$repo/scripts/install-deps.sh" >&2

# In a subshell: the tool itself runs in the caller's folder, where its inputs and
# outputs are.
(
    cd "$repo"
    cmake --preset release
    cmake --build --preset release --target Pindro_VST3 pindro-host
) >&2

exec "$repo/build/tools/pindro-host" "$@"
