#include "integrators/dae/odassl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "integrators/dae/odassl_state.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/hdae_problems.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_model.h"
#include "tests/support/run_call.h"

namespace {

// The residual of the current test (NE components): y' = -y per component
// unless replaced.
struct Model {
    std::function<void(double t, const double* y, const double* yp, double* g, int* ires)> residual;
    int ny = 1;
    int evaluations = 0;
    int queries = 0;
};
Model* g_model = nullptr;

int residual(int* ctx, double* t, double* y, double* yp, double* g, int* ires, double*, int*) {
    if (ctx[2] == 1) {
        ++g_model->queries;
        ctx[2] = 0;
        return 0;
    }
    ++g_model->evaluations;
    *ires = 0;
    if (g_model->residual) {
        g_model->residual(*t, y, yp, g, ires);
    } else {
        for (int i = 0; i < g_model->ny; ++i) g[i] = -y[i] - yp[i];
    }
    return 0;
}

// One problem with its arguments and work arrays, guard words behind both.
struct Problem : testsupport::GuardedWork {
    int ne = 1;
    int ny = 1;
    double t = 0;
    double tout = 1;
    std::vector<double> y, yp;
    int info[25] = {};
    std::vector<double> rtol, atol;
    double options[15] = {};
    int stats[16] = {};
    int idid = -99;

