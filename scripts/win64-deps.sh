#!/usr/bin/env bash
# Builds what the Windows unit links, once, into build/win64-deps/ (the cache
# of the build tree): LAPACK and BLAS from the distribution's own lapack
# source package (the version of the Linux build), the few members of libf2c
# from its source package, both with the MinGW-w64 cross compilers, as static
# libraries; uthash's headers; and the serial OpenBLAS from the openblas
# source package, whose dense LU the unit takes for large systems.
# Idempotent: a finished cache is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=$root/build/win64-deps
stamp=$cache/done
# The cache is for the installed versions of the Linux build's packages.
versions="$(dpkg-query -W -f='${source:Package}=${source:Version} ' liblapack-dev libf2c2-dev)"
openblas_version="$(dpkg-query -W -f='${source:Version}' libopenblas-serial-dev)"
openblas_stamp=$cache/openblas-done
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ] &&
  [ -f "$openblas_stamp" ] && [ "$(cat "$openblas_stamp")" = "$openblas_version" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A deb-src entry for the machine's own suite and mirror, taken from its apt sources.
ensure_deb_src() {
  local suite list=/etc/apt/sources.list.d/marvek-deb-src.sources
  [ -f "$list" ] && return 0
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  python3 - "$suite" "$list" <<'PY' | $SUDO tee "$list" >/dev/null
import glob, re, sys
suite, target = sys.argv[1], sys.argv[2]
def stanzas():
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        if path == target:
            continue
        for block in open(path).read().split("\n\n"):
            fields = {}
            for line in block.splitlines():
                m = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
                if m:
                    fields[m.group(1).lower()] = m.group(2).split()
            yield fields
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            lines = open(path).read().splitlines()
        except OSError:
            continue
        for line in lines:
            line = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
            if len(line) >= 4 and line[0] == "deb":
                yield {"types": ["deb"], "uris": [line[1]], "suites": [line[2]],
                       "components": line[3:]}
for s in stanzas():
    if ("deb" in s.get("types", []) and suite in s.get("suites", [])
            and "main" in s.get("components", [])):
        print("Types: deb-src")
        print("URIs: " + " ".join(s["uris"]))
        print("Suites: " + suite)
        print("Components: main")
        if "signed-by" in s:
            print("Signed-By: " + " ".join(s["signed-by"]))
        sys.exit(0)
sys.exit("no apt source of the suite " + suite)
PY
  $SUDO apt-get update -qq >/dev/null
}

# The source of the installed version of a binary package, unpacked into dir.
fetch_source() {
  local binary=$1 dir=$2 source version
  source=$(dpkg-query -W -f='${source:Package}' "$binary")
  version=$(dpkg-query -W -f='${source:Version}' "$binary")
  mkdir -p "$dir"
  # A source index that is not there yet comes with one update.
  (cd "$dir" && apt-get source -qq "$source=$version" >/dev/null 2>&1) ||
    { $SUDO apt-get update -qq >/dev/null &&
      (cd "$dir" && apt-get source -qq "$source=$version" >/dev/null 2>&1); } ||
    { echo "apt-get source $source=$version failed" >&2; exit 1; }
}

# The library archive only (no threads, no C or LAPACKE interfaces), its
# kernels chosen at run time among SSE3, AVX and AVX-512: the cross build's
# AVX2 kernels solve triangular systems wrongly under Windows, so Haswell and
# Zen processors take the AVX ones. The Fortran LAPACK is not built: the
# unit takes only the library's own LU from it. Real types only (the double
# routines do not build without the single ones): the complex kernels would
# double the build's time for nothing the unit calls.
build_openblas() {
  local dir
  rm -rf "$cache/src/openblas"
  fetch_source libopenblas-serial-dev "$cache/src/openblas"
  dir=$(find "$cache/src/openblas" -mindepth 1 -maxdepth 1 -type d -name 'openblas-*')
  make -C "$dir" -j"$(nproc)" libs CC=x86_64-w64-mingw32-gcc-posix \
    FC=x86_64-w64-mingw32-gfortran-posix HOSTCC=gcc BINARY=64 OS=WINNT CROSS=1 \
    DYNAMIC_ARCH=1 DYNAMIC_LIST="SANDYBRIDGE SKYLAKEX" TARGET=PRESCOTT USE_THREAD=0 \
    USE_LOCKING=1 NO_CBLAS=1 NO_LAPACKE=1 NO_SHARED=1 NO_AFFINITY=1 NUM_THREADS=64 \
    BUILD_SINGLE=1 BUILD_DOUBLE=1 >"$cache/openblas-build.log" 2>&1 ||
    { echo "the OpenBLAS cross build failed: $cache/openblas-build.log" >&2; exit 1; }
  [ -f "$dir/libopenblas.a" ] || { echo "no libopenblas.a in $dir" >&2; exit 1; }
  cp "$dir/libopenblas.a" "$cache/lib/libopenblas.a"  # the link's archive
  rm -rf "$cache/src/openblas"
  echo "$openblas_version" > "$openblas_stamp"
}

ensure_deb_src
if ! { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ]; }; then
  rm -rf "$cache"
  mkdir -p "$cache/src" "$cache/lib" "$cache/include"
  fetch_source liblapack-dev "$cache/src/lapack"
  fetch_source libf2c2-dev "$cache/src/f2c"
  cp /usr/include/uthash.h "$cache/include/"
  python3 scripts/win64_numerics.py "$cache"
  echo "$versions" > "$stamp"
fi
build_openblas
