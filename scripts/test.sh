#!/usr/bin/env bash
# The one command that sets up a fresh Debian 12 machine and runs every test:
# installs what is missing, builds, runs the test suite, then builds and runs
# it once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
OM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=setup.sh
source "$OM_ROOT/scripts/setup.sh"
om_install_packages

if [ -f "$OM_ROOT/tests/jsroot/package.json" ]; then
  (cd "$OM_ROOT/tests/jsroot" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

JOBS=$(om_jobs)

echo "=== build and test ==="
om_build "$OM_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$OM_ROOT/build" -j "$JOBS" --output-on-failure --timeout 600

echo "=== build and test with AddressSanitizer and UndefinedBehaviorSanitizer ==="
om_build "$OM_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$OM_ROOT/build-asan" -j "$JOBS" --output-on-failure --timeout 900
