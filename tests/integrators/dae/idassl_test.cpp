#include "integrators/dae/idassl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "integrators/dae/dassl.h"
#include "integrators/dae/idassl_state.h"
#include "kernel/state/kernel_state.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/integrators/guarded_problem.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

// The iteration matrix's view of the current run's model, through a call
// that outlives the view.
integrators::DasslMatrixModel currentModel() {
    static kernel::IntegratorCall call;
    call = testsupport::inRun({.FTYPE = &kernel::currentKernelState().dims.ftype});
    return integrators::dasslMatrixModel(call);
}

// The model of the current test: y' = -y per component, by its residual
// (G = -y - y', also answering the event queries) and by the inline
// residual of stiff_problems.h.
int decay(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*);
int g_decayNeq = 1;  // components of the current problem

const stiffproblems::Problem& decayProblem() {
    static const stiffproblems::Problem p{"decay", decay, 0, 1.0, {1, 1, 1}, {-1, -1, -1},
                                          {std::exp(-1.0)}, 0, 0, 0};
    return p;
}

int decay(int* ctx, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    const stiffproblems::InlineModel* m = stiffproblems::InlineModel::active();
    if (ctx != nullptr && ctx[2] == 1) {
        ctx[2] = m != nullptr ? m->eventAnswer : 0;
        return 0;
    }
    *ires = 0;
    for (int i = 0; i < g_decayNeq; ++i) g[i] = -y[i] - yp[i];
    return 0;
}

// One IDASSL problem with guard words behind its work arrays.
struct Problem : testsupport::GuardedWork {
    int dims[2] = {1, 1};
    double t = 0;
    double tout = 1;
    std::vector<double> y, yp;
    int info[25] = {};
    double rtol = 1e-6;
    double atol = 1e-6;
    double options[15] = {};
    int stats[16] = {};
    int idid = -99;
    integrators::DaeResidualFn res = decay;

    Problem(int neq, int nint, int lrwIn = -1) {
        g_decayNeq = neq;
        dims[0] = neq;
        dims[1] = nint;
        y.assign(static_cast<std::size_t>(neq), 1.0);
        yp.assign(static_cast<std::size_t>(neq), -1.0);
        lrw = lrwIn >= 0 ? lrwIn : 40 + 9 * neq + neq * neq + 5 * neq + 1;
        liw = 20 + neq;
        allocateWork();
    }
    int call() {
        return integrators::RPDAA1I(
            testsupport::inRun({.residual = res,
                                .inlineResidual = stiffproblems::inlineResidual,
                                .DIMS = dims,
                                .FTYPE = &kernel::currentKernelState().dims.ftype},
                               *this));
    }
};

class Idassl : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        model_.problem = &decayProblem();
        stiffproblems::InlineModel::active() = &model_;
        state().dims.ftype = 3;
    }
    void TearDown() override {
        stiffproblems::InlineModel::active() = nullptr;
        FreshKernelState::TearDown();
    }
    stiffproblems::InlineModel model_;
};

using testsupport::errorText;

TEST_F(Idassl, RefusedCalls) {
    {
        Problem p(3, 3, 91);  // 40 + 27 + 9 + 16 = 92 needed
        testsupport::CapturedLog log;
        EXPECT_EQ(p.call(), 1);
        EXPECT_EQ(log.all(), errorText("Length needed for double precision work array DUM is "
                                       "92,\nexceeds actual length = 91.\n"));
        EXPECT_STREQ(state().numbered.traceTag, "RPDAA1");
        EXPECT_EQ(p.info[0], -1);
        EXPECT_TRUE(p.guardsIntact());
    }
    {
        Problem p(3, 3);
        p.info[19] = 2;
        testsupport::CapturedLog log;
        EXPECT_EQ(p.call(), 1);
        EXPECT_EQ(log.all(), errorText("Some element of INFO vector is not zero or one.\n"));
    }
    // TOUT = T on a continuation.
    Problem p(3, 3, 92);
    p.info[2] = 1;
    p.info[19] = 1;
    ASSERT_EQ(p.call(), 0);
    ASSERT_EQ(p.idid, 1);
    p.tout = p.t;
    testsupport::CapturedLog log;
    EXPECT_EQ(p.call(), 1);
    char value[32];
    std::snprintf(value, sizeof value, "%e", p.t);
    EXPECT_EQ(log.all(), errorText(std::string("Output time TOUT is equal to starting time T (=") +
                                   value +
                                   ").\nThis is not allowed for the used integrator. Other "
                                   "integrators\nmay support T=TOUT on the first call.\n"));
    EXPECT_TRUE(p.guardsIntact());
}

