/*
 * Checks the optimizer from its error reports and argument checks up to complete solves compared
 * with SciPy, and then the SQP driver RPSLS1 on its own. Neither RPMMOS nor RPSLS1 evaluates
 * functions: each returns with a mode that says what it wants, and the caller fills in the values
 * and calls again with the same arrays. Tests of single steps make one call and look at x and
 * mode, while the solves go through the shared driver loop. Failures are read from the message
 * buffer and the kernel state.
 */
#include "solvers/optimizer/optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "matfiles/amat.h"
#include "solvers/optimizer/optimizer_state.h"
#include "tests/solvers/optimizer/optimizer_problems.h"
#include "tests/solvers/python_numbers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::OptimizationProblem;
using testsupport::runOptimizer;

class Optimizer : public testsupport::FreshKernelState {
protected:
    int lastError() { return solvers::optimizerGroup(state()).lastError; }
    void expectFailure(int number, const std::string& text, const std::string& routine) {
        EXPECT_EQ(std::string(matfiles::amatMessage()),
                  "\nRPERRT ERROR " + std::to_string(number) + ": " + text + "\n");
        EXPECT_EQ(lastError(), number);
        EXPECT_EQ(std::string(state().numbered.traceTag), routine);
    }
};

TEST_F(Optimizer, ErrorReportPadsOrCutsItsText) {
    struct Case {
        int number;
        const char* text;
        int length;
        const char* expected;
    };
    // Length 5 pads "abc" with two blanks, length 2 cuts "abcdef" to "ab", and length 0 leaves the
    // text empty. The text with percent signs must come out literally, so it may not be used as a
    // format.
    for (const Case& c : {Case{7, "abc", 5, "\nRPERRT ERROR 7: abc  \n"},
                          Case{12, "abcdef", 2, "\nRPERRT ERROR 12: ab\n"},
                          Case{-3, "x", 0, "\nRPERRT ERROR -3: \n"},
                          Case{4, "%s%n", 4, "\nRPERRT ERROR 4: %s%n\n"}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(solvers::RPERRT(&c.number, c.text, &c.length), 1);
        EXPECT_EQ(std::string(matfiles::amatMessage()), c.expected);
        EXPECT_EQ(lastError(), c.number);
    }
}

// One RPMMOS call on a one-tuner problem with the given types and MODE.
struct Single {
    int result;
    int mode;
    std::vector<double> x;
};
// Makes a single call with every function value at 0.5. mode is a by-value parameter that the call
// overwrites, so the new value is returned in the struct.
Single callOnce(std::vector<int> types, int mode, double x0 = 1.0, int diffKind = 1,
                double delta = 0.0, std::vector<double> xscale = {1.0}) {
    const int n = 1;
    const int m = static_cast<int>(types.size());
    std::vector<double> f(m, 0.5);
    std::vector<double> w(solvers::mmosRealWorkLength(n, m));
    std::vector<int> iw(solvers::mmosIntWorkLength(n, m));
    std::vector<double> x = {x0};
    const double xl = -10, xu = 10, acc = 1e-8;
    int iter = 50;
    const int banner = 1;
    const int result = solvers::RPMMOS(x.data(), &n, f.data(), &m, types.data(), &acc, &iter,
                                       &delta, xscale.data(), &xl, &xu, &diffKind, &banner, &mode,
                                       w.data(), iw.data());
    return {result, mode, x};
}

TEST_F(Optimizer, RefusesAModeOutsideTheProtocol) {
    // Besides values out of range this includes 4, the mode of a finished run: such a run cannot
    // be continued.
    for (const int mode : {5, -1, 4}) {
        SCOPED_TRACE(mode);
        const Single s = callOnce({0}, mode);
        EXPECT_EQ(s.result, 1);
        // A refused call also reports the finished mode, so a caller's loop stops.
        EXPECT_EQ(s.mode, solvers::kMmosFinished);
        expectFailure(1, "Invalide value for MODE", "RPMMOS");
    }
}

TEST_F(Optimizer, NeedsAFunctionToMinimize) {
    // Two constraints and an unknown type; none of them is the 0 that marks a function to
    // minimize.
    const Single s = callOnce({1, 2, 7}, 0);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.mode, solvers::kMmosFinished);
    expectFailure(2, "At least one function has to be minimized", "RPMMOS");
}

