#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project,
# the Windows unit's cross compilers and Wine included, then builds the
# optimized BLAS archive of the Linux unit once into the build tree's cache
# (openblas-lib.sh, build/linux64-deps) and the Windows unit's LAPACK, BLAS,
# libf2c and optimized BLAS (win64-deps.sh). Idempotent: installs only missing packages and prints
# nothing when all is there.
set -euo pipefail

packages=(cmake g++ clang make ninja-build googletest libgtest-dev libgmock-dev
          liblapack-dev libblas-dev libopenblas-serial-dev gfortran libgfortran-12-dev libf2c2-dev uthash-dev python3-scipy locales
          zip unzip libxml2-utils valgrind
          g++-mingw-w64-x86-64-posix gfortran-mingw-w64-x86-64-posix wine64 dpkg-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests prove independence from a process locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || \
    echo "warning: could not create the de_DE.UTF-8 locale" >&2
fi

bash "$(dirname "$0")/openblas-lib.sh" linux64 "$(dirname "$0")/../build/linux64-deps"
bash "$(dirname "$0")/win64-deps.sh"