    Problem(int neIn, int nyIn, double tol = 1e-6, int lrwIn = -1, int liwIn = -1)
        : ne(neIn), ny(nyIn) {
        const std::size_t n = static_cast<std::size_t>(std::max(ny, 1));
        y.assign(n, 1.0);
        yp.assign(n, -1.0);
        rtol.assign(n, tol);
        atol.assign(n, tol);
        const integrators::OdasslNeeds needs =
            integrators::odasslNeeds(std::max(ne, 0), std::max(ny, 0), 5);
        lrw = lrwIn >= 0 ? lrwIn : static_cast<int>(needs.lrw);
        liw = liwIn >= 0 ? liwIn : static_cast<int>(needs.liw);
        allocateWork();
    }
    int call() {
        return integrators::RPDAC1(
            testsupport::inRun({.residual = residual,
                                .NEQ = &ny,
                                .NE = &ne,
                                .FTYPE = &kernel::currentKernelState().dims.ftype},
                               *this));
    }
};

class Odassl : public testsupport::WithModel<Model, g_model> {};

using testsupport::errorText;

// ---------------------------------------------------------------------------
// Accuracy and work

// Without constraint rows ODASSL is a BDF step with a dense difference
// matrix: on the stiff set within 0.2 digit of the BDF solver suite's
// figures in at most 10 % more of its steps (Robertson 4.5 in 337, HIRES 2.6
// in 276, Van der Pol 3.4 in 1624), and within a digit of DASSL (whose
// corrector keeps its rate from step to step and watches slow convergence).
TEST_F(Odassl, StiffSetWithoutConstraintRows) {
    const struct {
        const char* name;
        double scd;
        int steps;
    } targets[] = {{"robertson", 4.5, 337}, {"robertson_dae", 4.5, 337}, {"hires", 2.6, 276},
                   {"vanderpol", 3.4, 1624}, {"constant", 17.0, 11}};
    for (const stiffproblems::Problem& p : stiffproblems::problems()) {
        SCOPED_TRACE(p.name);
        const stiffproblems::Result dassl = stiffproblems::solve(p, 1e-6);
        const stiffproblems::Result odassl =
            stiffproblems::solve(p, 1e-6, stiffproblems::Driver::kOdassl);
        ASSERT_EQ(odassl.fatal, 0);
        EXPECT_EQ(odassl.negativeIdid, 0);
        for (const auto& t : targets) {
            if (std::string(t.name) != p.name) continue;
            EXPECT_GE(odassl.scd, t.scd - 0.2);
            EXPECT_LE(odassl.steps, 1.1 * t.steps);
        }
        EXPECT_NEAR(odassl.scd, dassl.scd, 1.0);
        EXPECT_NEAR(odassl.steps, dassl.steps, 0.25 * dassl.steps);
        // Both count every residual, the difference columns too, over their -1 returns.
        EXPECT_EQ(dassl.counted, dassl.residuals);
        EXPECT_EQ(odassl.counted, odassl.residuals);
    }
}

// The pendulum with its index-1 condition in the main block and the position
// and velocity constraints as constraint rows (hdae_problems.h).
TEST_F(Odassl, PendulumKeepsItsConstraints) {
    constexpr double tol = 1e-6;
    state().dims.ftype = 1;
    model_.ny = 5;
    model_.residual = hdaeproblems::pendulumResidual;
    Problem p(7, 5, tol);
    hdaeproblems::pendulumStart(p.y, p.yp);
    p.tout = 10.0;
    p.info[2] = 1;
    double worstPosition = 0, worstVelocity = 0;
    for (int calls = 0; calls < 20000 && p.idid != 3; ++calls) {
        ASSERT_EQ(p.call(), 0);
        ASSERT_GT(p.idid, 0);
        const double* y = p.y.data();
        worstPosition = std::max(worstPosition, std::fabs(y[0] * y[0] + y[1] * y[1] - 1.0));
        worstVelocity = std::max(worstVelocity, std::fabs(y[0] * y[2] + y[1] * y[3]));
    }
    ASSERT_EQ(p.idid, 3);
    EXPECT_EQ(p.t, 10.0);
    EXPECT_LT(worstPosition, 10 * tol);
    EXPECT_LT(worstVelocity, 10 * tol);
    EXPECT_GT(hdaeproblems::digits(p.y.data(), hdaeproblems::kPendulumReference), 2.0);
    EXPECT_TRUE(p.guardsIntact());
}

// With linear constraint rows every correction meets G2 D = F2 exactly, so
// one corrector call leaves the constraints satisfied to rounding whatever
// the main block does.
TEST_F(Odassl, CorrectorMeetsLinearConstraintsToRounding) {
    state().dims.ftype = 1;
    model_.ny = 3;
    model_.residual = [](double, const double* y, const double* yp, double* g, int*) {
        g[0] = -y[0] * y[1] - yp[0];
        g[1] = std::sin(y[2]) - yp[1];
        g[2] = y[0] - y[2] * y[2] - yp[2];
        g[3] = 2.0 * y[0] - y[1] + 0.5 * y[2] - 1.0;
    };
    int ne = 4, ny = 3, nc = 1, ldc = 1, jcalc = -1, nre = 0, nje = 0, maxit = 4, convflag = -1,
        ires = 0, mtype = 2, rowscale = 0, irow1 = 1, irow2 = 4;
    double x = 0.1, h = 0.01, cj = 100.0, cjold = 100.0, uround = 1e-14;
    std::vector<double> y = {0.3, 0.2, 0.9}, yp = {0.1, -0.2, 0.3}, wt(3, 1e-6), e(3), delta(4),
                        wm(4 * 6);
    std::vector<int> ipvt(4);
    int ctx[3] = {};
    const kernel::IntegratorCall call = testsupport::inRun({.FTYPE = &state().dims.ftype});
    const integrators::DasslMatrixModel model = integrators::dasslMatrixModel(call);
    ASSERT_EQ(integrators::RPDAC3(&ne, &ny, &nc, &ldc, &x, y.data(), yp.data(), nullptr, nullptr,
                                  &jcalc, &h, &cj, &cjold, &uround, &nre, &nje, &maxit, ctx,
                                  residual, wt.data(), &mtype, &rowscale, &irow1, &irow2, e.data(),
                                  delta.data(), wm.data(), ipvt.data(), &convflag, &ires, nullptr,
                                  &model),
              0);
    EXPECT_EQ(ires, 0);
    EXPECT_EQ(nje, 1);
    EXPECT_LE(std::fabs(2.0 * y[0] - y[1] + 0.5 * y[2] - 1.0), 1e-14);
    // The start was far off the constraint (0.6 - 0.2 + 0.45 - 1 = -0.15).
    EXPECT_GT(std::fabs(e[0]) + std::fabs(e[1]) + std::fabs(e[2]), 0.01);
}

// Row scaling divides each scaled row of G once; the result is the same
// correction, so a scaled run matches an unscaled one.
TEST_F(Odassl, RowScalingAcrossBothBlocksGivesTheSameSolution) {
    state().dims.ftype = 1;
    model_.ny = 2;
    model_.residual = [](double, const double* y, const double* yp, double* g, int*) {
        g[0] = 1e3 * (-y[0] - yp[0]);
        g[1] = -2.0 * y[1] - yp[1];
        g[2] = 1e-3 * (y[0] * y[0] - y[1]);
    };
    auto run = [&](int scale) {
        Problem p(3, 2);
        p.y = {1.0, 1.0};
        p.yp = {-1.0, -2.0};
        p.info[11] = scale;
        p.stats[0] = 1;  // IROW1 in the main block, IROW2 in the constraint block
        p.stats[1] = 3;
        EXPECT_EQ(p.call(), 0);
        EXPECT_EQ(p.idid, 3);
        EXPECT_TRUE(p.guardsIntact());
        return p.y;
    };
    const std::vector<double> plain = run(0);
    const std::vector<double> scaled = run(1);
    EXPECT_NEAR(scaled[0], plain[0], 1e-5);
    EXPECT_NEAR(scaled[1], plain[1], 1e-5);
    EXPECT_NEAR(scaled[1], scaled[0] * scaled[0], 1e-6);
}

// ---------------------------------------------------------------------------
// Refused calls

struct RefusedCase {
    const char* name;
    int ne, ny;
    int lrw;  // -1: the need
    int liw;
    std::function<void(Problem&)> setup;
    std::string text;
};

TEST_F(Odassl, RefusedCallsPrintTheirMessage) {
    const RefusedCase cases[] = {
        {"NE < NY", 3, 4, 200, 40, [](Problem&) {}, "Wrong error text (number 37)\n"},
        {"NE 0", 0, 0, 200, 40, [](Problem&) {}, "Wrong error text (number 37)\n"},
        {"INFO(12) = 2", 1, 1, -1, -1, [](Problem& r) { r.info[11] = 2; },
         "Some element of INFO vector is not zero or one.\n"},
        {"INFO(1) = -1", 1, 1, -1, -1, [](Problem& r) { r.info[0] = -1; },
         "INFO(1) = -1. May have one of the following reasons:\n- Wrong initialization of "
         "INFO(1)\n- The last call of the integrator terminated with negative IDID\n  and no "
         "appropriate action was taken (or action was taken and\n  INFO(1) was not reset to 0 or "
         "1)\n- An error occured on the last call of the integrator and the\n  integrator was "
         "called again with INFO(1)=-1.\n"},
        {"LRW 91", 4, 3, 91, -1, [](Problem&) {},
         "Length needed for double precision work array DUM is 92,\nexceeds actual length = 91.\n"},
        {"LIW 25", 4, 3, -1, 25, [](Problem&) {},
         "Length needed for integer work array IDUM is 26,\nexceeds actual length = 25.\n"},
        {"IROW1 0", 4, 3, -1, -1,
         [](Problem& r) { r.info[11] = 1; r.stats[0] = 0; r.stats[1] = 2; },
         "Lower band width ML (=0) of Jacobian out of range\n(either < 0 or > number of "
         "equations NEQ).\n"},
        {"IROW2 beyond NE", 4, 3, -1, -1,
         [](Problem& r) { r.info[11] = 1; r.stats[0] = 1; r.stats[1] = 5; },
         "Lower band width ML (=1) of Jacobian out of range\n(either < 0 or > number of "
         "equations NEQ).\n"},
        {"IROW2 < IROW1", 4, 3, -1, -1,
         [](Problem& r) { r.info[11] = 1; r.stats[0] = 3; r.stats[1] = 2; },
         "Upper band width MU (=2) of Jacobian out of range\n(either < 0 or > number of "
         "equations NEQ).\n"},
        {"MAXORD 6", 1, 1, -1, -1, [](Problem& r) { r.info[8] = 1; r.stats[2] = 6; },
         "Maximum order MAXORD (=6) out of range.\n"},
        {"HMAX 0", 1, 1, -1, -1, [](Problem& r) { r.info[6] = 1; },
         "Maximum step size HMAX (=0.000000e+00) < 0.0.\n"},
        {"TOUT = T", 1, 1, -1, -1, [](Problem& r) { r.tout = 0; },
         "Output time TOUT is equal to starting time T (=0.000000e+00).\nThis is not allowed for "
         "the used integrator. Other integrators\nmay support T=TOUT on the first call.\n"},
        {"RTOL < 0", 2, 2, -1, -1, [](Problem& r) { r.info[1] = 1; r.rtol[1] = -1; },
         "Some element of relative tolerance vector RTOL is < 0.\n"},
    };
    for (const RefusedCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        model_ = Model{};
        Problem p(rc.ne, rc.ny, 1e-6, rc.lrw, rc.liw);
        rc.setup(p);
        testsupport::CapturedLog log;
        EXPECT_EQ(p.call(), 1);
        EXPECT_EQ(p.idid, 0);
        EXPECT_EQ(log.all(), errorText(rc.text));
        EXPECT_EQ(model_.evaluations, 0);
        EXPECT_TRUE(p.guardsIntact());
    }
}

// The need for NE 4, NY 3 and MAXORD 5 is exactly 92 and 26.
TEST_F(Odassl, WorkLengthsAreExact) {
    model_.residual = [](double, const double* y, const double* yp, double* g, int*) {
        for (int i = 0; i < 3; ++i) g[i] = -y[i] - yp[i];
        g[3] = y[0] - y[1];
    };
    model_.ny = 3;
    Problem p(4, 3, 1e-6, 92, 26);
    EXPECT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 3);
    EXPECT_TRUE(p.guardsIntact());
}

