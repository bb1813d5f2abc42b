#!/usr/bin/env bash
# Builds the app as a user does (scripts/run.sh): a Release build of the program and of what it
# needs at run time, in build folder $1 (default: build). Warnings never stop it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target veskari-desktop
