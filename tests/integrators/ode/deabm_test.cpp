// The DEABM driver RPDOA1: refused calls with their texts, the interval
// logic's edge cases and the accuracy on the Arenstorf orbit and the
// oscillator.

#include "integrators/ode/deabm.h"

#include <gtest/gtest.h>

#include <algorithm>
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

using odeproblems::decay;

// One problem with all the arguments of RPDOA1, set up so that a plain call succeeds. A test
// changes single members and then calls, and since the members keep what the driver wrote back,
// the next call is a continuation unless INFO(1) is reset to 0.
struct Call : odeproblems::DriverCall {
    std::vector<double> rtol, atol;

    explicit Call(odeproblems::Problem p, int lrwIn = -1) : DriverCall(std::move(p), 50) {
        rtol.assign(static_cast<std::size_t>(neq), 1e-6);
        atol.assign(static_cast<std::size_t>(neq), 1e-6);
        // The default is the least length the driver accepts, for example 130 + 21 * 1 = 151 for
        // one equation. A given lrwIn changes only the length that is reported: rwork below keeps
        // the full size, so a short LRW can be tested without a short array.
        lrw = lrwIn >= 0 ? lrwIn : 130 + 21 * neq;
        rwork.assign(static_cast<std::size_t>(130 + 21 * neq), 0.0);
        iwork.assign(50, 0);
    }
    // Returns the driver's own result: 1 for a refused call or a failing model, otherwise 0. A 0
    // does not mean that TOUT was reached, because interruptions such as IDID = -1 or -2 return 0
    // too, so callers also check idid.
    int call(double to) {
        tout = to;
        return integrators::RPDOA1(testsupport::inRun({.rightHandSide = odeproblems::rhs}, *this));
    }
    // As the integration driver: on with INFO(1) = 1 after -1, -2 and -4.
    int solve(double to, int calls = 50) {
        return callOn([&] { return call(to); }, -4, calls);
    }
};

// The kernel state is fresh for each test, not for each block inside one. State that the driver
// keeps there, such as the noProgress count, carries over from one Call to the next within a test.
class Deabm : public testsupport::FreshKernelState {};

using testsupport::errorText;

TEST_F(Deabm, RefusedCalls) {
    struct Case {
        const char* name;
        // Either spoils one argument of a first call or makes a good call to 0.5 first, so that
        // the refused call is a continuation. It runs after tout is set and may replace it.
        std::function<void(Call&)> setup;
        std::string text;
        const char* tag;
    };
    // decay() has one equation, so LRW = 150 is one word short of 151. With both tolerances
    // negative only the RTOL text is expected, which fixes the order of those two checks.
    const Case cases[] = {
        {"INFO(1) = -1", [](Call& r) { r.info[0] = -1; },
         "INFO(1) = -1. May have one of the following reasons:\n- Wrong initialization of "
         "INFO(1)\n- The last call of the integrator terminated with negative IDID\n  and no "
         "appropriate action was taken (or action was taken and\n  INFO(1) was not reset to 0 or "
         "1)\n- An error occured on the last call of the integrator and the\n  integrator was "
         "called again with INFO(1)=-1.\n",
         "RPDOA1"},
        {"INFO(4) = 2", [](Call& r) { r.info[3] = 2; },
         "Some element of INFO vector is not zero or one.\n", "RPDOA1"},
        {"NEQ 0", [](Call& r) { r.neq = 0; }, "Number of equations NEQ (=0) <= 0.\n", "RPDOA1"},
        {"LRW", [](Call& r) { r.lrw = 150; },
         "Length needed for double precision work array DUM is 151,\nexceeds actual length = "
         "150.\n",
         "RPDOA1"},
        {"LIW", [](Call& r) { r.liw = 49; },
         "Length needed for integer work array IDUM is 50,\nexceeds actual length = 49.\n",
         "RPDOA1"},
        {"RTOL and ATOL negative", [](Call& r) { r.rtol[0] = -1; r.atol[0] = -1; },
         "Some element of relative tolerance vector RTOL is < 0.\n", "RPDOA1"},
        {"ATOL", [](Call& r) { r.atol[0] = -1; },
         "Some element of absolute tolerance vector ATOL is < 0.\n", "RPDOA1"},
        {"TSTOP before TOUT", [](Call& r) { r.info[3] = 1; r.options[0] = 0.25; },
         "INFO(4)=1 and TSTOP (=2.500000e-01) before actual\ntime instant T (=0.000000e+00).\n",
         "RPDOA1"},
        {"T = TOUT on a continuation",
         [](Call& r) { ASSERT_EQ(r.call(0.5), 0); r.tout = 0.5; },
         "Output time TOUT is equal to starting time T (=5.000000e-01).\nThis is not allowed on "
         "continuation calls.\n",
         "RPDOA1"},
        {"T changed",
         [](Call& r) { ASSERT_EQ(r.call(0.5), 0); r.t = 0.4; r.tout = 0.8; },
         "Not allowed to change the value of the actual time instant T.\nT was changed from "
         "5.000000e-01 to 4.000000e-01.\n",
         "RPDOA1"},
        {"direction changed", [](Call& r) { ASSERT_EQ(r.call(0.5), 0); r.tout = 0.2; },
         "The direction of integration was changed at time TOUT = 2.000000e-01,\nwithout "
         "restarting the code.\n",
         "RPDOA1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call r(decay());
        r.tout = 0.5;
        c.setup(r);
        // The snapshot is taken after setup, which may already have moved T to 0.5. A refused call
        // must leave T and Y as they were just before it.
        const double t = r.t;
        const double tout = r.tout;
        const std::vector<double> y = r.y;
        // Capturing starts after setup, so the log holds the refused call's message alone.
        CapturedLog log;
        EXPECT_EQ(r.call(tout), 1);
        // A refusal leaves INFO(1) at -1, and calling again without resetting it leads to the
        // refusal of the first case.
        EXPECT_EQ(r.info[0], -1);
        EXPECT_EQ(r.t, t);
        EXPECT_EQ(r.y, y);
        EXPECT_EQ(log.all(), errorText(c.text));
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, c.tag);
    }
    // The smallest lengths are taken.
    Call r(decay(), 151);
    // 151 and 50 are the lengths named in the two refusals above, where one word less fails.
    r.liw = 50;
    EXPECT_EQ(r.call(0.5), 0);
    EXPECT_EQ(r.idid, 3);
}