// ---------------------------------------------------------------------------
// Stopping

// The step that would pass TSTOP ends just before it; at TSTOP the driver
// returns without interpolating, on a continuation call as well.
TEST_F(Odassl, TstopIsReachedWithoutInterpolation) {
    Problem p(1, 1);
    p.info[3] = 1;
    p.options[0] = 1.0;  // TSTOP
    p.tout = 1.0 - 1e-12;
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 3);
    const double tn = p.rwork[3];
    EXPECT_LT(tn, 1.0);
    EXPECT_GT(tn, 1.0 - 1e-12);
    const double yAtTout = p.y[0];
    EXPECT_NEAR(yAtTout, std::exp(-1.0), 1e-5);
    p.info[0] = 1;
    p.tout = 1.0;
    const int before = model_.evaluations;
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 2);
    EXPECT_EQ(p.t, 1.0);
    EXPECT_EQ(p.y[0], yAtTout);
    EXPECT_EQ(model_.evaluations, before);
}

TEST_F(Odassl, FiveThousandStepsPerCall) {
    Problem p(1, 1);
    p.info[6] = 1;
    p.options[1] = 1.5e-4;  // HMAX: 6667 steps to TOUT
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, -1);
    EXPECT_EQ(p.info[0], -1);
    EXPECT_EQ(p.stats[10], 5000);
    p.info[0] = 1;
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 3);
    EXPECT_NEAR(p.y[0], std::exp(-1.0), 1e-5);
}

