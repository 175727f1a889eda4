#!/usr/bin/env bash
# Builds Pindro (plug-in, host tool, tests, benchmarks) in build/ and runs every test.
# Extra arguments go to the configure step (for example -DPINDRO_BUILD_BENCHMARKS=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset release "$@"
cmake --build --preset release
ctest --preset release --parallel "$(nproc)"
