#!/usr/bin/env bash
# Builds the default preset and runs every benchmark program of bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default
for src in bench/*.cpp; do
  name=$(basename "$src" .cpp)
  echo "# $name"
  "build/default/bench/$name"
done
