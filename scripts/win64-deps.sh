#!/usr/bin/env bash
# Builds what the Windows unit links, once, into build/win64-deps/ (the cache
# of the build tree): LAPACK and BLAS from the distribution's own lapack
# source package (the version of the Linux build), the few members of libf2c
# from its source package, both with the MinGW-w64 cross compilers, as static
# libraries; uthash's headers; and the serial OpenBLAS from the openblas
# source package (openblas-lib.sh), whose dense LU the unit takes for large
# systems. Idempotent: a finished cache is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=$root/build/win64-deps
stamp=$cache/done
# The cache is for the installed versions of the Linux build's packages.
versions="$(dpkg-query -W -f='${source:Package}=${source:Version} ' liblapack-dev libf2c2-dev)"
. scripts/deb-source.sh

if ! { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ]; }; then
  ensure_deb_src
  rm -rf "$cache"
  mkdir -p "$cache/src" "$cache/lib" "$cache/include"
  fetch_source liblapack-dev "$cache/src/lapack"
  fetch_source libf2c2-dev "$cache/src/f2c"
  cp /usr/include/uthash.h "$cache/include/"
  python3 scripts/win64_numerics.py "$cache"
  echo "$versions" > "$stamp"
fi
rm -f "$cache/openblas-done"  # the stamp of an older layout
bash scripts/openblas-lib.sh win64 "$cache/lib"
