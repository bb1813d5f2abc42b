#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang 19 (not part of the CMake build or CI;
# apt-get install clang-19 libclang-rt-19-dev).
#   fuzz/build.sh [OUT_DIR]          then e.g.  OUT_DIR/fuzz_request_head -max_total_time=300
# Only the socket-free parts of the servers are compiled in. libstdc++ 12 offers
# std::expected only to compilers that announce C++20 concepts in full: clang 19 does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../src"
out=${1:-"$here/../build-fuzz"}
cxx=${CXX:-$(command -v clang++-19 || echo clang++)}
mkdir -p "$out"
flags=(-std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$src")
common=("$src/core/text.cpp" "$src/core/os_error.cpp" "$src/http/request_head.cpp" "$src/http/request_target.cpp"
        "$src/http/byte_range.cpp")
# Seeds: fuzz/seeds/head, fuzz/seeds/target and fuzz/seeds/range (copy them into a corpus
# folder before a run).
for target in fuzz_request_head fuzz_request_target fuzz_byte_range; do
  "$cxx" "${flags[@]}" "$here/$target.cpp" "${common[@]}" -o "$out/$target"
  echo "built $out/$target"
done
