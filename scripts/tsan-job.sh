#!/usr/bin/env bash
# Builds the program with ThreadSanitizer in build-tsan (only the program and
# what it links) and runs a short job of both roads on 4 threads: simulation,
# finding, fits, the ROOT file, the pictures and the report. Any report of
# ThreadSanitizer fails it. Both roads run in one process, as by default:
# their events go through one oneTBB pipeline (the Debian library is not
# built for ThreadSanitizer, which sees how the program hands events on,
# as EventLoop.cpp states it with atomics, but would not see how oneTBB
# hands a second pipeline to threads that already exist). 300 events of 30
# particles fill more than a basket of each branch (8000 entries), so the
# workers compress baskets of the ROOT file during the loop, and the
# vertex road's events run while the forward road's figures are merged.
set -euo pipefail
OM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=setup.sh
source "$OM_ROOT/scripts/setup.sh"
# -O1 and line tables only (-g1): ThreadSanitizer's reports still name file and
# line, and the build takes half the time of -O2 -g.
cmake -S "$OM_ROOT" -B "$OM_ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOM_BUILD_TESTS=OFF \
  -DOM_BUILD_BENCH=OFF -DOM_WERROR=ON "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread > /dev/null
cmake --build "$OM_ROOT/build-tsan" -j "$(om_jobs)" --target orvex-tracking
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
  "$OM_ROOT/build-tsan/apps/orvex-tracking" --events 300 --particles 30 --threads 4 --no-progress \
  --root-file tsan.root --picture tsan > tsan.log
echo "both roads on 4 threads: $(grep -c . tsan.log) lines of summary, no ThreadSanitizer report"
