// The GRK4T driver RPDOR1: refused calls with their texts, the undo of an
// extrapolation, the first step, raised tolerances, short output intervals,
// the statistics, and the stiff problems.

#include "integrators/ode/grk4t.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/integrators/ode/ode_problems.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

using odeproblems::control;
using testsupport::CapturedLog;

// The stiff residual problems in ODE form: f = G(t, y, 0).
integrators::DaeResidualFn& stiffResidual() {
    static integrators::DaeResidualFn g = nullptr;
    return g;
}
int stiffRhs(int* r, double* t, double* y, double* yp, double* rpar, int* ipar) {
    if (r != nullptr && r[2] == 1) {
        r[2] = 0;
        return 0;
    }
    std::vector<double> zero(8, 0.0);
    int ires = 0;
    ++control().evaluations;
    if (*t >= control().nanFrom) {
        stiffResidual()(r, t, y, zero.data(), yp, &ires, rpar, ipar);
        for (int i = 0; i < 8; ++i) yp[i] = std::nan("");
        return 0;
    }
    return stiffResidual()(r, t, y, zero.data(), yp, &ires, rpar, ipar);
}

using odeproblems::decay;

// y' = -1000 (y - cos t), y(0) = 0.
odeproblems::Problem prothero() {
    const double a = 1e6 / (1e6 + 1), b = 1e3 / (1e6 + 1);
    const double t = 2.0;
    return {"prothero", 1,
            [](double tt, const double* y, double* yp) { yp[0] = -1000 * (y[0] - std::cos(tt)); },
            {0.0}, t, {a * std::cos(t) + b * std::sin(t) - a * std::exp(-1000 * t)}};
}

struct Call : odeproblems::DriverCall {
    std::vector<double> rtol, atol;
    int (*rhs)(int*, double*, double*, double*, double*, int*) = odeproblems::rhs;

    explicit Call(odeproblems::Problem p) : DriverCall(std::move(p), 0) {
        rtol.assign(static_cast<std::size_t>(neq), 1e-6);
        atol.assign(static_cast<std::size_t>(neq), 1e-6);
        lrw = 2 * neq * (neq + 3) + 3;
        liw = neq + 13;
        rwork.assign(static_cast<std::size_t>(lrw), 0.0);
        iwork.assign(static_cast<std::size_t>(liw), 0);
    }
    int call(double to) {
        tout = to;
        return integrators::RPDOR1(testsupport::inRun({.rightHandSide = rhs}, *this));
    }
    // As the integration driver: on with INFO(1) = 1 after -1, -2 and -5.
    int solve(double to, int calls = 50) {
        return callOn([&] { return call(to); }, -5, calls);
    }
};

class Grk4t : public testsupport::FreshKernelState {};

using testsupport::errorText;

