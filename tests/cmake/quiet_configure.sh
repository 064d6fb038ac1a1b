#!/bin/sh
# Configures the project afresh as this build was configured and fails on any
# developer or deprecation warning in the output.
#   quiet_configure.sh SOURCE_DIR SCRATCH_DIR GENERATOR [cmake options...]
set -u
source=$1 scratch=$2 generator=$3
shift 3
rm -rf "$scratch"
out=$(cmake -S "$source" -B "$scratch" -G "$generator" "$@" 2>&1)
code=$?
rm -rf "$scratch"
if [ $code -ne 0 ]; then
  printf '%s\nthe configure failed (exit %d)\n' "$out" $code
  exit 1
fi
if printf '%s\n' "$out" | grep -q -e 'CMake Warning (dev)' -e 'CMake Deprecation Warning'; then
  printf '%s\nthe configure gave a developer warning\n' "$out"
  exit 1
fi
echo "configured without a developer warning"
