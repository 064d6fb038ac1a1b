#!/usr/bin/env bash
# Installs what is missing, builds the co-simulation unit marvektolenbusk.fmu
# for Linux and for 64-bit Windows (one .fmu with both binaries) and runs the
# beam in our own host: ten steps of 0.1, F = 600 from t = 0.5.
# Then the stand-alone simulator talsker runs the beam from 0 to 1 in ten
# intervals with DASSL: input file, result (dsres.mat) and final states.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target marvektolenbusk_fmu beam_host talsker
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target marvektolenbusk_fmu
fmu="$PWD/build/win64/marvektolenbusk.fmu"
echo "Built: $fmu"
# The unit writes its status files into the working folder.
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
(cd "$run" && "$OLDPWD/build/default/host/beam_host" "$fmu")

talsker="$PWD/build/default/talsker/talsker"
(cd "$run" && "$talsker" -i >/dev/null &&
  sed -E -i -e 's/^ +[^ ]+( +# StopTime )/       1\1/' -e 's/^ +[^ ]+( +# nInterval )/      10\1/' \
    -e 's/^ +[^ ]+( +# Algorithm )/       8\1/' dsin.txt &&
  "$talsker" -s && echo "talsker: $(cat status.)")
