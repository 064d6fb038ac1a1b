#!/usr/bin/env bash
# Installs what is missing, builds the co-simulation unit marvektolenbusk.fmu
# for Linux and for 64-bit Windows (one .fmu with both binaries), the
# simulator talsker and our host for both, and installs the programs into the
# build tree (build/default/install/bin, build/win64/install/bin).
# Then, in build/demo (its other files left alone), our host runs the beam (ten steps of 0.1,
# F = 600 from t = 0.5) and talsker runs it from 0 to 1 in ten intervals with
# DASSL: input file, result (dsres.mat), final states and log stay there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target marvektolenbusk_fmu beam_host talsker
cmake --install build/default >/dev/null
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target marvektolenbusk_fmu beam_host talsker wine_prefix
cmake --install build/win64 >/dev/null
fmu="$PWD/build/win64/marvektolenbusk.fmu"
bin="$PWD/build/default/install/bin"
demo="$PWD/build/demo"
echo "Built: $fmu"

bash scripts/demo.sh "$bin/talsker" "$bin/beam_host" "$fmu" "$demo"

cat <<EOF

The beam's run of talsker is in $demo
(dsin.txt, dsres.mat, dsfinal.txt, dslog.txt; our host's run in $demo/host).
The Windows programs are in $PWD/build/win64/install/bin; run one under Wine with
  scripts/wine-run.sh build/win64/wine /usr/lib/wine/wine64 build/win64/install/bin/talsker.exe -h
To run talsker and beam_host by name, put them on PATH:
  export PATH="$bin:\$PATH"
EOF