TEST_F(Optimizer, DifferenceStepsAndTheirDefaults) {
    struct Case {
        const char* name;
        double x0;
        int diffKind;
        double delta;
        double xscale;
        double expected;
    };
    const double central = std::cbrt(1e-14);
    // The expected values fit a step of delta * max(|x|, 1 / scale), with a default delta of 1e-6
    // for forward and the cube root of 1e-14 for central differences. For x = 50 the step is
    // 50e-6; for x = 1e-3 with scale 0.01 it is 100 * 1e-6 = 1e-4.
    for (const Case& c : {Case{"ForwardDefault", 1e-3, 1, 0.0, 1.0, 1e-3 + 1e-6},
                          Case{"ForwardLargeX", 50.0, 1, 0.0, 1.0, 50.0 + 50e-6},
                          Case{"ForwardGivenDelta", 2.0, 1, 1e-3, 1.0, 2.0 + 2e-3},
                          Case{"ForwardSmallScale", 1e-3, 1, 0.0, 0.01, 1e-3 + 1e-4},
                          Case{"ZeroScaleBecomesOne", 1e-3, 1, 0.0, 0.0, 1e-3 + 1e-6},
                          Case{"CentralDefault", 1e-3, 2, 0.0, 1.0, 1e-3 + central}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> xscale = {c.xscale};
        const Single s = callOnce({0}, 0, c.x0, c.diffKind, c.delta, xscale);
        EXPECT_EQ(s.result, 0);
        // The first call comes back with x already moved by the step and asks for the function
        // values there.
        EXPECT_EQ(s.mode, solvers::kMmosDifference);
        EXPECT_NEAR(s.x[0], c.expected, 1e-15 * (1 + std::fabs(c.expected)));
    }
    // Every scale becomes 1 when the first is not positive.
    const int n = 3, m = 1, diffKind = 1, banner = 0;
    std::vector<double> x = {1, 2, 3}, xscale = {0, 5, 7}, xl(3, -10), xu(3, 10), f = {1};
    std::vector<double> w(solvers::mmosRealWorkLength(n, m));
    std::vector<int> iw(solvers::mmosIntWorkLength(n, m));
    const int types[1] = {0};
    const double acc = 1e-8, delta = 0;
    int iter = 10, mode = 0;
    ASSERT_EQ(solvers::RPMMOS(x.data(), &n, f.data(), &m, types, &acc, &iter, &delta,
                              xscale.data(), xl.data(), xu.data(), &diffKind, &banner, &mode,
                              w.data(), iw.data()),
              0);
    // The scales are written back into the caller's array, and the valid 5 and 7 are replaced as
    // well.
    EXPECT_EQ(xscale, (std::vector<double>{1, 1, 1}));
    // The banner argument is 0 in this call, yet the text is still stored in the kernel state.
    EXPECT_EQ(std::string(solvers::optimizerGroup(state()).banner), "Entering RPMMOS (SQP - approx.):");
}

TEST_F(Optimizer, SolvesTheTestProblems) {
    // SciPy reads an inequality as fun >= 0, so f <= 1 is passed as 1 - f. The four numbers
    // printed are the optimum of the first problem, that of the second, and the second problem's
    // x.
    const std::vector<double> reference = testsupport::numpyNumbers(
        "from scipy.optimize import minimize\n"
        "r = minimize(lambda x: x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2], [1, 5, 5, 1],\n"
        "    method='SLSQP', bounds=[(1, 5)] * 4, options={'ftol': 1e-12},\n"
        "    constraints=[{'type': 'ineq', 'fun': lambda x: 1 - 25 / (x[0] * x[1] * x[2] * x[3])},\n"
        "                 {'type': 'eq', 'fun': lambda x: 1 - (x @ x) / 40}])\n"
        "e = minimize(lambda x: (x[0] - 1) ** 2 + (x[1] - 2) ** 2, [0, 0], method='SLSQP',\n"
        "    options={'ftol': 1e-12}, constraints=[{'type': 'eq', 'fun': lambda x: 1 - x[0] - x[1]}])\n"
        "print('%.17g %.17g %.17g %.17g' % (r.fun, e.fun, e.x[0], e.x[1]))\n",
        "0\n");
    ASSERT_EQ(reference.size(), 4u);
    // Checks the reference itself against the known optimum before anything is compared with it.
    EXPECT_NEAR(reference[0], 17.0140173, 1e-6);

    struct Case {
        OptimizationProblem problem;
        double optimum;
        std::vector<double> x;  // empty: not checked
        double xTolerance;
    };
    const std::vector<Case> cases = {
        {testsupport::hs071(), reference[0], {1.0, 4.7429996, 3.8211500, 1.3794083}, 1e-5},
        {testsupport::equalityProblem(), reference[1], {reference[2], reference[3]}, 1e-6},
        {testsupport::minMaxProblem(), 1.0 + std::log(2.0) / 20.0, {1.0}, 1e-6},
    };
    for (const Case& c : cases) {
        // Forward differences, then central ones.
        for (const int diffKind : {1, 2}) {
            SCOPED_TRACE(std::string(c.problem.name) + " " + std::to_string(diffKind));
            const testsupport::OptimizationOutcome o = runOptimizer(c.problem, diffKind, 1e-9);
            ASSERT_EQ(o.result, 0) << matfiles::amatMessage();
            EXPECT_EQ(o.mode, solvers::kMmosFinished);
            EXPECT_EQ(lastError(), 0);
            // Evaluated again at the returned x, since the outcome's f belongs to the last point
            // the driver evaluated.
            std::vector<double> f(c.problem.types.size());
            c.problem.evaluate(o.x.data(), f.data());
            double objective = f[0];
            // A second function of type 0 marks the min-max problem; every problem in the list
            // therefore needs at least two functions.
            if (c.problem.types[1] == 0) {
                const double fmax = std::max(f[0], f[1]);
                // Taking fmax out first keeps the exponentials at 1 or below. When both values are
                // 1 the result is 1 + ln 2 / 20, about 1.0347.
                objective = fmax + std::log(std::exp(20 * (f[0] - fmax)) +
                                            std::exp(20 * (f[1] - fmax))) / 20;
            }
            EXPECT_NEAR(objective, c.optimum, 1e-6);
            for (std::size_t i = 0; i < c.x.size(); ++i)
                EXPECT_NEAR(o.x[i], c.x[i], c.xTolerance) << i;
            for (std::size_t k = 1; k < f.size(); ++k) {
                if (c.problem.types[k] == 1) {
                    EXPECT_LE(f[k], 1.0 + 1e-9) << k;
                }
                if (c.problem.types[k] == 2) {
                    EXPECT_NEAR(f[k], 1.0, 1e-9) << k;
                }
            }
            for (std::size_t i = 0; i < o.x.size(); ++i) {
                // The bounds are checked without a tolerance, unlike the constraints above.
                EXPECT_GE(o.x[i], c.problem.lower[i]);
                EXPECT_LE(o.x[i], c.problem.upper[i]);
            }
        }
    }
}

TEST_F(Optimizer, IgnoresFunctionsOfOtherTypes) {
    OptimizationProblem p = testsupport::equalityProblem();
    // The driver takes the number of functions from the types, so this also makes room for f[2].
    p.types.push_back(9);
    const auto base = p.evaluate;
    p.evaluate = [base](const double* x, double* f) {
        base(x, f);
        // Large enough to swamp the objective and the constraint if it were used at all.
        f[2] = 1e300 * x[0];
    };
    const testsupport::OptimizationOutcome o = runOptimizer(p, 1, 1e-9);
    ASSERT_EQ(o.result, 0);
    EXPECT_NEAR(o.x[0], 0.0, 1e-6);
    EXPECT_NEAR(o.x[1], 1.0, 1e-6);
}

TEST_F(Optimizer, IterationLimitEndsTheRunAsAFailure) {
    const testsupport::OptimizationOutcome o = runOptimizer(testsupport::hs071(), 1, 1e-9, 2);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.mode, solvers::kMmosFinished);
    // The limit is 2, and the count that exceeds it is what comes back.
    EXPECT_EQ(o.iterations, 3);
    expectFailure(8, "Iteration count exceeded", "RPMMOS");
}

