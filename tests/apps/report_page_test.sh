#!/usr/bin/env bash
# The report page of a short run of the program, loaded in a real browser: it
# must show without console errors and show every SVG the run wrote (plots
# and pictures). The check itself must fail a page with a missing plot.
# Skips (printing "SKIPPED: " and why) when no Chromium is installed; OM_BROWSER
# names a browser to use instead of the one found on the PATH.
# Usage: report_page_test.sh PROGRAM OUTPUT_DIR CHECKER
set -euo pipefail
program=$1 out=$2 checker=$3
rm -rf "$out"
mkdir -p "$out"
"$program" --events 3 --particles 20 --no-progress --root-file "$out/run.root" --picture "$out/run" >"$out/run.log"
page="$out/run-report.html"
[ -f "$page" ] || { echo "the run wrote no report page $page"; exit 1; }
shown=$(ls "$out"/*.svg | wc -l)

browser=${OM_BROWSER:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$browser" ] || [ ! -x "$browser" ]; then
  echo "SKIPPED: no Chromium browser installed (apt-get install chromium); the report page was written, not loaded"
  exit 0
fi
node --experimental-websocket --no-warnings "$checker" "$browser" "$page" "$shown"

first_plot=$(ls "$out" | grep -m1 -- '-pulls.svg')
sed "s/$first_plot/missing-plot.svg/g" "$page" >"$out/broken-report.html"
if node --experimental-websocket --no-warnings "$checker" "$browser" "$out/broken-report.html" "$shown" 2>/dev/null; then
  echo "the page check passed a page whose plot $first_plot is missing"
  exit 1
fi
echo "the page check fails a page with a missing plot, as it should"
