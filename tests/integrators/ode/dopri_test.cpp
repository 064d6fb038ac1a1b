// The Prince-Dormand drivers RPDOL1 (5(4)) and RPDOM1 (8(7)): refused
// calls, the interval logic's edge cases, the order of the stage routines
// and the accuracy on the Arenstorf orbit and the oscillator.

#include "integrators/ode/dopri.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/integrators/ode/ode_problems.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

using odeproblems::control;
using testsupport::CapturedLog;

using Driver = kernel::IntegratorCallFn;

struct Method {
    const char* name;
    Driver driver;
    int stageEvaluations;  // per accepted step without rejections
};
const Method kMethods[] = {{"RPDOL1", &integrators::RPDOL1, 6},
                           {"RPDOM1", &integrators::RPDOM1, 13}};

using odeproblems::decay;

// One problem with the driver's arguments.
struct Call : odeproblems::DriverCall {
    const Method& method;
    double rtol = 1e-6, atol = 1e-6;

    Call(const Method& m, odeproblems::Problem p) : DriverCall(std::move(p), 6), method(m) {
        lrw = 12 * neq + 3;
        rwork.assign(static_cast<std::size_t>(lrw), 0.0);
        iwork.assign(6, 0);
    }
    int call(double to) {
        tout = to;
        return method.driver(testsupport::inRun({.rightHandSide = odeproblems::rhs}, *this));
    }
    // To TOUT as the integration driver does: after -1, -2 and -5 on with
    // INFO(1) = 1; at most `calls` calls.
    int solve(double to, int calls = 50) {
        return callOn([&] { return call(to); }, -5, calls);
    }
};

class Dopri : public testsupport::FreshKernelState {};

using testsupport::errorText;

TEST_F(Dopri, RefusedCalls) {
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
        {"INFO(3) = 2", [](Call& r) { r.info[2] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"INFO(18) = 3", [](Call& r) { r.info[17] = 3; },
         "Some element of INFO vector is not zero or one.\n"},
        {"NEQ 0", [](Call& r) { r.neq = 0; }, "Number of equations NEQ (=0) <= 0.\n"},
        {"RTOL", [](Call& r) { r.rtol = -1e-6; },
         "Some element of relative tolerance vector RTOL is < 0.\n"},
        {"ATOL", [](Call& r) { r.atol = -1e-6; },
         "Some element of absolute tolerance vector ATOL is < 0.\n"},
        {"T = TOUT on a continuation",
         [](Call& r) {
             ASSERT_EQ(r.call(0.5), 0);
             ASSERT_EQ(r.idid, 2);
         },
         "Output time TOUT is equal to starting time T (=5.000000e-01).\nThis is not allowed on "
         "continuation calls.\n"},
        {"IFLAG 5 with ABSERR 0",
         [](Call& r) {
             r.y = {0.0};
             r.atol = 0;
             ASSERT_EQ(r.call(0.5), 0);
             ASSERT_EQ(r.idid, -3);
             r.info[0] = 1;
         },
         "INFO(1) = -1. May have one of the following reasons:\n- Wrong initialization of "
         "INFO(1)\n- The last call of the integrator terminated with negative IDID\n  and no "
         "appropriate action was taken (or action was taken and\n  INFO(1) was not reset to 0 or "
         "1)\n- An error occured on the last call of the integrator and the\n  integrator was "
         "called again with INFO(1)=-1.\n"},
    };
    for (const Method& m : kMethods) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.name);
            Call r(m, decay());
            c.setup(r);
            const double t = r.t;
            const std::vector<double> y = r.y;
            CapturedLog log;
            EXPECT_EQ(r.call(0.5), 1);
            EXPECT_EQ(r.info[0], -1);
            EXPECT_EQ(r.t, t);
            EXPECT_EQ(r.y, y);
            EXPECT_EQ(log.all(), errorText(c.text));
            EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, m.name);
        }
    }
}

// Both pairs on the Arenstorf orbit and the oscillator: the digits and the
// accepted steps at two tolerances. At 1e-6 the 5(4) pair keeps the orbit
// only with its error estimate carrying the step once.
TEST_F(Dopri, ArenstorfAndOscillator) {
    struct Case {
        int method;
        const char* problem;
        double tol;
        double minScd;
        int maxSteps;
    };
    const Case cases[] = {
        {0, "arenstorf", 1e-6, 1.29, 158}, {0, "arenstorf", 1e-9, 4.0, 600},
        {0, "oscillator", 1e-6, 4.66, 89}, {0, "oscillator", 1e-9, 7.5, 200},
        {1, "arenstorf", 1e-6, 1.66, 80},  {1, "arenstorf", 1e-9, 5.0, 170},
        {1, "oscillator", 1e-6, 5.13, 15}, {1, "oscillator", 1e-9, 8.0, 30},
    };
    int steps9[2][2] = {};
    for (const Case& c : cases) {
        const std::string name = c.problem;
        SCOPED_TRACE(std::string(kMethods[c.method].name) + " " + name + " " + std::to_string(c.tol));
        Call r(kMethods[c.method],
              name == "arenstorf" ? odeproblems::arenstorfProblem() : odeproblems::oscillatorProblem());
        r.rtol = r.atol = c.tol;
        ASSERT_EQ(r.solve(r.problem.tEnd), 0);
        EXPECT_EQ(r.idid, 2);
        EXPECT_EQ(r.t, r.problem.tEnd);
        const double digits = odeproblems::scd(r.y, r.problem.yEnd);
        EXPECT_GE(digits, c.minScd);
        EXPECT_LE(r.stats[10], c.maxSteps);
        if (c.tol == 1e-9) steps9[c.method][name == "arenstorf" ? 0 : 1] = r.stats[10];
    }
    // The 8(7) pair takes fewer steps than the 5(4) pair at 1e-9.
    EXPECT_LT(steps9[1][0], steps9[0][0]);
    EXPECT_LT(steps9[1][1], steps9[0][1]);
}

