#!/usr/bin/env bash
# The files one communication step of the unit passes through, measured with
# gdb on the default build's tests: fmi2DoStep of the beam line by line to its
# return (the driver call stepped over), and the frames from the integrator's
# entry (DASSL, a model with a state) up to the unit's step. Prints each file
# with the functions seen in it, then the count of the project's files.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset default --target fmu_derivatives_run_test >/dev/null
test=build/default/tests/fmu_derivatives_run_test
walk() {
  WALK_ROOT="$PWD" WALK_MODE="$1" gdb -batch -nx -x scripts/step_walk.py --args "$test" \
    --gtest_filter="$2" 2>/dev/null | sed -n 's/^walk //p'
}
{
  walk host 'BeamDerivatives.AHostAsksTheBeam'
  walk integrator 'DerivativeRun.TheMatricesFollowThePoint'
} | awk '$1 !~ /^\// && $1 != "?" && $1 !~ /^tests\// {
    f = $1; $1 = ""; sub(/^ /, "");
    if (!(f in fns)) { order[++n] = f; fns[f] = $0 }
    else if (index(fns[f], $0) == 0) fns[f] = fns[f] "; " $0
  }
  END { for (i = 1; i <= n; ++i) printf "%s: %s\n", order[i], fns[order[i]]; printf "files=%d\n", n }'
