#!/bin/bash
# Builds and runs the staging benchmark (sink_bench.cpp says what each row measures). Needs
# about 2.3 GiB free in the chosen folder (by default the temporary folder), all of it removed
# again at the end; takes a few minutes. On a shared machine pin it to two cores (taskset -c).
#   bench/sink/run.sh [BUILD-DIR] [--dir FOLDER] [--rounds N] [--only drops|folder|again|index]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build-bench}
shift || true
cmake -S "$source_dir" -B "$build" -G Ninja -DVESKARI_BUILD_SHELL=OFF -DVESKARI_BUILD_TESTS=OFF \
  -DVESKARI_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target sink_bench
exec "$build/bench/sink/sink_bench" "$@"
