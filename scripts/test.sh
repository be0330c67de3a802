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
om_install_packages

if [ -f "$OM_ROOT/tests/jsroot/package.json" ]; then
  (cd "$OM_ROOT/tests/jsroot" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

JOBS=$(om_jobs)

echo "=== format check ==="
bash "$OM_ROOT/scripts/format.sh" --check

echo "=== build and test ==="
om_build "$OM_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOM_WERROR=ON
ctest --test-dir "$OM_ROOT/build" -j "$JOBS" --output-on-failure --timeout 600

echo "=== build and test with AddressSanitizer and UndefinedBehaviorSanitizer ==="
om_build "$OM_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF -DOM_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$OM_ROOT/build-asan" -j "$JOBS" --output-on-failure --timeout 900

echo "=== checks that did not run ==="
echo "build:"
bash "$OM_ROOT/scripts/skipped.sh" "$OM_ROOT/build"
echo "build-asan:"
bash "$OM_ROOT/scripts/skipped.sh" "$OM_ROOT/build-asan"