// A residual that does not depend on y or y' gives a zero matrix: the third
// singular matrix in a row ends the step with -8, and the count carries over
// calls.
TEST_F(Odassl, ThirdSingularMatrixInARowGivesMinusEight) {
    state().dims.ftype = 1;
    model_.residual = [](double, const double*, const double*, double* g, int*) { g[0] = 1.0; };
    {
        Problem p(1, 1);
        ASSERT_EQ(p.call(), 0);
        EXPECT_EQ(p.idid, -8);
        EXPECT_EQ(p.stats[8], 3);
        EXPECT_EQ(
            integrators::odasslGroup(kernel::groupOf<kernel::MethodStates>(state())).singularCount,
            3);
    }
    integrators::odasslGroup(kernel::groupOf<kernel::MethodStates>(state())).singularCount = 2;
    {
        Problem p(1, 1);
        ASSERT_EQ(p.call(), 0);
        EXPECT_EQ(p.idid, -8);
        EXPECT_EQ(p.stats[8], 1);
    }
    model_.residual = nullptr;  // y' = -y factors: the count starts again
    Problem p(1, 1);
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 3);
    EXPECT_EQ(
        integrators::odasslGroup(kernel::groupOf<kernel::MethodStates>(state())).singularCount, 0);
}

TEST_F(Odassl, ModelFailuresDuringTheCorrector) {
    int calls = 0;
    model_.residual = [&](double t, const double* y, const double* yp, double* g, int* ires) {
        g[0] = -y[0] - yp[0];
        if (t > 0.5 && ++calls <= 2) *ires = -1;  // twice: the step is retried smaller
    };
    Problem p(1, 1);
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 3);
    EXPECT_GE(p.stats[13], 1);
    EXPECT_NEAR(p.y[0], std::exp(-1.0), 1e-5);

    model_.residual = [](double t, const double* y, const double* yp, double* g, int* ires) {
        g[0] = -y[0] - yp[0];
        if (t > 0.5) *ires = -2;
    };
    Problem q(1, 1);
    ASSERT_EQ(q.call(), 0);
    EXPECT_EQ(q.idid, -11);
    EXPECT_LE(q.t, 0.5);
}

}  // namespace

