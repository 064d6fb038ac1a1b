#include "integrators/ode/lsode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "integrators/ode/lsode_state.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/integrators/ode/nordsieck_problems.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

// The problem of the current test: y' = f, indicator functions g.
struct Model {
    std::function<void(double t, const double* y, double* f)> rhs;
    std::function<void(double t, const double* y, double* g)> indicators;
    double indicatorsFailFrom = 1e300;  // G fails beyond this time
    int neq = 1;
    int indicatorCalls = 0;
};
Model* g_model = nullptr;

int rhs(int*, double* t, double* y, double* f, double*, int*) {
    if (g_model->rhs)
        g_model->rhs(*t, y, f);
    else
        for (int i = 0; i < g_model->neq; ++i) f[i] = -y[i];
    return 0;
}

int indicators(int*, double* t, double* y, double* g, double*, int*) {
    ++g_model->indicatorCalls;
    if (*t > g_model->indicatorsFailFrom) return 1;
    g_model->indicators(*t, y, g);
    return 0;
}

struct Problem {
    int neq = 1;
    int ng = 0;
    double t = 0;
    double tout = 1;
    std::vector<double> y;
    std::vector<int> jcross, jroot;
    int info[20] = {};
    double rtol[4] = {1e-8, 1e-8, 1e-8, 1e-8};
    double atol[4] = {1e-8, 1e-8, 1e-8, 1e-8};
    double options[15] = {};
    int stats[16] = {};
    int idid = -99;
    int lrw = 0;
    int liw = 0;
    std::vector<double> rwork;
    std::vector<int> iwork;

    Problem(int n, int g, int lrwIn = -1) : neq(n), ng(g) {
        y.assign(static_cast<std::size_t>(n), 1.0);
        jcross.assign(static_cast<std::size_t>(std::max(g, 1)), 0);
        jroot.assign(static_cast<std::size_t>(std::max(g, 1)), 0);
        const integrators::LsodeNeeds d = integrators::lsodarNeeds(n, 12, 5, 2, 0, 0, g, false);
        lrw = lrwIn >= 0 ? lrwIn : static_cast<int>(d.lrw);
        liw = static_cast<int>(d.liw);
        rwork.assign(static_cast<std::size_t>(lrw), 0.0);
        iwork.assign(static_cast<std::size_t>(liw), 0);
    }
    int call() {
        return integrators::RPDOC1(testsupport::inRun({.rightHandSide = rhs,
                                                       .indicators = indicators,
                                                       .NG = &ng,
                                                       .JCROSS = jcross.data(),
                                                       .JROOT = jroot.data()},
                                                      *this));
    }
};

class LsodarDriver : public testsupport::WithModel<Model, g_model> {};

using testsupport::errorText;

TEST_F(LsodarDriver, IllegalInputPrintsItsMessage) {
    struct Case {
        const char* name;
        int neq;
        int lrw;  // -1: the need
        std::function<void(Problem&)> setup;
        std::string text;
    };
    // N = 10 with NG = 2: the Adams part needs 27 + 13 N - 1 + 3 N = 186, the
    // BDF part with its matrix 27 + 6 N - 1 + N^2 + 2 + 3 N = 218.
    const Case cases[] = {
        {"NG < 0", 1, -1, [](Problem& r) { r.ng = -1; }, "Number of root equations NG (=-1) < 0.\n"},
        {"JCROSS 2", 1, -1, [](Problem& r) { r.jcross[1] = 2; },
         "Some element of crossing type vector JCROSS is not -1, 0 or 1\n(JCROSS(2) = "
         "2.000000e+00).\n"},
        {"MAXORD of BDF", 1, -1, [](Problem& r) { r.info[8] = 1; r.stats[2] = 3; r.stats[3] = -2; },
         "Maximum order MAXORD (=-2) out of range.\n"},
        {"root at and after the start", 1, -1, [](Problem& r) { r.y[0] = 2.0; },
         "A root too near to initial point detected.\n"},
        {"RWORK enough for Adams only", 10, 186, [](Problem&) {},
         "Length needed for double precision work array DUM is 218,\nexceeds actual length = "
         "186.\n"},
    };
    // y = 2 makes the second function vanish identically near the start.
    model_.indicators = [](double, const double* y, double* g) {
        g[0] = 1.0;
        g[1] = y[0] == 2.0 || std::fabs(y[0] - 2.0) < 1e-9 ? 0.0 : 1.0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        integrators::lsodeGroup(kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()))
            .ILLIN = 0;
        model_.neq = c.neq;
        Problem run(c.neq, 2, c.lrw);
        c.setup(run);
        testsupport::CapturedLog log;
        EXPECT_EQ(run.call(), 1);
        EXPECT_EQ(run.info[0], -1);
        EXPECT_EQ(log.all(), errorText(c.text));
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOC1");
    }
}

