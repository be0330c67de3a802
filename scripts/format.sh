#!/usr/bin/env bash
# Formats every C++ file of the repository with clang-format 14 and the
# .clang-format beside this folder; with --check it changes nothing and
# fails, listing the files, when one is not formatted.
set -euo pipefail
OM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$OM_ROOT"
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    "$CLANG_FORMAT" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    echo "not formatted with $CLANG_FORMAT (run bash scripts/format.sh):"
    printf '  %s\n' "${bad[@]}"
    exit 1
  fi
  echo "format check: ${#files[@]} C++ files formatted"
else
  "$CLANG_FORMAT" -i "${files[@]}"
fi
