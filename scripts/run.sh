#!/usr/bin/env bash
# Installs what building and running need, builds, and starts Veskari Desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
build=${VESKARI_BUILD_DIR:-build}
bash scripts/build-app.sh "$build"
exec "$build/bin/veskari-desktop"