namespace {

// An ODE model through the kernel's residual callback, NE = NY = nx.
class OdasslScripted : public testsupport::ScriptedRun {};

TEST_F(OdasslScripted, OdeModelThroughTheKernelResidual) {
    setUpRun({.nx = 1, .xScale = {2.0}});
    model().derivatives = [](const double* x, const double*, const double*, double* f) {
        f[0] = -x[0];
    };
    int ne = state().integrator.NT, ny = 1;
    ASSERT_EQ(ne, 1);
    const integrators::OdasslNeeds needs = integrators::odasslNeeds(1, 1, 5);
    testsupport::OneState a(static_cast<int>(needs.lrw), static_cast<int>(needs.liw));
    a.y = 0.5;
    a.yp = -0.5;
    ASSERT_EQ(integrators::RPDAC1(testsupport::inRun({.residual = kernel::AADSFD,
                                                      .daeJacobian = kernel::AADSJ2,
                                                      .NEQ = &ny,
                                                      .NE = &ne,
                                                      .FTYPE = &state().dims.ftype},
                                                     a)),
              0);
    EXPECT_EQ(a.idid, 3);
    EXPECT_NEAR(a.y, 0.5 * std::exp(-1.0), 1e-5);
    // The residuals of the corrector and of the matrix columns, each counted.
    EXPECT_EQ(a.stats[6], static_cast<int>(model().modes.size()));
}

}  // namespace

