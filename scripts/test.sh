#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test:
#  0. the program exactly as scripts/run.sh builds it (scripts/build-app.sh), which the run-path
#     test walks through a setup and an import;
#  1. the Debian package, built exactly as the README's recipe says (Release, cpack);
#  2. the whole suite in a developer build (warnings are errors), the package test among it;
#  3. the whole program under AddressSanitizer and UndefinedBehaviorSanitizer: the window-free
#     tests (leaks checked too) and the window tests, in a debug build that also checks which
#     thread GTK and WebKit work runs on;
#  4. the window-free code and its tests built with clang as well.
# Tests that could not run here, and tests that passed only when run again, are listed at the
# end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)

# 0. The app as the README's run command builds it, in a folder of its own.
app=${VESKARI_APP_BUILD_DIR:-build-app}
bash scripts/build-app.sh "$app"

# 1. The package recipe, as a user or packager runs it.
release=${VESKARI_RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build "$release"
(cd "$release" && rm -f ./*.deb && cpack -G DEB)
deb=$(ls "$PWD/$release"/veskari-desktop_*_amd64.deb)

# 2. and 3. Developer builds.
build=${VESKARI_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKARI_BUILD_TESTS=ON -DVESKARI_WERROR=ON \
  -DVESKARI_PACKAGE_DEB="$deb" -DVESKARI_RUN_BUILD_DIR="$PWD/$app"
cmake --build "$build" -j"$jobs"

asan=${VESKARI_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKARI_SANITIZE=ON \
  -DVESKARI_BUILD_TESTS=ON -DVESKARI_WERROR=ON
cmake --build "$asan" -j"$jobs"

# 4. Debian's clang: the window-free code and its tests must compile there too.
clang_build=${VESKARI_CLANG_BUILD_DIR:-build-clang}
cmake -S . -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_CXX_COMPILER=clang++-19 -DVESKARI_BUILD_SHELL=OFF -DVESKARI_BUILD_TESTS=ON -DVESKARI_WERROR=ON
cmake --build "$clang_build" -j"$jobs"

rm -f "$build/skipped-tests.log" "$asan/skipped-tests.log"
status=0
summary=$(mktemp)
retried=$(mktemp)
trap 'rm -f "$summary" "$retried"' EXIT

# Runs ctest in build folder $1 with the remaining arguments. A test that fails is run once
# more before it counts (several real web views on one virtual display share two cores, and
# a failure shows its output either way); one that passes only then is listed at the end.
run_tests() {
  local dir=$1
  shift
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_log"
  if (cd "$dir" && ctest --output-on-failure "$@") 2>&1 | tee -a "$summary"; then
    return 0
  fi
  [ -f "$failed_log" ] || return 1
  local first
  first=$(sed -E 's/^[0-9]+://' "$failed_log" | sort)
  echo "== Running the failed tests once more =="
  local again=0
  (cd "$dir" && ctest --output-on-failure --rerun-failed "$@") 2>&1 | tee -a "$summary" || again=1
  local still=""
  [ "$again" -ne 0 ] && [ -f "$failed_log" ] && still=$(sed -E 's/^[0-9]+://' "$failed_log" | sort)
  comm -23 <(printf '%s\n' "$first") <(printf '%s\n' "$still") | sed "s|^|$dir: |" >> "$retried"
  return $again
}

run_tests "$build" -j3 --timeout 600 || status=1
# The window-free tests with leak checks; the window tests without (GTK and WebKit keep
# memory until exit by design), each sanitizer report written beside the build, where the
# window tests' harness reads it into the failure of the test that crashed.
reports="$PWD/$asan/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests "$asan" -j3 -L 'core|shell' --timeout 600 || status=1
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$reports/asan \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan \
  run_tests "$asan" -j2 -L gui -LE packaging --timeout 900 || status=1

echo
echo "== Tests that did not run here =="
skipped=$(grep -E '\*\*\*Skipped|Not Run' "$summary" | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: //' | sort -u || true)
cases=$(cat "$build/skipped-tests.log" "$asan/skipped-tests.log" 2>/dev/null || true)
if [ -z "$skipped" ] && [ -z "$cases" ]; then
  echo "none"
else
  [ -n "$skipped" ] && printf 'whole test programs:\n%s\n' "$skipped"
  [ -n "$cases" ] && printf 'single cases:\n%s\n' "$cases"
fi
echo
echo "== Tests that passed only when run again (faults to fix) =="
if [ -s "$retried" ]; then cat "$retried"; else echo "none"; fi
exit $status
