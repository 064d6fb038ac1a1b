// The one-dimensional Brusselator (u and v interleaved, a band of ML = MU = 2)
// at 20, 100 and 500 equations, rtol = atol = 1e-6, by DASSL, LSODE's BDF and
// LSODAR with a dense and a band difference Jacobian. One line per case with
// the median time of one solve and the work.

#include <cstdio>

#include "bench/bench_support.h"
#include "tests/integrators/brusselator_problem.h"

int main() {
    constexpr double kTolerance = 1e-6;
    using brusselator::Method;
    for (const int n : {20, 100, 500}) {
        for (const Method method : {Method::Dassl, Method::Lsode, Method::Lsodar}) {
            for (const bool band : {false, true}) {
                const brusselator::Result r = brusselator::solve(method, n, band, kTolerance);
                const double us = benchsupport::medianUs(
                    [&] { (void)brusselator::solve(method, n, band, kTolerance); }, 5);
                std::printf("method=%s problem=bruss%d jac=%s us_per_run=%.1f steps=%d nres=%d "
                            "njac=%d idid_failure=%d\n",
                            brusselator::methodName(method), n, band ? "band" : "dense", us,
                            r.steps, r.evaluations, r.jacobians, r.negativeIdid);
            }
        }
    }
    return 0;
}
