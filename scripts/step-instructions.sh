#!/usr/bin/env bash
# Counts the instructions of the unit's bare communication step: the loop of
# bench_fmu_step (100,000 x fmi2DoStep of 1e-6 + fmi2GetReal) under
# valgrind's callgrind, only inside that loop. Prints
# instructions_per_step=<n>. Builds the default preset first. The pattern names
# the bench's loop with its arguments, so that no other function called
# stepLoop can switch the counting off inside the step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target bench_fmu_step >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*stepLoop(host::Fmi2Functions const&*' \
  build/default/bench/bench_fmu_step >/dev/null 2>&1
steps=100000
total=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
echo "instructions_per_step=$((total / steps))"