// Fixed steps of each stage routine over [0, 10]: halving the step divides
// the error by 2^5 and 2^8. The 5(4) pair on the oscillator; the 8(7) pair on
// y' = -y^2, y(0) = 2 (y = 2/(1 + 2t)), where its eighth-order terms lead
// from h = 0.1 on (on the oscillator terms of higher order lead at every
// step above roundoff).
TEST_F(Dopri, StageRoutinesHaveTheirOrder) {
    const odeproblems::Problem problems[2] = {
        odeproblems::oscillatorProblem(),
        {"riccati", 1, [](double, const double* y, double* yp) { yp[0] = -y[0] * y[0]; }, {2.0},
         10.0, {2.0 / 21}}};
    for (int method = 0; method < 2; ++method) {
        SCOPED_TRACE(method);
        const odeproblems::Problem& p = problems[method];
        control() = {};
        control().problem = &p;
        const int order = method == 0 ? 5 : 8;
        const double h0 = 0.1;
        double error[2] = {};
        for (int k = 0; k < 2; ++k) {
            int n = p.n;
            double h = h0 / (1 << k);
            double t = 0;
            const std::size_t N = static_cast<std::size_t>(n);
            std::vector<double> y = p.y0, yp(N), a(7 * N), scratch(6 * N);
            int request[3] = {};
            const int steps = static_cast<int>(std::lround(p.tEnd / h));
            for (int s = 0; s < steps; ++s) {
                ASSERT_EQ(odeproblems::rhs(request, &t, y.data(), yp.data(), nullptr, nullptr), 0);
                double* w = a.data();
                if (method == 0) {
                    ASSERT_EQ(integrators::dopri5Stages(request, odeproblems::rhs, &n, y.data(), &t,
                                                        &h, yp.data(), w, w + N, w + 2 * N,
                                                        w + 3 * N, w + 4 * N, nullptr, nullptr),
                              0);
                    y.assign(w + 4 * N, w + 5 * N);
                } else {
                    ASSERT_EQ(integrators::dopri8Stages(request, odeproblems::rhs, &n, y.data(), &t,
                                                        &h, yp.data(), w, w + N, w + 2 * N,
                                                        w + 3 * N, w + 4 * N, w + 5 * N, w + 6 * N,
                                                        nullptr, nullptr, scratch.data()),
                              0);
                    y.assign(w + 3 * N, w + 4 * N);
                }
                t += h;
            }
            error[k] = std::pow(10.0, -odeproblems::scd(y, p.yEnd));
        }
        EXPECT_NEAR(error[0] / error[1] / std::pow(2.0, order), 1.0, 0.1);
    }
}

