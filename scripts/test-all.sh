#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the Clang build, the sanitizer build and the Windows build (its tests under
# Wine, beside the Linux build, which it packs into the one .fmu). Every suite
# runs even when one before it failed; the script ends with one line per
# suite (passed, failed, skipped), every skip with its reason and every
# failure, and exits non-zero when a build or a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
suites=(default clang asan win64)
results=$PWD/build/test-results
mkdir -p "$results"
status=0
for preset in "${suites[@]}"; do
  rm -f "$results/$preset.xml"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; then
    ctest --preset "$preset" --output-junit "$results/$preset.xml" || status=1
  else
    echo "the $preset build failed" >&2
    status=1
  fi
done
/usr/bin/python3 scripts/test_summary.py "$results" "${suites[@]}" || status=1
exit $status
