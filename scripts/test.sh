#!/usr/bin/env bash
# The one command that sets up a fresh Debian 12 machine and runs every test:
# installs what is missing, checks the formatting, builds (warnings are
# errors), runs the test suite and every benchmark once, then builds and runs
# it once more under AddressSanitizer and UndefinedBehaviorSanitizer. Its last
# lines name every check that did not run, and why.
# With OM_REQUIRE_INPUTS=1 (set by .ci/run) a test whose outside input is
# missing (the real-ROOT files in ../shared, the JSROOT reader) fails instead
# of skipping.
set -euo pipefail
OM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=setup.sh
source "$OM_ROOT/scripts/setup.sh"
# The sanitized build and the fuzzing of the ROOT-file layer use clang and its
# sanitizer and libFuzzer runtimes.
OM_PACKAGES+=(clang-14 libclang-rt-14-dev)
om_install_packages

if [ -f "$OM_ROOT/tests/jsroot/package.json" ]; then
  (cd "$OM_ROOT/tests/jsroot" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

JOBS=$(om_jobs)

echo "=== format check ==="
bash "$OM_ROOT/scripts/format.sh" --check

echo "=== build and test ==="
# The optimised build without its debug information (-g), which nothing here
# reads and which is a third of its compile time.
om_build "$OM_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
  -DOM_WERROR=ON
ctest --test-dir "$OM_ROOT/build" -j "$JOBS" --output-on-failure --timeout 600

echo "=== build and test with AddressSanitizer and UndefinedBehaviorSanitizer ==="
# A build-asan/ made with another compiler is configured afresh: CMake would
# otherwise drop the options below when it changes the compiler, and build
# without the sanitizers.
if [ -f "$OM_ROOT/build-asan/CMakeCache.txt" ] &&
  ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14$' "$OM_ROOT/build-asan/CMakeCache.txt"; then
  rm -rf "$OM_ROOT/build-asan/CMakeCache.txt" "$OM_ROOT/build-asan/CMakeFiles"
fi
# With clang, which builds it in half the time of GCC (whose warnings the
# optimised build above has checked); clang's warnings are errors too. Line
# tables (-g1) are all the sanitizers' reports need for file and line.
om_build "$OM_ROOT/build-asan" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF -DOM_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$OM_ROOT/build-asan" -j "$JOBS" --output-on-failure --timeout 900

echo "=== a short job on 4 threads under ThreadSanitizer ==="
bash "$OM_ROOT/scripts/tsan-job.sh"

echo "=== fuzz the ROOT-file layer (libFuzzer, 20 s) ==="
if command -v clang++-14 > /dev/null; then
  cmake -S "$OM_ROOT/tests/fuzz" -B "$OM_ROOT/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 > /dev/null
  cmake --build "$OM_ROOT/build-fuzz" -j "$JOBS" --target root_file_fuzz
  FUZZ_WORK=$(mktemp -d)
  # New inputs go to a scratch folder; the seed corpus in the repository is only read.
  "$OM_ROOT/build-fuzz/root_file_fuzz" -max_total_time=20 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$OM_ROOT/build-fuzz/" \
    "$FUZZ_WORK" "$OM_ROOT/tests/fuzz/corpus"
  rm -rf "$FUZZ_WORK"
else
  FUZZ_SKIPPED="fuzzing the ROOT-file layer needs clang++-14, which is not installed"
  echo "SKIPPED: $FUZZ_SKIPPED"
fi

echo "=== checks that did not run ==="
echo "build:"
bash "$OM_ROOT/scripts/skipped.sh" "$OM_ROOT/build"
echo "build-asan:"
bash "$OM_ROOT/scripts/skipped.sh" "$OM_ROOT/build-asan"
if [ -n "${FUZZ_SKIPPED:-}" ]; then
  echo "fuzz: SKIPPED: $FUZZ_SKIPPED"
fi
