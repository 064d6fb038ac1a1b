/*
 * Supplies three problems with known optima and a loop that solves them. The loop evaluates the
 * functions once at the start point, then alternates between RPMMOS, which changes x and mode, and
 * the problem's callback, which refills f at the new x. The number of unknowns comes from the
 * start vector and the number of functions from the types, so the bounds and the callback must
 * match those lengths.
 */
#pragma once
// Small optimization problems and a driver of RPMMOS's reverse communication,
// shared by the optimizer tests and the benchmark.

#include <cmath>
#include <functional>
#include <vector>

#include "solvers/optimizer/optimizer.h"

namespace testsupport {

struct OptimizationProblem {
    const char* name;
    // One entry per function: 0 is minimized, 1 means f <= 1 and 2 means f = 1. Several zeros ask
    // for the smallest maximum.
    std::vector<int> types;
    std::vector<double> start, lower, upper;
    std::function<void(const double* x, double* f)> evaluate;
};

struct OptimizationOutcome {
    int result = -1;
    int mode = -1;
    int iterations = 0;
    int evaluations = 0;
    std::vector<double> x;
    std::vector<double> f;
};

// Runs RPMMOS from MODE 0 until MODE 4 (or a call limit).
inline OptimizationOutcome runOptimizer(const OptimizationProblem& p, int diffKind,
                                        double acc = 1e-9, int iterationLimit = 100,
                                        double delta = 0.0) {
    const int n = static_cast<int>(p.start.size());
    const int m = static_cast<int>(p.types.size());
    OptimizationOutcome out;
    out.x = p.start;
    out.f.assign(m, 0.0);
    // The work arrays carry the state of the run from call to call, so they are allocated once,
    // outside the loop.
    std::vector<double> w(solvers::mmosRealWorkLength(n, m));
    std::vector<int> iw(solvers::mmosIntWorkLength(n, m));
    std::vector<double> xscale(n, 1.0);
    // Goes in as the limit and comes back as the count reached.
    int iter = iterationLimit;
    int mode = 0;
    const int banner = 1;
    // The first call already expects the function values at the start point.
    p.evaluate(out.x.data(), out.f.data());
    out.evaluations = 1;
    // Ends a run that never reports completion; mode then differs from the finished value, which
    // callers can check.
    for (int calls = 0; calls < 100000; ++calls) {
        out.result = solvers::RPMMOS(out.x.data(), &n, out.f.data(), &m, p.types.data(), &acc,
                                     &iter, &delta, xscale.data(), p.lower.data(),
                                     p.upper.data(), &diffKind, &banner, &mode, w.data(),
                                     iw.data());
        // Leaves before another evaluation, so f holds the values evaluated last, and evaluations
        // equals the number of calls made.
        if (mode == solvers::kMmosFinished) break;
        p.evaluate(out.x.data(), out.f.data());
        ++out.evaluations;
    }
    out.mode = mode;
    out.iterations = iter;
    return out;
}

// HS071 with f <= 1 and f = 1 constraints: optimum 17.0140173.
inline OptimizationProblem hs071() {
    return {"hs071",
            {0, 1, 2},
            {1, 5, 5, 1},
            {1, 1, 1, 1},
            {5, 5, 5, 5},
            [](const double* x, double* f) {
                f[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
                // The condition x1 x2 x3 x4 >= 25 written as a ratio of at most 1. The start (1,
                // 5, 5, 1) meets it exactly, while f[2] starts at 52 / 40 = 1.3 and has to come
                // down.
                f[1] = 25.0 / (x[0] * x[1] * x[2] * x[3]);
                f[2] = (x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]) / 40.0;
            }};
}

// min (x1 - 1)^2 + (x2 - 2)^2 with x1 + x2 = 1: at (0, 1), value 2.
inline OptimizationProblem equalityProblem() {
    return {"equality",
            {0, 2},
            {0, 0},
            {-1e20, -1e20},
            {1e20, 1e20},
            [](const double* x, double* f) {
                f[0] = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2);
                f[1] = x[0] + x[1];
            }};
}

// The smoothed maximum of x^2 and (x - 2)^2: at x = 1, F = 1 + ln 2 / 20.
inline OptimizationProblem minMaxProblem() {
    return {"minmax",
            {0, 0},
            {3},
            {-10},
            {10},
            [](const double* x, double* f) {
                // At the start x = 3 the values are 9 and 1; the two curves cross at x = 1, where
                // both equal 1.
                f[0] = x[0] * x[0];
                f[1] = (x[0] - 2) * (x[0] - 2);
            }};
}

}  // namespace testsupport
