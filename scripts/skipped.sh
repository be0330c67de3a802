#!/usr/bin/env bash
# Lists the tests of a CTest run that were skipped, each with the reason it
# printed: skipped.sh BUILD_DIR. Reads the log CTest keeps of its last run.
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "no CTest log in $1"; exit 0; }
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); sub(/  #.*/, "", name); reason = "" }
  /: Skipped$/ { if ((getline line) > 0) reason = line }
  /^SKIPPED: / { if (reason == "") reason = $0 }
  /^Test Pass Reason:/ { if ((getline line) > 0 && line ~ /Skip/) { if (reason == "") reason = "(no reason printed)"; printf "  %s: %s\n", name, reason; n++ } }
  END { if (n == 0) print "  none" }
' "$log"
