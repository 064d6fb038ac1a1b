#!/usr/bin/env bash
# Builds the serial OpenBLAS archive the unit takes its dense LU from, for
# linux64 or win64, from the distribution's openblas source package of the
# installed version (libopenblas-serial-dev), into DIR/libopenblas.a. The
# same options on both platforms, so that a processor runs the same kernels
# under either. Idempotent: remade only when the version or the options
# change (DIR/openblas-done holds both).
#
# Usage: openblas-lib.sh linux64|win64 DIR
set -euo pipefail
platform=$1
dir=$(realpath -m "$2")
cd "$(dirname "$0")/.."
. scripts/deb-source.sh

# The library archive only (no threads, no C or LAPACKE interfaces, no
# Fortran LAPACK: the unit takes only the library's own LU), its kernels
# chosen at run time among the SSE3, AVX, AVX2 and AVX-512 sets.
# Real types: in this version the double routines do not build alone with
# run-time kernels (the kernel table's initializers in kernel/setparam-ref.c
# keep single-precision entries that its type in common_param.h has only
# with BUILD_SINGLE, and the drivers still compile the single routines of
# LAPACK's mixed-precision solvers, which read that table's single-precision
# block sizes). The link leaves the single-precision kernels out
# (cmake/blocked_lu_object.cmake).
options=(BINARY=64 DYNAMIC_ARCH=1 "DYNAMIC_LIST=SANDYBRIDGE HASWELL SKYLAKEX" TARGET=PRESCOTT
         USE_THREAD=0 USE_LOCKING=1 NO_CBLAS=1 NO_LAPACKE=1 NO_SHARED=1 NO_AFFINITY=1
         NO_WARMUP=1 NUM_THREADS=64 BUILD_SINGLE=1 BUILD_DOUBLE=1 F_COMPILER=GFORTRAN)
case "$platform" in
  linux64) cc=gcc fc=gfortran cross=() ;;
  win64)   cc=x86_64-w64-mingw32-gcc-posix fc=x86_64-w64-mingw32-gfortran-posix
           cross=(HOSTCC=gcc OS=WINNT CROSS=1) ;;
  *) echo "usage: openblas-lib.sh linux64|win64 DIR" >&2; exit 2 ;;
esac

version="$(dpkg-query -W -f='${source:Version}' libopenblas-serial-dev)"
stamp=$dir/openblas-done
wanted="$version ${options[*]} ${cross[*]}"
[ -f "$stamp" ] && [ -f "$dir/libopenblas.a" ] && [ "$(cat "$stamp")" = "$wanted" ] && exit 0

# The library's build reads the compiler's version from -dumpversion and
# compares it as a number: Debian's MinGW compilers answer "12-posix", which
# it takes for a GCC older than 4.6, and builds every AVX2 kernel set without
# AVX2 and with the Sandy Bridge parameters. The wrappers answer the version
# the compiler itself defines. (The Fortran compiler's kind, read from the
# same text in its output, is named with F_COMPILER.)
wrap() {
  local real=$1 out=$2 v
  v=$(echo "__GNUC__.__GNUC_MINOR__.__GNUC_PATCHLEVEL__" | "$real" -E -P -x c - | tr -d ' \n')
  cat > "$out" <<EOF
#!/bin/sh
for a in "\$@"; do
  case "\$a" in -dumpversion|-dumpfullversion) echo $v; exit 0 ;; esac
done
exec $real "\$@"
EOF
  chmod +x "$out"
}

ensure_deb_src
work=$dir/src/openblas
rm -rf "$work" "$stamp"
mkdir -p "$work/bin"
fetch_source libopenblas-serial-dev "$work"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openblas-*')
wrap "$cc" "$work/bin/$cc"
wrap "$fc" "$work/bin/$fc"
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
log=$dir/openblas-build.log
make -C "$src" -j"$jobs" MAKE_NB_JOBS="$jobs" libs CC="$work/bin/$cc" FC="$work/bin/$fc" "${cross[@]}" "${options[@]}" \
  >"$log" 2>&1 || { echo "the OpenBLAS build failed: $log" >&2; exit 1; }
[ -f "$src/libopenblas.a" ] || { echo "no libopenblas.a in $src" >&2; exit 1; }
cp "$src/libopenblas.a" "$dir/libopenblas.a"
rm -rf "$work"
echo "$wanted" > "$stamp"