TEST_F(Idassl, AnEventRequestStopsTheCall) {
    Problem p(1, 1);
    p.info[17] = 1;
    p.info[19] = 1;
    model_.eventAnswer = 1;
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 5);
    EXPECT_EQ(p.stats[10], 1);  // after its first step
    EXPECT_EQ(p.options[8], p.options[9]);
    // A continuation asks again after its next step.
    ASSERT_EQ(p.call(), 0);
    EXPECT_EQ(p.idid, 5);
    EXPECT_EQ(p.stats[10], 2);
}

TEST_F(Idassl, TheInlineCorrectorTable) {
    // One variable, the solution itself (MAP 1): F(x) = a (x - 1).
    integrators::IdasslInlineRecord& r =
        integrators::idasslInline(kernel::groupOf<kernel::MethodStates>(state()));
    r = {};
    r.H = 0.1;
    r.ALPHAS = -1.0;
    r.UROUND = 1e-14;
    r.MAXIT = 4;
    r.o1 = 1;
    r.o2 = 2;
    r.o3 = 3;
    r.o4 = 4;
    r.o5 = 5;
    r.o6 = 6;
    std::vector<double> iw = {0.5, 1.0, 1.0, 0.0, 0.0, 0.0};  // IW(1), CJ, WT, ...
    const int n = 1;
    const int map[1] = {1};
    double pd[1] = {0};
    int ipvt[1] = {0};
    struct Case {
        const char* name;
        double a;          // slope of the residual
        int jcalc;         // -1: a new matrix
        double matrix;     // the kept matrix when jcalc = 0
        double x0;
        int status;
        std::vector<int> result;
    };
    const Case cases[] = {
        {"new matrix, converged", 3.0, -1, 0.0, 1.0001, integrators::kInlineConverged, {1, 1, 1}},
        {"kept matrix, converged", 3.0, 0, 3.0, 1.0001, integrators::kInlineConverged, {1, 1, 0}},
        // Corrections 0.3, then -0.6: rate 2.
        {"kept matrix, rate above 0.9", 3.0, 0, 1.0, 1.1, integrators::kInlineNotConverged,
         {-1, 2, 0}},
        {"singular", 0.0, -1, 0.0, 1.0001, integrators::kInlineSingular, {-1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.JCALC = c.jcalc;
        r.CJOLD = 1.0;
        r.S = 100.0;
        r.status = integrators::kInlineRunning;
        if (c.jcalc == 0) {
            pd[0] = c.matrix;
            ipvt[0] = 1;
        }
        double x = c.x0;
        double f = 0;
        int request = -1;
        int result[3] = {9, 9, 9};
        int calls = 0;
        for (; calls < 50; ++calls) {
            integrators::runInlineCorrector(kernel::groupOf<kernel::MethodStates>(state()),
                                            &request, &n, map, &x, &f, pd, ipvt, iw.data(), result);
            if (request == 0) break;
            f = c.a * (x - 1.0);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::vector<int>(result, result + 3), c.result);
        if (c.status == integrators::kInlineConverged) {
            EXPECT_NEAR(x, 1.0, 1e-12);
        }
        EXPECT_EQ(
            integrators::idasslCorrector(kernel::groupOf<kernel::MethodStates>(state())).phase,
            integrators::kCorrectorIdle);
        // An idle corrector answers without a request.
        request = 7;
        integrators::runInlineCorrector(kernel::groupOf<kernel::MethodStates>(state()), &request,
                                        &n, map, &x, &f, pd, ipvt, iw.data(), result);
        EXPECT_EQ(request, 7);
        EXPECT_EQ(result[0], 0);
    }
}

TEST_F(Idassl, ScriptedCorrectorFailures) {
    // Rate failure with the matrix of an earlier step: one retry with a new
    // one, then a corrector failure. A singular matrix every time: -8 after
    // the third.
    struct Case {
        int status;
        int idid;
    };
    for (const Case c : {Case{integrators::kInlineNotConverged, -7}, Case{integrators::kInlineSingular, -8},
                         Case{integrators::kInlineSingularStep, -8}}) {
        SCOPED_TRACE(c.status);
        Problem p(1, 1);
        p.info[19] = 1;
        model_.scriptedStatus = c.status;
        model_.calls = 0;
        ASSERT_EQ(p.call(), 0);
        EXPECT_EQ(p.idid, c.idid);
        EXPECT_EQ(p.t, 0.0);
        if (c.idid == -8) {
            EXPECT_EQ(model_.calls, 3);
            EXPECT_EQ(p.stats[13], 3);
        }
        EXPECT_TRUE(p.guardsIntact());
    }
}

// A corrector that reports "not converged" with the matrix of an earlier
// step: the step forms a new one and asks the model once more.
struct StatusScript {
    std::vector<int> jcalcSeen;  // the record's JCALC at each call
    bool armed = false;          // fail the next call that has an old matrix
    std::size_t failedCall = 0;
};
StatusScript* g_script = nullptr;
int scriptedInline(int* ctx, double*, double*, double*, double*, int*, int* ires, double*, int*) {
    if (ctx[2] == 1) {
        ctx[2] = 0;
        return 0;
    }
    *ires = 0;
    integrators::IdasslInlineRecord& r = integrators::idasslInline(
        kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()));
    g_script->jcalcSeen.push_back(r.JCALC);
    r.status = integrators::kInlineConverged;
    if (g_script->armed && r.JCALC == 1) {
        g_script->armed = false;
        g_script->failedCall = g_script->jcalcSeen.size() - 1;
        r.status = integrators::kInlineNotConverged;
    }
    if (r.JCALC == -1) r.JCALC = 0;  // a matrix formed for this step
    return 0;
}

TEST_F(Idassl, ARateFailureWithAnOldMatrixIsRetriedOnce) {
    StatusScript script;
    g_script = &script;
    Problem p(1, 1);
    p.info[2] = 1;   // one step per call
    p.info[6] = 1;   // HMAX: the step size settles, the matrix is kept
    p.options[1] = 0.01;
    p.info[19] = 1;
    int steps = 0;
    auto step = [&] {
        return integrators::RPDAA1I(
            testsupport::inRun({.residual = p.res,
                                .inlineResidual = scriptedInline,
                                .DIMS = p.dims,
                                .FTYPE = &kernel::currentKernelState().dims.ftype},
                               p));
    };
    script.armed = true;
    for (; steps < 100 && script.armed; ++steps) {
        ASSERT_EQ(step(), 0);
        ASSERT_EQ(p.idid, 1);
    }
    ASSERT_FALSE(script.armed) << "no step kept its matrix";
    const std::size_t k = script.failedCall;
    ASSERT_EQ(script.jcalcSeen.size(), k + 2);  // the same step asked once more
    EXPECT_EQ(script.jcalcSeen[k + 1], -1);    // with a new matrix
    EXPECT_EQ(p.stats[13], 0);                 // and no corrector failure
    g_script = nullptr;
}

TEST_F(Idassl, TheInlineResidualSolvesTheStiffSetLikeDassl) {
    for (const stiffproblems::Problem& sp : stiffproblems::problems()) {
        if (sp.ftype != 0 || sp.targetUs <= 0 || sp.reference.size() < 2) continue;
        SCOPED_TRACE(sp.name);
        const stiffproblems::Result dassl = stiffproblems::solve(sp, 1e-6);
        const stiffproblems::Result inlined = stiffproblems::solveInline(sp, 1e-6);
        EXPECT_EQ(inlined.fatal, 0);
        EXPECT_EQ(inlined.negativeIdid, 0);
        EXPECT_GT(inlined.scd, dassl.scd - 0.2) << "steps " << inlined.steps;
    }
}

TEST_F(Idassl, SolutionComponentsFollowTheBdfRelation) {
    // Robertson's DAE form with NINT = 2: the algebraic y3 is solved for its
    // value; after the first (order-one) step its YPRIME is the difference
    // quotient of Y, as for the others.
    state().dims.ftype = 1;
    Problem p(3, 2);
    p.res = stiffproblems::robertsonDae;
    p.y = {1, 0, 0};
    p.yp = {-0.04, 0.04, 0};
    p.info[2] = 1;
    p.tout = 1e5;
    ASSERT_EQ(p.call(), 0);
    ASSERT_EQ(p.idid, 1);
    ASSERT_EQ(p.stats[4], 1);
    const double h = p.options[3];
    const std::vector<double> y0 = {1, 0, 0};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p.yp[static_cast<std::size_t>(i)], (p.y[static_cast<std::size_t>(i)] - y0[i]) / h,
                    1e-9 * (1 + std::fabs(p.yp[static_cast<std::size_t>(i)])))
            << i;
    // And the whole run reaches the reference.
    p.info[2] = 0;
    p.info[3] = 1;
    p.options[0] = 1e5;
    for (int calls = 0; calls < 100; ++calls) {
        ASSERT_EQ(p.call(), 0);
        if (p.idid != -1) break;
        p.info[0] = 1;
    }
    EXPECT_EQ(p.idid, 3);
    EXPECT_GT(stiffproblems::correctDigits(p.y, stiffproblems::problems()[1].reference), 3.5);
}