// ---------------------------------------------------------------------------
// The SQP driver called directly.

struct Sls1 {
    // u counts all constraints, meq the equalities among them, and la is the leading dimension of
    // a.
    int n = 1, u = 0, meq = 0, la = 1;
    // The caller supplies c, g and a: constraint values, objective gradient and constraint
    // gradients.
    std::vector<double> x = {0}, xl = {-10}, xu = {10}, c = {0}, g = {1}, a = {0};
    double F = 0, acc = 1e-10;
    int iter = 20, mode = 0;
    std::vector<double> w;
    std::vector<int> jw = std::vector<int>(64);
    // Allocates w on the first call only. Later calls must find the contents left by the previous
    // one, because the state of the run lives there.
    int call(int lw) {
        if (w.empty()) w.assign(std::max(lw, 1), 0.0);
        return solvers::RPSLS1(&u, &meq, &la, &n, x.data(), xl.data(), xu.data(), &F, c.data(),
                               g.data(), a.data(), &acc, &iter, &mode, w.data(), &lw, jw.data());
    }
    // Depends on n, u and meq, so those have to be set before it is asked.
    int required() const { return static_cast<int>(solvers::sls1RequiredLength(n, u, meq)); }
};

TEST_F(Optimizer, WorkOneElementShortFailsBeforeAnyIteration) {
    Sls1 s;
    s.n = 2;
    s.x = {3, 4};
    s.xl = {-1, -1};
    s.xu = {1, 1};
    s.g = {1, 1};
    s.a = {0, 0};
    const int required = s.required();
    // The fill value shows whether the refused call wrote to the work array.
    s.w.assign(required - 1, 7.0);
    EXPECT_EQ(s.call(required - 1), 1);
    // On this failure mode returns the length needed instead of a request.
    EXPECT_EQ(s.mode, required);
    EXPECT_EQ(s.iter, 20);
    // x is still outside its bounds of -1 and 1: the length is checked before x is moved.
    EXPECT_EQ(s.x, (std::vector<double>{3, 4}));
    EXPECT_EQ(s.w[0], 7.0);
    expectFailure(3, "Working space W is too small", "RPSLS1");
    // With exactly the required length it starts, with x moved into its bounds.
    Sls1 t = s;
    // The copy still holds the needed length in mode and a work array one element short. Mode 0
    // starts a new run, and an empty w makes call allocate the full length.
    t.mode = 0;
    t.w.clear();
    EXPECT_EQ(t.call(required), 0);
    EXPECT_EQ(t.mode, 1);
    EXPECT_EQ(t.iter, 1);
    EXPECT_GE(t.x[0], -1.0);
    EXPECT_LE(t.x[0], 1.0);
}

