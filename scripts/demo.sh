#!/usr/bin/env bash
# The beam's first runs, in FOLDER:
#   demo.sh TALSKER BEAM_HOST FMU FOLDER
# Our host runs the unit in FOLDER/host (ten steps of 0.1, F = 600 from
# t = 0.5); talsker writes its input file into FOLDER, set to 0 to 1 in ten
# intervals with DASSL, and simulates: dsin.txt, dsres.mat, dsfinal.txt,
# dslog.txt and the status files stay there. Other files in FOLDER (a user's
# plot) are left alone.
set -euo pipefail
talsker=$1 host=$2 fmu=$3 folder=$4
mkdir -p "$folder/host"
# A fresh input file: the one of an earlier demo may have been edited.
rm -f "$folder/dsin.txt"
# The unit writes its status files into the working folder.
(cd "$folder/host" && "$host" "$fmu")
cd "$folder"
"$talsker" -i >/dev/null
sed -E -i -e 's/^ +[^ ]+( +# StopTime )/       1\1/' -e 's/^ +[^ ]+( +# nInterval )/      10\1/' \
  -e 's/^ +[^ ]+( +# Algorithm )/       8\1/' dsin.txt
"$talsker" -s
echo "talsker: $(cat status.)"
