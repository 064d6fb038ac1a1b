// The min-max optimizer on three problems (HS071 with its constraints as
// f <= 1 and f = 1, a quadratic under one equality, the smoothed maximum of
// two parabolas), forward and central differences, acc 1e-9. One line per
// case: result, iterations, evaluations, the optimum reached and its error,
// the median time of one solve and the heap allocations of one solve, beside
// the iterations and evaluations of a well-known SLSQP implementation on the
// same problems with forward differences (ref_*; 0 where none was measured).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/count_new_allocations.h"
#include "kernel/state/kernel_state.h"
#include "tests/solvers/optimizer/optimizer_problems.h"

namespace {

struct Arrays {
    std::vector<double> x, f, w, xscale;
    std::vector<int> iw;
};

struct Outcome {
    int result = -1;
    int iterations = 0;
    int evaluations = 0;
    long allocations = 0;
};

Outcome solveOnce(const testsupport::OptimizationProblem& p, Arrays& a, int diffKind) {
    const int n = static_cast<int>(p.start.size());
    const int m = static_cast<int>(p.types.size());
    std::copy(p.start.begin(), p.start.end(), a.x.begin());
    std::fill(a.xscale.begin(), a.xscale.end(), 1.0);
    const double acc = 1e-9, delta = 0.0;
    const int banner = 1;
    Outcome o;
    const long before = benchsupport::newAllocations.load();
    int iter = 100;
    int mode = 0;
    p.evaluate(a.x.data(), a.f.data());
    o.evaluations = 1;
    for (;;) {
        o.result = solvers::RPMMOS(a.x.data(), &n, a.f.data(), &m, p.types.data(), &acc, &iter,
                                   &delta, a.xscale.data(), p.lower.data(), p.upper.data(),
                                   &diffKind, &banner, &mode, a.w.data(), a.iw.data());
        if (mode == solvers::kMmosFinished) break;
        p.evaluate(a.x.data(), a.f.data());
        ++o.evaluations;
    }
    o.allocations = benchsupport::newAllocations.load() - before;
    o.iterations = iter;
    return o;
}

double objective(const testsupport::OptimizationProblem& p, const std::vector<double>& x) {
    std::vector<double> f(p.types.size());
    p.evaluate(x.data(), f.data());
    if (p.types.size() > 1 && p.types[1] == 0) {
        const double fmax = std::max(f[0], f[1]);
        return fmax + std::log(std::exp(20 * (f[0] - fmax)) + std::exp(20 * (f[1] - fmax))) / 20;
    }
    return f[0];
}

}  // namespace

int main() {
    struct Case {
        testsupport::OptimizationProblem problem;
        double optimum;
        int refIterations, refEvaluations;
    };
    const Case cases[] = {
        {testsupport::hs071(), 17.0140172891563, 8, 41},
        {testsupport::equalityProblem(), 2.0, 4, 12},
        {testsupport::minMaxProblem(), 1.0 + std::log(2.0) / 20.0, 0, 0},
    };
    for (const Case& c : cases) {
        for (const int diffKind : {1, 2}) {
            const int n = static_cast<int>(c.problem.start.size());
            const int m = static_cast<int>(c.problem.types.size());
            Arrays a{std::vector<double>(n), std::vector<double>(m),
                     std::vector<double>(solvers::mmosRealWorkLength(n, m)),
                     std::vector<double>(n), std::vector<int>(solvers::mmosIntWorkLength(n, m))};
            const Outcome o = solveOnce(c.problem, a, diffKind);
            const double reached = objective(c.problem, a.x);
            std::vector<double> times;
            for (int r = 0; r < 201; ++r) {
                const auto t0 = std::chrono::steady_clock::now();
                (void)solveOnce(c.problem, a, diffKind);
                times.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count());
            }
            std::nth_element(times.begin(), times.begin() + 100, times.end());
            std::printf(
                "problem=%s differences=%s result=%d iterations=%d evaluations=%d "
                "optimum=%.10f error=%.2e us_per_solve=%.2f allocations=%ld ref_iterations=%d "
                "ref_evaluations=%d\n",
                c.problem.name, diffKind == 1 ? "forward" : "central", o.result, o.iterations,
                o.evaluations, reached, std::fabs(reached - c.optimum), times[100],
                o.allocations, c.refIterations, c.refEvaluations);
        }
    }
    return 0;
}