TEST_F(Optimizer, LineSearchAcceptsItsSixthStep) {
    Sls1 s;
    const int lw = s.required();
    ASSERT_EQ(s.call(lw), 0);
    ASSERT_EQ(s.mode, 1);
    // B = I at the start: the full step is -g.
    EXPECT_DOUBLE_EQ(s.x[0], -1.0);
    std::vector<double> trials = {s.x[0]};
    // The size limit only stops the loop should the line search never end.
    while (s.mode == 1 && trials.size() < 20) {
        s.F = 100;  // never the decrease asked for
        ASSERT_EQ(s.call(lw), 0);
        if (s.mode == 1) trials.push_back(s.x[0]);
    }
    // Each rejected step is cut to a tenth: -1, -0.1, -0.01 and so on down to -1e-5, the sixth
    // trial.
    EXPECT_EQ(trials.size(), 6u);
    for (std::size_t k = 1; k < trials.size(); ++k)
        EXPECT_NEAR(trials[k], 0.1 * trials[k - 1], 1e-15) << k;
    EXPECT_EQ(s.mode, -1);  // the last point taken; gradients wanted
}

TEST_F(Optimizer, InconsistentLinearizationIsRelaxedWithoutAFailure) {
    // x >= 1 and x <= -1 linearized: the subproblem has no solution, its
    // relaxation has.
    Sls1 s;
    s.u = 2;
    s.la = 2;
    s.c = {-1, -1};
    // The constraints are linearized as c + a s >= 0, so the two rows ask for s >= 1 and s <= -1.
    s.a = {1, -1};
    s.g = {0};
    s.jw.assign(64, 0);
    EXPECT_EQ(s.call(s.required()), 0);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(lastError(), 0);
    // The two demands pull equally in opposite directions and the gradient is zero, so x stays
    // where it was.
    EXPECT_NEAR(s.x[0], 0.0, 1e-9);
}

TEST_F(Optimizer, MoreEqualitiesThanTunersIsADimensionError) {
    Sls1 s;
    // Two equalities on a single unknown make N - ME = -1.
    s.u = 2;
    s.meq = 2;
    s.la = 2;
    s.c = {0.5, 0.5};
    s.a = {1, 1};
    EXPECT_EQ(s.call(s.required()), 1);
    expectFailure(4, "Dimension error: N-ME is less than 0", "RPSLS1");
}

}  // namespace