namespace {

// RPDAB1O: RPDAC1 with the root check on indicator functions.
struct RootModel {
    std::function<int(double t, const double* y, double* g)> indicators;
    int evaluations = 0;
};
RootModel* g_roots = nullptr;

int indicators(int*, double* t, double* y, double* g, double*, int*) {
    ++g_roots->evaluations;
    return g_roots->indicators(*t, y, g);
}

class OdasslRoots : public Odassl {
protected:
    void SetUp() override {
        Odassl::SetUp();
        g_roots = &roots_;
        // y' = -y from 1 crosses 0.5 at ln 2.
        roots_.indicators = [](double, const double* y, double* g) {
            g[0] = y[0] - 0.5;
            return 0;
        };
    }
    void TearDown() override {
        g_roots = nullptr;
        Odassl::TearDown();
    }
    int call(Problem& p) {
        return integrators::RPDAB1O(
            testsupport::inRun({.residual = residual,
                                .indicators = indicators,
                                .NEQ = &p.ny,
                                .NE = &p.ne,
                                .NG = &ng,
                                .JCROSS = jcross,
                                .JROOT = jroot,
                                .FTYPE = &kernel::currentKernelState().dims.ftype},
                               p));
    }
    // RPDAB1O's lengths for NE = NY = n.
    static Problem problem(int n, int ngIn) {
        const int lrw = 50 + 3 * std::max(ngIn, 0) + 8 * n + n * (n + 3);
        return Problem(n, n, 1e-6, lrw, n + 22);
    }
    RootModel roots_;
    int ng = 1;
    int jcross[2] = {};
    int jroot[2] = {-7, -7};
};

TEST_F(OdasslRoots, ReturnsAtTheRootThenGoesOn) {
    Problem p = problem(1, 1);
    p.tout = 2.0;
    ASSERT_EQ(call(p), 0);
    EXPECT_EQ(p.idid, 4);
    EXPECT_NEAR(p.t, std::log(2.0), 1e-6);
    EXPECT_NEAR(p.y[0], 0.5, 1e-6);
    EXPECT_NEAR(p.yp[0], -0.5, 1e-4);
    EXPECT_EQ(jroot[0], 1);
    EXPECT_EQ(p.rwork[41], p.t);  // the T of the latest return
    EXPECT_EQ(p.stats[7], roots_.evaluations);
    EXPECT_EQ(p.iwork[17], 1);  // a return at a root
    p.info[0] = 1;
    ASSERT_EQ(call(p), 0);
    EXPECT_EQ(p.idid, 3);
    EXPECT_EQ(p.t, 2.0);
    EXPECT_NEAR(p.y[0], std::exp(-2.0), 1e-5);
    EXPECT_TRUE(p.guardsIntact());
}

TEST_F(OdasslRoots, RefusedCallsPrintTheirMessage) {
    {
        ng = -1;
        Problem p = problem(1, 0);
        testsupport::CapturedLog log;
        EXPECT_EQ(call(p), 1);
        EXPECT_EQ(log.all(), errorText("Number of root equations NG (=-1) < 0.\n"));
        EXPECT_EQ(std::string(state().numbered.traceTag), "RPDAB1");
    }
    ng = 2;
    jcross[1] = 2;
    for (int start : {0, 1}) {
        SCOPED_TRACE(start);
        Problem p = problem(1, 2);
        if (start == 1) {
            jcross[1] = 0;
            roots_.indicators = [](double, const double* y, double* g) {
                g[0] = y[0] - 0.5;
                g[1] = y[0] + 1.0;
                return 0;
            };
            p.info[2] = 1;
            ASSERT_EQ(call(p), 0);
            ASSERT_EQ(p.idid, 1);
            p.info[0] = 1;
            jcross[1] = 2;
        }
        testsupport::CapturedLog log;
        EXPECT_EQ(call(p), 1);
        EXPECT_EQ(log.all(), errorText("Some element of crossing type vector JCROSS is not -1, 0 "
                                       "or 1\n(JCROSS(2) = 2.000000e+00).\n"));
        EXPECT_TRUE(p.guardsIntact());
    }
    {
        ng = 1;
        jcross[1] = 0;
        roots_.indicators = [](double, const double* y, double* g) {
            g[0] = y[0] - 1.0;  // zero at the start and just after it
            return 0;
        };
        model_.residual = [](double, const double*, const double* yp, double* g, int*) {
            g[0] = -yp[0];
        };
        Problem p = problem(1, 1);
        p.yp[0] = 0.0;
        testsupport::CapturedLog log;
        EXPECT_EQ(call(p), 1);
        EXPECT_EQ(log.all(), errorText("A root too near to initial point detected.\n"));
    }
    {
        // The lengths of the root layout: NE 4, NY 3, NG 2, MAXORD 5.
        ng = 2;
        model_.residual = nullptr;
        model_.ny = 3;
        Problem p(4, 3, 1e-6, 50 + 6 + 24 + 28 - 1, 26);
        testsupport::CapturedLog log;
        EXPECT_EQ(call(p), 1);
        EXPECT_EQ(log.all(), errorText("Length needed for double precision work array DUM is 108,"
                                       "\nexceeds actual length = 107.\n"));
    }
}

TEST_F(OdasslRoots, FiveHundredStepsPerCall) {
    roots_.indicators = [](double, const double*, double* g) {
        g[0] = 1.0;
        return 0;
    };
    Problem p = problem(1, 1);
    p.info[6] = 1;
    p.options[1] = 1e-3;  // HMAX: 1000 steps to TOUT
    ASSERT_EQ(call(p), 0);
    EXPECT_EQ(p.idid, -1);
    EXPECT_EQ(p.stats[10], 500);
    EXPECT_TRUE(p.guardsIntact());
}

}  // namespace