TEST_F(Grk4t, RefusedCalls) {
    struct Case {
        const char* name;
        std::function<void(Call&)> setup;
        std::string text;
    };
    const Case cases[] = {
        {"INFO(1) = -1", [](Call& r) { r.info[0] = -1; },
         "INFO(1) = -1. May have one of the following reasons:\n- Wrong initialization of "
         "INFO(1)\n- The last call of the integrator terminated with negative IDID\n  and no "
         "appropriate action was taken (or action was taken and\n  INFO(1) was not reset to 0 or "
         "1)\n- An error occured on the last call of the integrator and the\n  integrator was "
         "called again with INFO(1)=-1.\n"},
        {"INFO(8) = 2", [](Call& r) { r.info[7] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"NEQ 0", [](Call& r) { r.neq = 0; }, "Number of equations NEQ (=0) <= 0.\n"},
        {"LRW", [](Call& r) { r.lrw = 10; },
         "Length needed for double precision work array DUM is 11,\nexceeds actual length = "
         "10.\n"},
        {"LIW", [](Call& r) { r.liw = 13; },
         "Length needed for integer work array IDUM is 14,\nexceeds actual length = 13.\n"},
        {"RTOL", [](Call& r) { r.rtol[0] = -1; },
         "Some element of relative tolerance vector RTOL is < 0.\n"},
        {"ATOL", [](Call& r) { r.atol[0] = -1; },
         "Some element of absolute tolerance vector ATOL is < 0.\n"},
        {"both zero", [](Call& r) { r.rtol[0] = r.atol[0] = 0; },
         "Some element of error weight vector WT is <= 0.0\n"},
        {"not started", [](Call& r) { r.info[0] = 1; },
         "INFO(1) = 1, but integrator was not initialized.\n"},
        {"TSTOP before TOUT", [](Call& r) { r.info[3] = 1; r.options[0] = 0.5; },
         "INFO(4) = 1 and TSTOP (=5.000000e-01) before TOUT (=1.000000e+00).\n"},
        {"HMAX 0", [](Call& r) { r.info[6] = 1; },
         "Maximum step size HMAX (=0.000000e+00) < 0.0.\n"},
        {"H0 0", [](Call& r) { r.info[7] = 1; },
         "INFO(8)=1 and required initial stepsize H0=0.0\n"},
        {"direction", [](Call& r) { ASSERT_EQ(r.call(0.5), 0); r.tout = 0.2; },
         "The direction of integration was changed at time TOUT = 2.000000e-01,\nwithout "
         "restarting the code.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call r(decay());
        r.tout = 1.0;
        c.setup(r);
        const double t = r.t;
        const int info1 = r.info[0];
        CapturedLog log;
        EXPECT_EQ(r.call(r.tout), 1);
        EXPECT_EQ(r.info[0], info1);  // left as it was on the fatal path
        EXPECT_EQ(r.t, t);
        EXPECT_EQ(log.all(), errorText(c.text));
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOR1");
    }
}

// A TOUT within 1e-12 max(|T|, |TOUT|): the solution is extrapolated with
// f, and the next call goes on from the point before, exactly as if the
// extrapolation had not been asked for; the statistics are in the kernel's
// positions.
TEST_F(Grk4t, ExtrapolationIsUndone) {
    Call plain(decay());
    ASSERT_EQ(plain.call(1.0), 0);
    ASSERT_EQ(plain.call(2.0), 0);
    const double expected = plain.y[0];

    Call r(decay());
    ASSERT_EQ(r.call(1.0), 0);
    ASSERT_EQ(r.idid, 2);
    EXPECT_EQ(r.info[0], 1);
    EXPECT_EQ(r.stats[6], control().evaluations);
    EXPECT_GT(r.stats[8], 0);
    EXPECT_GT(r.stats[10], 0);
    EXPECT_EQ(r.stats[11], 1);
    const double y1 = r.y[0];
    const int evaluations = control().evaluations;
    const double to = 1.0 + 1e-13;
    ASSERT_EQ(r.call(to), 0);
    EXPECT_EQ(r.idid, 3);
    EXPECT_EQ(r.t, to);
    EXPECT_EQ(r.options[3], 0.0);
    EXPECT_DOUBLE_EQ(r.y[0], y1 - 1e-13 * y1);
    EXPECT_EQ(control().evaluations, evaluations + 1);  // f at the step point
    ASSERT_EQ(r.call(2.0), 0);
    EXPECT_EQ(r.idid, 2);
    EXPECT_EQ(r.y[0], expected);
    EXPECT_NEAR(r.y[0], std::exp(-2.0), 1e-5);
}

// INFO(5) = 1: J from the Jacobian routine, which sees a copy of Y; no
// difference columns are evaluated.
int decayJacobian(int*, double*, double* y, double* pd, int* nrow, double*, int*) {
    EXPECT_EQ(*nrow, 1);
    y[0] = 1e9;  // a copy: the solution is not touched
    pd[0] = -1;
    return 0;
}

TEST_F(Grk4t, JacobianFromTheModel) {
    Call differences(decay());
    ASSERT_EQ(differences.call(1.0), 0);
    const int withDifferences = control().evaluations;

    Call r(decay());
    r.info[4] = 1;
    r.tout = 1.0;
    ASSERT_EQ(integrators::RPDOR1(testsupport::inRun({.rightHandSide = r.rhs,
                                                      .odeJacobian = decayJacobian},
                                                     r)),
              0);
    EXPECT_EQ(r.idid, 2);
    EXPECT_EQ(r.t, 1.0);
    EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
    EXPECT_EQ(r.stats[8], differences.stats[8]);
    EXPECT_EQ(control().evaluations, withDifferences - differences.stats[8]);
    // Without the routine the call is refused.
    Call missing(decay());
    missing.info[4] = 1;
    EXPECT_EQ(missing.call(1.0), 1);
}

// With J = 0 the first step is max(|T|, |TOUT|)/100.
TEST_F(Grk4t, FirstStepWithoutJacobian) {
    Call r({"line", 1, [](double, const double*, double* yp) { yp[0] = 1; }, {0.0}, 1.0, {1.0}});
    r.info[2] = 1;
    ASSERT_EQ(r.call(-4.0), 0);
    EXPECT_EQ(r.idid, 1);
    EXPECT_DOUBLE_EQ(r.options[3], -0.04);
    EXPECT_DOUBLE_EQ(r.y[0], -0.04);
}

TEST_F(Grk4t, RaisedTolerancesAndShortIntervals) {
    {
        // Every weight below 3.16e-11: -2 with the factor in OPTIONS(6).
        Call r(decay());
        r.rtol[0] = 1e-12;
        r.atol[0] = 1e-12;
        ASSERT_EQ(r.call(1.0), 0);
        EXPECT_EQ(r.idid, -2);
        EXPECT_EQ(r.info[0], -1);
        const double factor = 1e-7 * std::sqrt(1e-7) / 2e-12;
        EXPECT_DOUBLE_EQ(r.options[5], factor);
        EXPECT_DOUBLE_EQ(r.rtol[0], 1e-12 * factor);
        // The next call steps on (the weights then fall with |Y|, so it
        // may raise them a little again).
        r.info[0] = 1;
        ASSERT_EQ(r.call(1.0), 0);
        EXPECT_GT(r.t, 0.0);
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-9);
    }
    {
        // Output points that shorten almost every step: -5 once more than
        // ten did.
        Call r(decay());
        r.rtol[0] = r.atol[0] = 1e-2;
        int first = 0;
        for (int k = 1; k <= 200 && first == 0; ++k) {
            ASSERT_EQ(r.call(k * 1e-3), 0);
            if (r.idid == -5) first = k;
            r.info[0] = 1;
        }
        EXPECT_GT(first, 10);
    }
    {
        // NaN derivatives from t = 0.5 end the run negative in a few calls.
        Call r(odeproblems::oscillatorProblem());
        control().nanFrom = 0.5;
        ASSERT_EQ(r.solve(2.0, 10), 0);
        EXPECT_LT(r.idid, 0);
        EXPECT_NE(r.idid, -1);
        EXPECT_LT(r.t, 0.6);
        EXPECT_FALSE(std::isnan(r.y[0]));
    }
    {
        // A failing model: 1, INFO(1) as it was, T and Y of an accepted step.
        Call r(odeproblems::oscillatorProblem());
        control().failFrom = 0.5;
        EXPECT_EQ(r.call(2.0), 1);
        EXPECT_EQ(r.info[0], 0);
        EXPECT_LT(r.t, 0.5);
        EXPECT_NEAR(r.y[0], std::cos(r.t), 1e-4);
    }
}

// The stiff set against its references, and y' = -1000 (y - cos t).
TEST_F(Grk4t, StiffProblems) {
    struct Case {
        const char* name;
        double tol;
        double minScd;
        int maxSteps;
    };
    const Case cases[] = {{"robertson", 1e-6, 4.5, 281},
                          {"hires", 1e-6, 2.6, 230},
                          {"vanderpol", 1e-6, 2.5, 1354}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<stiffproblems::Problem> set = stiffproblems::problems();
        const auto p = std::find_if(set.begin(), set.end(),
                                    [&c](const auto& q) { return std::string(q.name) == c.name; });
        ASSERT_NE(p, set.end());
        stiffResidual() = p->residual;
        Call r({c.name, static_cast<int>(p->y0.size()), nullptr, p->y0, p->tend, p->reference});
        r.rhs = stiffRhs;
        r.rtol.assign(r.rtol.size(), c.tol);
        r.atol.assign(r.atol.size(), c.tol);
        int steps = 0;
        for (int k = 0; k < 50; ++k) {
            ASSERT_EQ(r.call(p->tend), 0);
            if (r.idid != -1) break;
            r.info[0] = 1;
        }
        steps = r.stats[10];
        EXPECT_TRUE(r.idid == 2 || r.idid == 3) << r.idid;
        const double digits = stiffproblems::correctDigits(r.y, p->reference);
        EXPECT_GE(digits, c.minScd);
        EXPECT_LE(steps, c.maxSteps);
    }
    Call r(prothero());
    ASSERT_EQ(r.solve(r.problem.tEnd), 0);
    EXPECT_TRUE(r.idid == 2 || r.idid == 3) << r.idid;
    EXPECT_GE(odeproblems::scd(r.y, r.problem.yEnd), 5.0);
    EXPECT_LE(r.stats[10], 600);
}

// The Arenstorf orbit at tight tolerances: the digits follow the tolerance
// (a forward-difference Jacobian held them near 5 from 1e-9 on).
TEST_F(Grk4t, TightTolerancesTakeAnAccurateJacobian) {
    const struct {
        double tol, minScd;
    } cases[] = {{1e-8, 4.5}, {1e-9, 5.6}, {1e-10, 6.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tol);
        Call r(odeproblems::arenstorfProblem());
        r.rtol.assign(4, c.tol);
        r.atol.assign(4, c.tol);
        ASSERT_EQ(r.solve(r.problem.tEnd, 100), 0);
        ASSERT_TRUE(r.idid == 2 || r.idid == 3) << r.idid;
        EXPECT_GE(odeproblems::scd(r.y, r.problem.yEnd), c.minScd);
    }
}

// y' = -1e6 (y - 2 - sin(t - t0)) + cos(t - t0), y(t0) = 2, on [t0, t0 + 20]:
// a non-autonomous stiff problem whose time derivative must be formed with an
// increment the clock can hold, however late the run starts.
double& lateStart() {
    static double t0 = 0;
    return t0;
}
void lateSine(double t, const double* y, double* yp) {
    const double s = t - lateStart();
    yp[0] = -1e6 * (y[0] - 2 - std::sin(s)) + std::cos(s);
}

TEST_F(Grk4t, NonAutonomousFarFromZero) {
    int stepsFromZero = 0;
    for (const double t0 : {0.0, 1e5, 1e7}) {
        SCOPED_TRACE(t0);
        lateStart() = t0;
        Call r({"late sine", 1, lateSine, {2.0}, t0 + 20, {2 + std::sin(20.0)}});
        r.t = t0;
        r.rtol.assign(1, 1e-8);
        r.atol.assign(1, 1e-8);
        ASSERT_EQ(r.solve(r.problem.tEnd, 1000), 0);
        ASSERT_TRUE(r.idid == 2 || r.idid == 3) << r.idid << " at t - t0 = " << r.t - t0;
        EXPECT_GE(odeproblems::scd(r.y, r.problem.yEnd), 7.0);
        const int steps = r.stats[kernel::stats::kSteps - 1] +
                          r.stats[kernel::stats::kErrorTestFailures - 1];  // attempts
        if (t0 == 0) stepsFromZero = steps;
        else EXPECT_LE(steps, 1.2 * stepsFromZero);
    }
}

}  // namespace
