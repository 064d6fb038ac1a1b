#!/usr/bin/env bash
# Installs what is missing and builds the co-simulation library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target marvektolenbusk
echo "Built: $(ls build/default/fmu/*.so)"