// The start at TOUT, zero tolerances and the no-progress guard.
TEST_F(Deabm, StartEdgeCases) {
    {
        Call r(decay());
        // A value the driver does not return here, so the 2 below must have been written by the
        // call.
        r.idid = 7;
        ASSERT_EQ(r.call(0.0), 0);
        EXPECT_EQ(r.idid, 2);
        EXPECT_EQ(r.info[0], 1);
        EXPECT_EQ(r.stats[6], 1);
        EXPECT_EQ(r.rwork[20], -1.0);  // YPOUT = f(T, Y)
    }
    {
        Call r(decay());
        // Zero tolerances are not refused. The driver raises RTOL in the caller's array, returns
        // IDID = -2 before any evaluation of the model and leaves T alone, so the caller can go on
        // with the new tolerance once INFO(1) is set to 1.
        r.rtol[0] = r.atol[0] = 0;
        ASSERT_EQ(r.call(1.0), 0);
        EXPECT_EQ(r.idid, -2);
        EXPECT_EQ(r.rtol[0], 4e-14);
        EXPECT_EQ(r.info[0], -1);
        EXPECT_EQ(r.t, 0.0);
        EXPECT_EQ(control().evaluations, 0);
    }
    {
        // Five new problems at the same T pass; the sixth is refused, a new
        // problem does not clear the count (nor does a new problem of
        // another Call: the count is the run's).
        integrators::deabmState(kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()))
            .noProgress = 0;
        Call r(decay());
        for (int k = 0; k < 5; ++k) {
            // The previous call left INFO(1) at 1. Without this reset the next one would be a
            // continuation with TOUT equal to T, which is refused with a different message.
            r.info[0] = 0;
            ASSERT_EQ(r.call(0.0), 0);
            EXPECT_EQ(r.idid, 2);
        }
        r.info[0] = 0;
        CapturedLog log;
        EXPECT_EQ(r.call(0.0), 1);
        EXPECT_EQ(log.all(),
                  errorText("An apparent infinite loop has been detected. The integrator has "
                            "made\nrepeated calls (5 times) at time T = 0.000000e+00 and "
                            "integration has\nnot advanced. Check the way you have set the "
                            "parameters for the\ncall to the code, particularly INFO(1).\n"));
        // A call that moves T clears it.
        integrators::deabmState(kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()))
            .noProgress = 3;
        // Needed after the refusal, which left INFO(1) at -1. With the count put back to 3, one
        // more start at the same T stays below the limit of 5.
        r.info[0] = 0;
        ASSERT_EQ(r.call(0.0), 0) << log.all();
        r.info[0] = 1;
        ASSERT_EQ(r.call(0.5), 0);
        EXPECT_EQ(integrators::deabmState(
                      kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()))
                      .noProgress,
                  0);
    }
}

