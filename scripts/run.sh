#!/usr/bin/env bash
# The one command that runs the main job on a fresh Debian 12 machine:
# installs what is missing, builds the program (Release, without tests and
# benchmarks) and runs it on its defaults: both roads of the built-in toy
# detector. Arguments are passed on to the program (try --help).
# The ROOT file and the pictures are written to out/.
set -euo pipefail
OM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=setup.sh
source "$OM_ROOT/scripts/setup.sh"
om_install_packages

om_build "$OM_ROOT/build-release" -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=OFF -DOM_BUILD_BENCH=OFF

mkdir -p "$OM_ROOT/out"
cd "$OM_ROOT/out"
exec "$OM_ROOT/build-release/apps/orvex-tracking" "$@"