// Robertson's conservation law as written, y1 + y2 + y3 - 1, at 1e-9 and
// 1e-10: the difference increment of y3 = 0 is lost against 1 and once left
// a zero matrix column at the start.
TEST_F(Idassl, ConservationLawAsWrittenAtTightTolerances) {
    state().dims.ftype = 1;
    for (const double tol : {1e-9, 1e-10}) {
        SCOPED_TRACE(tol);
        Problem p(3, 2);
        p.res = stiffproblems::robertsonDaeAsWritten;
        p.y = {1, 0, 0};
        p.yp = {-0.04, 0.04, 0};
        p.rtol = p.atol = tol;
        p.tout = 1e5;
        p.info[3] = 1;
        p.options[0] = 1e5;
        for (int calls = 0; calls < 1000; ++calls) {
            ASSERT_EQ(p.call(), 0);
            if (p.idid != -1) break;
            p.info[0] = 1;
        }
        EXPECT_EQ(p.idid, 3);
        EXPECT_GT(stiffproblems::correctDigits(p.y, stiffproblems::problems()[1].reference), 6.0);
    }
}

// The same on the inline path, the law the model's own row for y3
// (MAP (-1, -2, 3)): the inline corrector forms the lost column of y3 again at
// its error weight (once IDID -8 after 0 steps), as DASSL's matrix does.
TEST_F(Idassl, InlineConservationLawAsWrittenAtTightTolerances) {
    const stiffproblems::Problem p = stiffproblems::robertsonDaeAsWrittenProblem();
    for (const double tol : {1e-9, 1e-10}) {
        SCOPED_TRACE(tol);
        const stiffproblems::Result r = stiffproblems::solveInline(p, tol, 1);
        EXPECT_EQ(r.fatal, 0);
        EXPECT_EQ(r.negativeIdid, 0);
        EXPECT_GT(r.steps, 0);
        EXPECT_GT(r.scd, 6.0);
        EXPECT_LT(std::fabs(r.y[0] + r.y[1] + r.y[2] - 1.0), 10 * tol);
    }
}

