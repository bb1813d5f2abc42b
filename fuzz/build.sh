#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang (not part of the CMake build or CI).
#   fuzz/build.sh [OUT_DIR]          then e.g.  OUT_DIR/fuzz_request_head -max_total_time=300
# Only the socket-free parts of the responder are compiled in, so clang needs none of the
# C++23 library pieces the rest of the tree uses.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../src"
out=${1:-"$here/../build-fuzz"}
cxx=${CXX:-clang++}
mkdir -p "$out"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$src")
common=("$src/core/text.cpp" "$src/http/request_head.cpp" "$src/http/request_target.cpp")
# Seeds: fuzz/seeds/head and fuzz/seeds/target (copy them into a corpus folder before a run).
for target in fuzz_request_head fuzz_request_target; do
  "$cxx" "${flags[@]}" "$here/$target.cpp" "${common[@]}" -o "$out/$target"
  echo "built $out/$target"
done
