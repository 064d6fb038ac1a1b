#!/usr/bin/env bash
# Builds the default preset and runs every benchmark program; each prints
# key=value pairs, one case a line.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
for b in build/default/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "# $(basename "$b")"
  "$b"
done
