#!/usr/bin/env bash
# Builds the Pindro VST3 plug-in and our command-line host, then runs the plug-in over
# a WAV file, or over a built-in example melody when no file is given, and writes the
# notes it sends as a MIDI file and a readable list.
#
# Usage: scripts/run.sh [options] [audio.wav]     (scripts/run.sh --help lists the options)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

"$repo/scripts/install-deps.sh" >&2

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

{
    cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
    cmake --build "$repo/build" --parallel "$(nproc)" --target Pindro_VST3 pindro-host
} >&2

exec "$repo/build/tools/pindro-host" "$@"
