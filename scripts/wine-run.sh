#!/usr/bin/env bash
# Runs a Windows program of the win64 build under Wine, in the build tree's
# own prefix, headless and without Wine's diagnostics:
#   wine-run.sh PREFIX WINE PROGRAM [ARGS...]
# With --setup first, makes the prefix afresh (wineboot) and waits until
# Wine has finished with it:
#   wine-run.sh --setup PREFIX WINE
set -euo pipefail
setup=0
if [ "${1:-}" = "--setup" ]; then setup=1; shift; fi
prefix=$1 wine=$2
shift 2
# Wine takes only an absolute prefix.
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers: nothing of ours needs them, and they ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
server=$(dirname "$wine")/wineserver
if [ "$setup" = 1 ]; then
  rm -rf "$prefix"
  "$wine" wineboot --init >/dev/null 2>&1
  "$server" -w
  [ -f "$prefix/system.reg" ] || { echo "Wine could not set up $prefix" >&2; exit 1; }
  exit 0
fi
exec "$wine" "$@"