TEST_F(LsodarDriver, StiffVanDerPolSwitchesToBdfAndArenstorfStaysAdams) {
    for (const nordsieckproblems::Problem& p : nordsieckproblems::problems()) {
        if (std::string(p.name) != "vanderpol" && std::string(p.name) != "arenstorf") continue;
        SCOPED_TRACE(p.name);
        const nordsieckproblems::Result r = nordsieckproblems::solve(p, nordsieckproblems::Method::Lsodar, 1e-6);
        ASSERT_EQ(r.fatal, 0);
        if (std::string(p.name) == "vanderpol") {
            EXPECT_GE(r.switches, 1);
            EXPECT_GT(r.switchTime, 0.0);
        } else {
            EXPECT_EQ(r.switches, 0);
            EXPECT_EQ(r.lastMethod, 1);
            EXPECT_EQ(r.switchTime, 0.0);
        }
    }
}

// Robertson's y1 falls to 1e-4 at t = 2.0795496883e7: the root is met
// there, the next call steps off it and reaches TOUT without it again.
TEST_F(LsodarDriver, RobertsonRoot) {
    model_.neq = 3;
    model_.rhs = [](double, const double* y, double* f) {
        int r[3] = {};
        double t = 0;
        nordsieckproblems::robertson(r, &t, const_cast<double*>(y), f, nullptr, nullptr);
    };
    model_.indicators = [](double, const double* y, double* g) { g[0] = y[0] - 1e-4; };
    Problem run(3, 1);
    run.y = {1, 0, 0};
    run.tout = 4e10;
    run.rtol[0] = 1e-8;
    run.atol[0] = 1e-12;
    for (int calls = 0; calls < 50 && (run.idid == -99 || run.idid == -1); ++calls) {
        run.info[0] = run.idid == -1 ? 1 : 0;
        ASSERT_EQ(run.call(), 0);
    }
    ASSERT_EQ(run.idid, 4);
    EXPECT_EQ(run.jroot[0], 1);
    EXPECT_NEAR(run.t, 2.0795496883e7, 2.0795496883e7 * 1e-4);
    EXPECT_NEAR(run.y[0], 1e-4, 1e-9);
    const double root = run.t;
    do {
        ASSERT_EQ(run.call(), 0);
    } while (run.idid == -1);
    EXPECT_EQ(run.idid, 3);
    EXPECT_EQ(run.t, 4e10);
    EXPECT_GT(run.t, root);
}

// y' = -y crosses g = y - 0.5 downwards at ln 2: JCROSS 1 ignores it, 0 and
// -1 report it. In one-step mode the root comes first (IDID 4), then the
// step end without another step (IDID 1).
TEST_F(LsodarDriver, CrossingDirectionsAndOneStepMode) {
    model_.indicators = [](double, const double* y, double* g) { g[0] = y[0] - 0.5; };
    for (int direction : {1, 0, -1}) {
        SCOPED_TRACE(direction);
        Problem run(1, 1);
        run.jcross[0] = direction;
        ASSERT_EQ(run.call(), 0);
        if (direction == 1) {
            EXPECT_EQ(run.idid, 3);
            EXPECT_EQ(run.t, 1.0);
        } else {
            EXPECT_EQ(run.idid, 4);
            EXPECT_NEAR(run.t, std::log(2.0), 1e-7);
            EXPECT_EQ(run.jroot[0], 1);
        }
    }
    Problem one(1, 1);
    one.info[2] = 1;
    int steps = 0;
    for (int calls = 0; calls < 200; ++calls) {
        ASSERT_EQ(one.call(), 0);
        if (one.idid == 4) break;
        ASSERT_EQ(one.idid, 1);
        steps = one.stats[10];
    }
    ASSERT_EQ(one.idid, 4);
    EXPECT_NEAR(one.t, std::log(2.0), 1e-7);
    steps = one.stats[10];
    ASSERT_EQ(one.call(), 0);
    EXPECT_EQ(one.idid, 1);
    EXPECT_EQ(one.stats[10], steps);
    EXPECT_GT(one.t, std::log(2.0));
}