namespace {

// A search whose trial point failed and whose next evaluation succeeded ends
// at the last evaluable point (the check's 14), which this driver counts as no
// root: it goes on from the step's own Y, not the Y the check interpolated
// there, and still asks the model about events after that step.
TEST_F(OdasslRoots, CheckStoppedAtTheLastEvaluablePointIsNoRoot) {
    int failures = 0;
    bool crossed = false;
    roots_.indicators = [&](double, const double* y, double* g) {
        g[0] = y[0] - 0.5;
        if (failures == 0 && crossed) {
            ++failures;
            return 1;
        }
        if (y[0] < 0.5) crossed = true;
        return 0;
    };
    Problem p = problem(1, 1);
    p.tout = 2.0;
    p.info[17] = 1;
    ASSERT_EQ(call(p), 0);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(p.idid, 4);
    EXPECT_NEAR(p.t, std::log(2.0), 1e-6);
    EXPECT_NEAR(p.y[0], 0.5, 1e-6);
    EXPECT_EQ(model_.queries, p.stats[10] - 1);  // after every step but the last

    // Step by step, every return at TN carries the step's own Y.
    failures = 0;
    crossed = false;
    Problem q = problem(1, 1);
    q.tout = 2.0;
    q.info[2] = 1;
    for (int calls = 0; calls < 200 && q.idid != 4; ++calls) {
        ASSERT_EQ(call(q), 0);
        ASSERT_TRUE(q.idid == 1 || q.idid == 4) << q.idid;
        EXPECT_NEAR(q.y[0], std::exp(-q.t), 1e-5) << q.t;
        q.info[0] = 1;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_NEAR(q.t, std::log(2.0), 1e-6);
}

}  // namespace

namespace {
// Robertson in DAE form (two ODEs and the conservation law) with y3' as a
// fourth equation, NE 4, NY 3, at tight tolerances, as DASSL solves the DAE
// form: the law as written loses the increment of y3 = 0 against 1 in the
// main block while the constraint row keeps its -CJ (once IDID -8 at the
// start), and the constraint row depends on Y' (once a correction along its
// whole gradient pushed the law off at a rate growing with the step: IDID -1
// from t = 0.3 on, the law 1 % off by t = 24).
TEST_F(Odassl, RobertsonWithTheDerivativeOfItsLawAsAFourthEquation) {
    state().dims.ftype = 1;
    model_.ny = 3;
    auto rows = [](const double* y, const double* yp, double* g) {
        g[0] = -0.04 * y[0] + 1e4 * y[1] * y[2] - yp[0];
        g[1] = 0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1] - yp[1];
        g[3] = 3e7 * y[1] * y[1] - yp[2];
    };
    const struct {
        const char* law;
        std::function<double(const double*)> residual;
    } laws[] = {
        {"as written", [](const double* y) { return y[0] + y[1] + y[2] - 1.0; }},
        {"from y1 - 1", [](const double* y) { return ((y[0] - 1.0) + y[1]) + y[2]; }},
    };
    for (const auto& law : laws)
        for (const auto& [tol, digits] : {std::pair{1e-9, 6.5}, std::pair{1e-10, 7.3}}) {
            SCOPED_TRACE(testing::Message() << law.law << " " << tol);
            model_.residual = [&](double, const double* y, const double* yp, double* g, int*) {
                rows(y, yp, g);
                g[2] = law.residual(y);
            };
            Problem p(4, 3, tol);
            p.y = {1, 0, 0};
            p.yp = {-0.04, 0.04, 0};
            p.tout = 1e5;
            p.info[3] = 1;
            p.options[0] = 1e5;
            for (int calls = 0; calls < 10; ++calls) {
                ASSERT_EQ(p.call(), 0);
                if (p.idid != -1) break;
                p.info[0] = 1;
            }
            EXPECT_EQ(p.idid, 2);
            EXPECT_EQ(p.t, 1e5);
            EXPECT_GT(stiffproblems::correctDigits(p.y, stiffproblems::problems()[1].reference),
                      digits);
            EXPECT_LT(std::fabs(law.residual(p.y.data())), 10 * tol);
            EXPECT_TRUE(p.guardsIntact());
        }
}
}  // namespace