// The interval logic's edge cases, for both pairs.
TEST_F(Dopri, IntervalEdgeCases) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        {
            // RTOL(1) below 3e-14 is raised; the next call integrates.
            Call r(m, decay());
            r.rtol = 1e-15;
            ASSERT_EQ(r.call(1.0), 0);
            EXPECT_EQ(r.idid, -2);
            EXPECT_EQ(r.rtol, 3e-14);
            EXPECT_EQ(r.info[0], -1);
            EXPECT_EQ(r.t, 0.0);
            r.info[0] = 1;
            r.rtol = 1e-8;
            ASSERT_EQ(r.call(1.0), 0);
            EXPECT_EQ(r.idid, 2);
            EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-6);
        }
        {
            Call r(m, decay());
            ASSERT_EQ(r.call(1.0), 0);
            ASSERT_EQ(r.idid, 2);
            EXPECT_EQ(r.stats[6], 1 + m.stageEvaluations * r.stats[10]);
            // A TOUT within 2.6e-13 |T|: one Euler extrapolation.
            const int steps = r.stats[10];
            const int nfe = r.stats[6];
            const double to = 1.0 + 1e-13;
            ASSERT_EQ(r.call(to), 0);
            EXPECT_EQ(r.idid, 2);
            EXPECT_EQ(r.t, to);
            EXPECT_EQ(r.stats[10], steps);
            EXPECT_EQ(r.stats[6], nfe + 1);
            EXPECT_NEAR(r.y[0], std::exp(-to), 1e-6);
        }
        {
            // The output rule: up to |H|/0.9 one step to TOUT exactly, up to
            // 2|H| two steps aimed at the half (y' = 1: every step is accepted).
            Call r(m, {"line", 1, [](double, const double*, double* yp) { yp[0] = 1; }, {0.0}, 1.0,
                       {1.0}});
            ASSERT_EQ(r.call(1.0), 0);
            const int steps = r.stats[10];
            const double h = r.options[5];
            ASSERT_GT(h, 0);
            ASSERT_EQ(r.call(r.t + 1.1 * h), 0);
            EXPECT_EQ(r.stats[10], steps + 1);
            EXPECT_DOUBLE_EQ(r.options[4], 1.1 * h);
            const double h2 = r.options[5];
            const double start = r.t;
            ASSERT_EQ(r.call(start + 1.5 * h2), 0);
            EXPECT_EQ(r.stats[10], steps + 3);
            EXPECT_DOUBLE_EQ(r.options[4], 0.75 * h2);
            EXPECT_EQ(r.t, start + 1.5 * h2);
            EXPECT_DOUBLE_EQ(r.y[0], r.t);
        }
        {
            // One step per call; the call that reaches TOUT says so.
            Call r(m, decay());
            r.info[2] = 1;
            int calls = 0;
            do {
                ASSERT_EQ(r.call(1.0), 0);
                ++calls;
                EXPECT_EQ(r.stats[10], calls);
            } while (r.idid == 1 && calls < 100);
            EXPECT_EQ(r.idid, 2);
            EXPECT_EQ(r.t, 1.0);
            EXPECT_GT(calls, 1);
        }
        {
            // More than 500 accepted steps: IDID -1 after the 501st, then on.
            Call r(m, odeproblems::oscillatorProblem());
            r.rtol = r.atol = 1e-12;
            ASSERT_EQ(r.call(1000.0), 0);
            EXPECT_EQ(r.idid, -1);
            EXPECT_EQ(r.info[0], -1);
            EXPECT_EQ(r.stats[10], 501);
            EXPECT_NEAR(r.y[0], std::cos(r.t), 1e-8);
            r.info[0] = 1;
            ASSERT_EQ(r.call(1000.0), 0);
            EXPECT_EQ(r.idid, -1);
            EXPECT_EQ(r.stats[10], 1002);
        }
        {
            // ABSERR 0 and a state that stays 0.
            Call r(m, odeproblems::oscillatorProblem());
            r.y = {0.0, 0.0};
            r.atol = 0;
            ASSERT_EQ(r.call(1.0), 0);
            EXPECT_EQ(r.idid, -3);
            EXPECT_EQ(r.info[0], -1);
        }
        {
            // A model that fails from t = 0.5: T and Y of the last accepted step.
            Call r(m, odeproblems::oscillatorProblem());
            control().failFrom = 0.5;
            EXPECT_EQ(r.call(2.0), 1);
            EXPECT_EQ(r.info[0], -1);
            EXPECT_LT(r.t, 0.5);
            EXPECT_GT(r.t, 0.0);
            EXPECT_NEAR(r.y[0], std::cos(r.t), 1e-6);
            EXPECT_NEAR(r.y[1], -std::sin(r.t), 1e-6);
        }
        {
            // NaN derivatives from t = 0.5 end the run negative in a few calls.
            Call r(m, odeproblems::oscillatorProblem());
            control().nanFrom = 0.5;
            ASSERT_EQ(r.solve(2.0, 5), 0);
            EXPECT_EQ(r.idid, -6);
            EXPECT_LT(r.t, 0.5);
            EXPECT_FALSE(std::isnan(r.y[0]));
        }
        {
            // A pending event after a step in interval mode: IDID 5 at the step.
            Call r(m, odeproblems::oscillatorProblem());
            r.info[17] = 1;
            control().eventPending = [](double t) { return t >= 0.3 ? 1 : 0; };
            ASSERT_EQ(r.call(5.0), 0);
            EXPECT_EQ(r.idid, 5);
            EXPECT_GE(r.t, 0.3);
            EXPECT_LT(r.t, 5.0);
            EXPECT_EQ(r.info[0], 1);
            EXPECT_EQ(control().queries, r.stats[10]);
        }
        {
            // Steps far longer than the output intervals: -5 once, at the
            // hundredth such call, and the calls go on.
            Call r(m, decay());
            r.rtol = r.atol = 1e-3;
            ASSERT_EQ(r.call(1e-3), 0);
            int first = 0;
            for (int k = 2; k <= 150; ++k) {
                if (r.info[0] == -1) r.info[0] = 1;
                ASSERT_EQ(r.call(k * 1e-3), 0);
                if (r.idid == -5 && first == 0) first = k;
                if (r.idid != -5) {
                    EXPECT_EQ(r.t, k * 1e-3);
                }
            }
            EXPECT_GT(first, 0);
            EXPECT_EQ(r.idid, 2);
            EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-6);
        }
    }
}

}  // namespace