// A root just after TOUT, within the root finder's tolerance, is a root at
// TOUT: reported there in the call that reaches TOUT, and not once more on
// the next call. One farther away comes on the next call at its place; one
// in a direction that does not count, never.
TEST_F(LsodarDriver, RootAtToutComesInTheCallThatReachesIt) {
    constexpr double kTout = 10.0;
    struct Case {
        const char* name;
        double root;
        int direction;
        bool atTout;   // reported at TOUT in the first call
        bool reported;  // reported at all
    };
    const Case cases[] = {
        {"one rounding after", kTout + 2e-15, 0, true, true},
        {"within the tolerance", kTout + 5e-14, 1, true, true},
        {"at TOUT", kTout, 0, true, true},
        {"farther", kTout + 1e-6, 0, false, true},
        {"direction that does not count", kTout + 5e-14, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.indicators = [&c](double t, const double*, double* g) { g[0] = t - c.root; };
        Problem run(1, 1);
        run.jcross[0] = c.direction;
        run.tout = kTout;
        ASSERT_EQ(run.call(), 0);
        if (c.atTout) {
            EXPECT_EQ(run.idid, 4);
            EXPECT_EQ(run.t, kTout);
            EXPECT_EQ(run.jroot[0], 1);
            EXPECT_NEAR(run.y[0], std::exp(-kTout), 1e-9);
        } else {
            EXPECT_EQ(run.idid, 3);
            EXPECT_EQ(run.t, kTout);
        }
        run.tout = 2 * kTout;
        ASSERT_EQ(run.call(), 0);
        if (c.reported && !c.atTout) {
            EXPECT_EQ(run.idid, 4);
            EXPECT_NEAR(run.t, c.root, 1e-9);
            ASSERT_EQ(run.call(), 0);
        }
        EXPECT_EQ(run.idid, 3);
        EXPECT_EQ(run.t, 2 * kTout);
    }
}

// The indicators cannot be evaluated beyond 0.6 and have no root before: the
// search halves the step towards its start until an evaluation succeeds and
// stops at the last point that failed (IDID 14).
TEST_F(LsodarDriver, FailedIndicatorEvaluationsStopTheSearch) {
    model_.indicators = [](double, const double* y, double* g) { g[0] = y[0] - 0.5; };
    model_.indicatorsFailFrom = 0.6;
    Problem run(1, 1);
    ASSERT_EQ(run.call(), 0);
    ASSERT_EQ(run.idid, 14);
    EXPECT_GT(run.t, 0.6);
    EXPECT_LE(run.t, run.options[6]);  // within the step just taken
    EXPECT_EQ(run.jroot[0], 0);
    EXPECT_NEAR(run.y[0], std::exp(-run.t), 1e-6);
}

// Too much accuracy: IDID -2 with RWORK(14) = 200 TOLSF, the tolerances
// multiplied by it, and the next call steps on.
TEST_F(LsodarDriver, TooMuchAccuracyRaisesTheTolerances) {
    Problem run(1, 0);
    run.tout = 0.1;
    ASSERT_EQ(run.call(), 0);
    run.rtol[0] = run.atol[0] = 1e-15;
    run.tout = 0.2;
    ASSERT_EQ(run.call(), 0);
    ASSERT_EQ(run.idid, -2);
    const double factor = run.options[5];
    EXPECT_DOUBLE_EQ(run.rwork[13], factor);
    EXPECT_DOUBLE_EQ(run.rtol[0], 1e-15 * factor);
    run.info[0] = 1;
    ASSERT_EQ(run.call(), 0);
    EXPECT_EQ(run.idid, 3);
}

}  // namespace
