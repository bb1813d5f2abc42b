#!/usr/bin/env bash
# Installs what is needed, builds, and starts Veskari Desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${VESKARI_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target veskari-desktop
exec "$build/bin/veskari-desktop"
