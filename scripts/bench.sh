#!/usr/bin/env bash
# Builds the default preset and runs every benchmark program (bench/); each
# prints key=value lines, one case a line.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
for program in build/default/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "# $(basename "$program")"
  "$program"
done