// IDASSL's iteration matrix by differences on a linear DAE residual
// G = A y + B y' (FTYPE 1): the derivative columns (i <= NINT) are
// A + B/CJI, the solution column that divided by CJI; a model that fails in
// every attempt ends the call as fatal with Y and YPRIME as they were.
struct LinearDae {
    int failures = 0;  // remaining failing evaluations (-1: always)
};
LinearDae* g_linear = nullptr;
constexpr double kA[2][2] = {{1.0, 2.0}, {3.0, 4.0}};
constexpr double kB[2][2] = {{5.0, 0.0}, {0.0, 7.0}};
int linearDae(int*, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    *ires = 0;
    if (g_linear->failures != 0) {
        if (g_linear->failures > 0) --g_linear->failures;
        return 1;
    }
    for (int r = 0; r < 2; ++r)
        g[r] = kA[r][0] * y[0] + kA[r][1] * y[1] + kB[r][0] * yp[0] + kB[r][1] * yp[1];
    return 0;
}

TEST_F(Idassl, IterationMatrixColumnsAndFailedColumns) {
    state().dims.ftype = 1;
    LinearDae model;
    g_linear = &model;
    int neq = 2, nint = 1;
    double x = 0, h = 0.1, cji = 0.05, uround = 1e-14;
    std::vector<double> y = {1.0, 2.0}, yp = {0.5, -0.5}, delta(2), e(2), wt = {1.0, 1.0};
    int ires0 = 0;
    linearDae(nullptr, &x, y.data(), yp.data(), delta.data(), &ires0, nullptr, nullptr);
    std::vector<double> wm(4);
    std::vector<int> iwm(22, 0);
    iwm[3] = 2;  // MTYPE: dense differences
    int ier = -1, ires = 0, ctx[3] = {};
    const std::int64_t ntemp = 5;
    const integrators::DasslMatrixModel matrixModel = currentModel();
    ASSERT_EQ(integrators::RPDAZ8I(&neq, &nint, &x, y.data(), yp.data(), delta.data(), &cji, &h,
                                   &ier, wt.data(), e.data(), wm.data(), iwm.data(), ctx, linearDae,
                                   &ires, &uround, nullptr, nullptr, nullptr, &ntemp, &matrixModel),
              0);
    EXPECT_EQ(ier, 0);
    // Undo the factorization to compare the matrix: L U with the pivots.
    const double l21 = wm[1];  // the multiplier (sign as stored)
    const int p1 = iwm[20];
    double col[2][2];
    for (int j = 0; j < 2; ++j) {
        const double scale = j < nint ? 1.0 : 1.0 / cji;
        for (int r = 0; r < 2; ++r) col[j][r] = (kA[r][j] + kB[r][j] / cji) * scale;
    }
    // Pivot row of column 1 and the factors: u11 = the pivot, l21 = -other/u11.
    const int piv = p1 - 1;
    EXPECT_NEAR(wm[0], col[0][piv], 1e-6 * std::fabs(col[0][piv]));
    EXPECT_NEAR(l21, -col[0][1 - piv] / col[0][piv], 1e-6);
    EXPECT_NEAR(wm[2], col[1][piv], 1e-6 * std::fabs(col[1][piv]));
    const double u22 = col[1][1 - piv] + l21 * col[1][piv];
    EXPECT_NEAR(wm[3], u22, 1e-6 * std::fabs(col[1][piv]));
    EXPECT_EQ(y, (std::vector<double>{1.0, 2.0}));

    // The model's Jacobian (A + CJ B with the standard coefficient it is
    // handed) gives the same matrix as the differences.
    const std::vector<double> byDifferences = wm;
    const std::vector<int> pivots(iwm.begin() + 20, iwm.end());
    iwm[3] = 1;  // MTYPE: dense from the model
    auto jacobian = [](int*, double*, double*, double*, double* pd, int* nrow, double* cj,
                       double*, int*) {
        for (int j = 0; j < 2; ++j)
            for (int r = 0; r < 2; ++r) pd[j * *nrow + r] += kA[r][j] + *cj * kB[r][j];
        return 0;
    };
    ASSERT_EQ(integrators::RPDAZ8I(&neq, &nint, &x, y.data(), yp.data(), delta.data(), &cji, &h,
                                   &ier, wt.data(), e.data(), wm.data(), iwm.data(), ctx, linearDae,
                                   &ires, &uround, +jacobian, nullptr, nullptr, &ntemp, &matrixModel),
              0);
    EXPECT_EQ(std::vector<int>(iwm.begin() + 20, iwm.end()), pivots);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(wm[static_cast<std::size_t>(k)], byDifferences[static_cast<std::size_t>(k)],
                    1e-6 * (1 + std::fabs(byDifferences[static_cast<std::size_t>(k)])))
            << k;
    iwm[3] = 2;

    // Every attempt fails: fatal after four, the column restored.
    model.failures = -1;
    testsupport::CapturedLog log;
    const std::vector<double> y0 = y, yp0 = yp;
    EXPECT_EQ(integrators::RPDAZ8I(&neq, &nint, &x, y.data(), yp.data(), delta.data(), &cji, &h,
                                   &ier, wt.data(), e.data(), wm.data(), iwm.data(), ctx, linearDae,
                                   &ires, &uround, nullptr, nullptr, nullptr, &ntemp, &matrixModel),
              1);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(yp, yp0);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.all().find("Failed to evaluate model for ODE-Jacobian", at)) !=
                             std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_STREQ(state().numbered.traceTag, "RPDAZ8");
    g_linear = nullptr;
}

}  // namespace