// Output points inside a step, intermediate output, events and a model that
// stops being finite.
TEST_F(Deabm, IntervalEdgeCases) {
    {
        // TOUT inside the last step: interpolated, and the next call goes on
        // from the step point.
        Call r(odeproblems::oscillatorProblem());
        // The integrator steps past TOUT and interpolates back. options[6] holds the step point X
        // it reached, while T is set to exactly 0.3.
        ASSERT_EQ(r.call(0.3), 0);
        EXPECT_EQ(r.idid, 3);
        EXPECT_EQ(r.t, 0.3);
        EXPECT_GT(r.options[6], 0.3);
        EXPECT_NEAR(r.y[0], std::cos(0.3), 1e-5);
        EXPECT_NEAR(r.rwork[20], -std::sin(0.3), 1e-5);
        const double x = r.options[6];
        // The next output point still lies before X, so it must come from the interpolant alone: X
        // and the number of model evaluations stay the same.
        const int evaluations = control().evaluations;
        ASSERT_EQ(r.call(0.3 + 1e-6), 0);
        EXPECT_EQ(r.idid, 3);
        EXPECT_EQ(r.options[6], x);
        EXPECT_EQ(control().evaluations, evaluations);
        // At the step point itself the interpolant meets the step's solution
        // and derivative (YY, YP in RWORK): IDID 2.
        ASSERT_EQ(r.call(x), 0);
        EXPECT_EQ(r.idid, 2);
        const std::size_t n = 2;
        for (std::size_t l = 0; l < n; ++l) {
            // With n = 2, YPOUT is at rwork[20] and [21], YP at [23] and [24] and YY at [25] and
            // [26]. The offsets depend on the number of equations, so they move with n.
            EXPECT_NEAR(r.y[l], r.rwork[21 + 2 * n + l], 1e-14);
            EXPECT_NEAR(r.rwork[20 + l], r.rwork[21 + n + l], 1e-13);
        }
    }
    {
        // Dense output: 200 points on the oscillator at 1e-8.
        Call r(odeproblems::oscillatorProblem());
        r.rtol.assign(2, 1e-8);
        r.atol.assign(2, 1e-8);
        double worst = 0, worstDerivative = 0;
        for (int k = 1; k <= 200; ++k) {
            // The points run from 0.05 to 10. Each is computed from k, so no rounding error builds
            // up over the 200 outputs.
            const double to = 0.05 * k;
            ASSERT_EQ(r.solve(to), 0);
            // The exact solution is (cos t, -sin t) with the derivative (-sin t, -cos t), hence
            // the plus signs where a negative component is subtracted.
            worst = std::max(worst, std::hypot(r.y[0] - std::cos(to), r.y[1] + std::sin(to)));
            worstDerivative = std::max(worstDerivative, std::hypot(r.rwork[20] + std::sin(to),
                                                                   r.rwork[21] + std::cos(to)));
        }
        EXPECT_LT(worst, 1e-6);
        EXPECT_LT(worstDerivative, 1e-6);
    }
    {
        // One step per call.
        Call r(decay());
        // INFO(3) = 1 makes the driver return with IDID = 1 after each step until TOUT is reached.
        // The limit of 200 calls keeps a driver that never gets there from hanging the test.
        r.info[2] = 1;
        int calls = 0;
        double last = 0;
        do {
            ASSERT_EQ(r.call(1.0), 0);
            ++calls;
            if (r.idid == 1) {
                EXPECT_GT(r.t, last);
                EXPECT_EQ(r.t, r.options[6]);
                last = r.t;
            }
        } while (r.idid == 1 && calls < 200);
        // 2 if a step ended on TOUT, 3 if the value was interpolated. Which of them occurs depends
        // on the step sizes, but T must be exactly 1 in both cases.
        EXPECT_TRUE(r.idid == 2 || r.idid == 3);
        EXPECT_EQ(r.t, 1.0);
        EXPECT_GT(calls, 3);
    }
    {
        // An event pending after a step: IDID 5 at the step point X.
        Call r(odeproblems::oscillatorProblem());
        // Switches on the check for pending events. It is made at step points, so the call ends at
        // the first one at or after 0.3 and not at 0.3 itself, and T equals X without
        // interpolation.
        r.info[17] = 1;
        control().eventPending = [](double t) { return t >= 0.3 ? 1 : 0; };
        ASSERT_EQ(r.call(5.0), 0);
        EXPECT_EQ(r.idid, 5);
        EXPECT_GE(r.t, 0.3);
        EXPECT_EQ(r.t, r.options[6]);
        EXPECT_NEAR(r.y[0], std::cos(r.t), 1e-5);
    }
    {
        // More than 500 steps: -1, and the next call goes on.
        Call r(odeproblems::oscillatorProblem());
        // Tolerances this tight over such a long interval use up the 500 steps of one call. T and
        // Y then hold a valid point on the way, and setting INFO(1) to 1 continues from it.
        r.rtol.assign(2, 1e-12);
        r.atol.assign(2, 1e-12);
        ASSERT_EQ(r.call(1000.0), 0);
        EXPECT_EQ(r.idid, -1);
        EXPECT_EQ(r.info[0], -1);
        EXPECT_NEAR(r.y[0], std::cos(r.t), 1e-8);
        const double t = r.t;
        r.info[0] = 1;
        ASSERT_EQ(r.call(1000.0), 0);
        EXPECT_GT(r.t, t);
    }
    {
        // A failing model ends the call with T and Y of the last step point.
        Call r(odeproblems::oscillatorProblem());
        control().failFrom = 0.5;
        EXPECT_EQ(r.call(2.0), 1);
        EXPECT_EQ(r.info[0], -1);
        EXPECT_LT(r.t, 0.5);
    }
    {
        // NaN derivatives from t = 0.5: -3 within a few calls, not -2 forever.
        Call r(odeproblems::oscillatorProblem());
        control().nanFrom = 0.5;
        // solve goes on after -2, so a driver that kept answering NaN with -2 would use up the ten
        // calls and fail the check for -3.
        ASSERT_EQ(r.solve(2.0, 10), 0);
        EXPECT_EQ(r.idid, -3);
        EXPECT_LT(r.t, 0.5);
        EXPECT_FALSE(std::isnan(r.y[0]));
    }
}

