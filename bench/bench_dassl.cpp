// DASSL on four stiff problems at rtol = atol = 1e-6: scalar tolerances, a
// dense difference Jacobian, automatic first step, maximum order 5, TSTOP =
// TOUT = the end, going on after IDID -1. One line per problem with the
// digits reached, the work and the median time of one solve, beside the
// figures of a well-known modern DAE solver on the same problems (target_*).
// Then the same problems as "DASSL-roots" (RPDAB1 with one indicator that
// never vanishes, ng = its evaluations) and as "IDASSL" (RPDAA1I by the inline
// residual), and the oscillator's roots of y1 on [0, 20] by RPDAB1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/stiff_problems.h"

namespace {

void rootLine(const stiffproblems::Problem& p, double tol, kernel::IndicatorFn g, int jcross) {
    const stiffproblems::RootRun r = stiffproblems::solveWithRoots(p, tol, g, 1, {jcross});
    const double us = benchsupport::medianUs([&] { (void)stiffproblems::solveWithRoots(p, tol, g, 1, {jcross}); });
    std::printf("method=DASSL-roots problem=%s scd=%.2f steps=%d nres=%d njac=%d ng=%d roots=%zu "
                "us=%.1f idid_failure=%d\n",
                p.name, r.result.scd, r.result.steps, r.result.residuals, r.result.jacobians,
                r.indicatorEvaluations, r.roots.size(), us, r.result.negativeIdid);
}

}  // namespace

int main() {
    constexpr double kTolerance = 1e-6;
    for (const stiffproblems::Problem& p : stiffproblems::problems()) {
        if (p.targetUs <= 0) continue;
        const stiffproblems::Result r = stiffproblems::solve(p, kTolerance);
        const double median = benchsupport::medianUs([&] { (void)stiffproblems::solve(p, kTolerance); });
        std::printf("problem=%s scd=%.2f steps=%d nres=%d njac=%d us=%.1f idid_failure=%d "
                    "target_scd=%.1f target_steps=%d target_us=%.0f\n",
                    p.name, r.scd, r.steps, r.residuals, r.jacobians, median, r.negativeIdid,
                    p.targetScd, p.targetSteps, p.targetUs);
    }
    for (const stiffproblems::Problem& p : stiffproblems::problems()) {
        if (p.targetUs <= 0) continue;
        rootLine(p, kTolerance, &stiffproblems::neverVanishing, 0);
    }
    rootLine(stiffproblems::oscillatorProblem(), kTolerance, &stiffproblems::firstComponent, 0);
    for (const stiffproblems::Problem& p : stiffproblems::problems()) {
        if (p.targetUs <= 0) continue;
        const stiffproblems::Result r = stiffproblems::solveInline(p, kTolerance);
        const double us = benchsupport::medianUs([&] { (void)stiffproblems::solveInline(p, kTolerance); });
        std::printf("method=IDASSL problem=%s scd=%.2f steps=%d nres=%d njac=%d us=%.1f "
                    "idid_failure=%d\n",
                    p.name, r.scd, r.steps, r.residuals, r.jacobians, us, r.negativeIdid);
    }
    return 0;
}
