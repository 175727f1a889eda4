#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Pindro need, when missing.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    ccache                       # the build presets compile through it
    juce-modules-source          # JUCE 7 modules, juceaide and the CMake package
    libexpat1-dev                # the XML parser that checks restored state blocks
    libgtest-dev libgmock-dev    # unit tests
    libbenchmark-dev             # benchmarks
    xvfb xauth                   # the editor test in a real window
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