TEST_F(Deabm, ArenstorfAndOscillator) {
    struct Case {
        const char* problem;
        double tol;
        double minScd;
        int maxSteps;
    };
    // The bound of 900 steps is above the 500 of one call, so the tighter Arenstorf case may need
    // the loop below to continue it. The accuracy bounds are lower for the orbit than for the
    // oscillator at the same tolerance.
    const Case cases[] = {
        {"arenstorf", 1e-6, 1.0, 498},
        {"arenstorf", 1e-9, 4.0, 900},
        {"oscillator", 1e-6, 5.0, 100},
        {"oscillator", 1e-9, 7.0, 120},
    };
    for (const Case& c : cases) {
        const std::string name = c.problem;
        SCOPED_TRACE(name + " " + std::to_string(c.tol));
        Call r(name == "arenstorf" ? odeproblems::arenstorfProblem()
                                   : odeproblems::oscillatorProblem());
        r.rtol.assign(r.rtol.size(), c.tol);
        r.atol.assign(r.atol.size(), c.tol);
        for (int k = 0; k < 50; ++k) {
            ASSERT_EQ(r.call(r.problem.tEnd), 0);
            // Only the step limit is continued here, unlike in solve. A return with -2, which
            // would mean changed tolerances, leaves the loop and fails the check on IDID.
            if (r.idid != -1) break;
            r.info[0] = 1;
        }
        // The accepted steps of the problem, over its returns with -1.
        const int steps = r.stats[10];
        EXPECT_TRUE(r.idid == 2 || r.idid == 3);
        EXPECT_EQ(r.t, r.problem.tEnd);
        const double digits = odeproblems::scd(r.y, r.problem.yEnd);
        EXPECT_GE(digits, c.minScd);
        EXPECT_LE(steps, c.maxSteps);
    }
}

}  // namespace
