// LSODE1, LSODE2 and LSODAR at rtol = atol = 1e-6: scalar tolerances, a
// dense difference Jacobian, automatic first step, TCRIT = TOUT = the end,
// going on after IDID -1. BDF (LSODE2, LSODAR) on the stiff set, Adams
// (LSODE1, LSODAR) on the Arenstorf orbit and the oscillator. One line per
// method and problem with the digits reached, the work, the method switches
// and the median time of one solve, beside the figures of a well-known
// modern suite's BDF or Adams solver (target_*); on the stiff set also the
// median time of our DASSL on the same problem in this run (dassl_us).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/integrators/ode/nordsieck_problems.h"

namespace {

}  // namespace

int main() {
    constexpr double kTolerance = 1e-6;
    using nordsieckproblems::Method;
    struct Run {
        const char* name;
        Method method;
        bool stiff;
    };
    const Run runs[] = {{"LSODE2", Method::Lsode2, true},
                        {"LSODAR", Method::Lsodar, true},
                        {"LSODE1", Method::Lsode1, false},
                        {"LSODAR", Method::Lsodar, false}};
    for (const Run& run : runs) {
        for (const nordsieckproblems::Problem& p : nordsieckproblems::problems()) {
            if (p.stiff != run.stiff) continue;
            kernel::resetKernelState(0);
            const nordsieckproblems::Result r = nordsieckproblems::solve(p, run.method, kTolerance);
            const double us = benchsupport::medianUs([&] { (void)nordsieckproblems::solve(p, run.method, kTolerance); });
            double dasslUs = 0;
            for (const stiffproblems::Problem& d : stiffproblems::problems())
                if (p.stiff && std::string(d.name) == p.name)
                    dasslUs = benchsupport::medianUs([&] { (void)stiffproblems::solve(d, kTolerance); });
            std::printf("method=%s problem=%s scd=%.2f steps=%d nfe=%d njac=%d nsw=%d us=%.1f "
                        "idid_failure=%d target_scd=%.2f target_steps=%d dassl_us=%.1f\n",
                        run.name, p.name, r.scd, r.steps, r.evaluations, r.jacobians, r.switches,
                        us, r.negativeIdid, p.targetScd, p.targetSteps, dasslUs);
        }
    }
    return 0;
}
