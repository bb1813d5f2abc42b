#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite in a normal build,
# then the window-free tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
build=${VESKARI_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKARI_BUILD_TESTS=ON
cmake --build "$build" -j"$jobs"

asan=${VESKARI_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKARI_SANITIZE=ON -DVESKARI_BUILD_SHELL=OFF -DVESKARI_BUILD_TESTS=ON
cmake --build "$asan" -j"$jobs"

status=0
# A test that fails is run once more before it counts: several real web views on one
# virtual display share two cores, and a failure shows its output either way.
(cd "$build" && ctest --output-on-failure -j3 --timeout 600 --repeat until-pass:2) || status=1
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j3 -L core --timeout 600) || status=1
exit $status
