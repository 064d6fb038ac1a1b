#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the sanitizer build and the Windows build (its tests under Wine, beside the
# Linux build, which it packs into the one .fmu).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in default asan win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
