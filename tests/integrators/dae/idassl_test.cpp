#include "integrators/dae/idassl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "integrators/dae/dassl.h"
#include "kernel/kernel_state.h"
#include "tests/integrators/dae/stiff_problems.h"
#include "tests/support/kernel_fixture.h"

namespace {

constexpr int kGuard = 4;
constexpr double kGuardReal = -12345.678;
constexpr int kGuardInt = -424242;

// The model of the current test: the ODE right-hand side f(y) (scaled system)
// and the answer to an event query.
struct InlineModel {
    int neq = 1;
    std::function<void(const double* y, double* f)> rhs;
    int eventAnswer = 0;
    int inlineCalls = 0;
    int fEvaluations = 0;
    // The model's corrector storage, kept between its calls.
    std::vector<double> pd;
    std::vector<int> ipvt;
    std::vector<double> x, f;
    std::vector<int> map;
    // Scripted corrector outcome instead of a solve (-1: solve).
    int scriptedStatus = -1;
};
InlineModel* g_model = nullptr;

// G = f(y) - y', and the event query.
int residual(int* ctx, double*, double* y, double* yp, double* g, int* ires, double*, int*) {
    if (ctx[2] == 1) {
        ctx[2] = g_model->eventAnswer;
        return 0;
    }
    *ires = 0;
    g_model->rhs(y, g);
    for (int i = 0; i < g_model->neq; ++i) g[i] -= yp[i];
    return 0;
}

// The model's inline code: its derivatives X solve X - f(IW + CJ X) = 0 by
// the inline corrector (MAP(i) = -i); Y and YPRIME follow from X.
int inlineResidual(int* ctx, double*, double* y, double* yp, double* iw, int*, int* ires, double*,
                   int*) {
    InlineModel& m = *g_model;
    if (ctx[2] == 1) {
        ctx[2] = m.eventAnswer;
        return 0;
    }
    ++m.inlineCalls;
    *ires = 0;
    kernel::IdasslInlineRecord& r = kernel::currentKernelState().idasslInline;
    if (m.scriptedStatus >= 0) {
        if (r.JCALC == -1) r.JCALC = 0;
        r.status = m.scriptedStatus;
        return 0;
    }
    const int n = r.NINT;
    m.pd.resize(static_cast<std::size_t>(n) * n);
    m.ipvt.resize(static_cast<std::size_t>(n));
    m.x.assign(yp, yp + n);
    m.f.resize(static_cast<std::size_t>(n));
    m.map.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) m.map[static_cast<std::size_t>(i)] = -(i + 1);
    const double cj = iw[r.o2 - 1];
    std::vector<double> ys(static_cast<std::size_t>(m.neq)), fy(ys);
    auto solution = [&]() {
        for (int i = 0; i < n; ++i) ys[static_cast<std::size_t>(i)] = iw[i] + cj * m.x[i];
    };
    int request = -1;
    int result[3] = {};
    for (int guard = 0; guard < 1000; ++guard) {
        integrators::idasslInlineCorrector(&request, nullptr, &n, m.map.data(), m.x.data(),
                                           m.f.data(), m.pd.data(), m.ipvt.data(), iw, result);
        if (request == 0) break;
        solution();
        m.rhs(ys.data(), fy.data());
        ++m.fEvaluations;
        for (int i = 0; i < n; ++i) m.f[static_cast<std::size_t>(i)] = m.x[i] - fy[i];
    }
    solution();
    for (int i = 0; i < n; ++i) {
        yp[i] = m.x[static_cast<std::size_t>(i)];
        y[i] = ys[static_cast<std::size_t>(i)];
    }
    return 0;
}

// One IDASSL problem with guard words behind its work arrays.
struct Problem {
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
    int lrw = 0;
    int liw = 0;
    std::vector<double> rwork;
    std::vector<int> iwork;
    integrators::DaeResidualFn res = residual;

    Problem(int neq, int nint, int lrwIn = -1) {
        dims[0] = neq;
        dims[1] = nint;
        y.assign(static_cast<std::size_t>(neq), 1.0);
        yp.assign(static_cast<std::size_t>(neq), -1.0);
        lrw = lrwIn >= 0 ? lrwIn : 40 + 9 * neq + neq * neq + 5 * neq + 1;
        liw = 20 + neq;
        rwork.assign(static_cast<std::size_t>(lrw + kGuard), kGuardReal);
        iwork.assign(static_cast<std::size_t>(liw + kGuard), kGuardInt);
    }
    int call() {
        return integrators::RPDAA1I(res, inlineResidual, dims, &t, y.data(), yp.data(), &tout,
                                    info, &rtol, &atol, options, stats, &idid, rwork.data(), &lrw,
                                    iwork.data(), &liw, nullptr, nullptr, nullptr);
    }
    bool guardsIntact() const {
        for (int k = 0; k < kGuard; ++k) {
            if (rwork[static_cast<std::size_t>(lrw + k)] != kGuardReal) return false;
            if (iwork[static_cast<std::size_t>(liw + k)] != kGuardInt) return false;
        }
        return true;
    }
};

class Idassl : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        model_.rhs = [this](const double* y, double* f) {
            for (int i = 0; i < model_.neq; ++i) f[i] = -y[i];
        };
        g_model = &model_;
        state().dims.ftype = 3;
    }
    void TearDown() override {
        g_model = nullptr;
        FreshKernelState::TearDown();
    }
    InlineModel model_;
};

std::string errorText(const std::string& body) {
    return "\n... Error message from ?????\n" + body + "\n";
}

TEST_F(Idassl, RefusedCalls) {
    model_.neq = 3;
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
    kernel::IdasslInlineRecord& r = state().idasslInline;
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
        {"new matrix, converged", 3.0, -1, 0.0, 1.0001, kernel::kInlineConverged, {1, 1, 1}},
        {"kept matrix, converged", 3.0, 0, 3.0, 1.0001, kernel::kInlineConverged, {1, 1, 0}},
        // Corrections 0.3, then -0.6: rate 2.
        {"kept matrix, rate above 0.9", 3.0, 0, 1.0, 1.1, kernel::kInlineNotConverged,
         {-1, 2, 0}},
        {"singular", 0.0, -1, 0.0, 1.0001, kernel::kInlineSingular, {-1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.JCALC = c.jcalc;
        r.CJOLD = 1.0;
        r.S = 100.0;
        r.status = kernel::kInlineRunning;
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
            integrators::idasslInlineCorrector(&request, nullptr, &n, map, &x, &f, pd, ipvt,
                                               iw.data(), result);
            if (request == 0) break;
            f = c.a * (x - 1.0);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::vector<int>(result, result + 3), c.result);
        if (c.status == kernel::kInlineConverged) {
            EXPECT_NEAR(x, 1.0, 1e-12);
        }
        EXPECT_EQ(state().idasslCorrector.phase, kernel::kCorrectorIdle);
        // An idle corrector answers without a request.
        request = 7;
        integrators::idasslInlineCorrector(&request, nullptr, &n, map, &x, &f, pd, ipvt,
                                           iw.data(), result);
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
    for (const Case c : {Case{kernel::kInlineNotConverged, -7}, Case{kernel::kInlineSingular, -8},
                         Case{kernel::kInlineSingularStep, -8}}) {
        SCOPED_TRACE(c.status);
        Problem p(1, 1);
        p.info[19] = 1;
        model_.scriptedStatus = c.status;
        model_.inlineCalls = 0;
        ASSERT_EQ(p.call(), 0);
        EXPECT_EQ(p.idid, c.idid);
        EXPECT_EQ(p.t, 0.0);
        if (c.idid == -8) {
            EXPECT_EQ(model_.inlineCalls, 3);
            EXPECT_EQ(p.stats[13], 3);
        }
        EXPECT_TRUE(p.guardsIntact());
    }
}

TEST_F(Idassl, TheInlineResidualSolvesTheStiffSetLikeDassl) {
    for (const stiffproblems::Problem& sp : stiffproblems::problems()) {
        if (sp.ftype != 0 || sp.targetUs <= 0 || sp.reference.size() < 2) continue;
        SCOPED_TRACE(sp.name);
        state().dims.ftype = 0;
        const stiffproblems::Result dassl = stiffproblems::solve(sp, 1e-6);
        state().dims.ftype = 3;
        const int neq = static_cast<int>(sp.y0.size());
        model_ = InlineModel{};
        model_.neq = neq;
        model_.rhs = [&sp, neq](const double* y, double* f) {
            std::vector<double> yy(y, y + neq), zero(static_cast<std::size_t>(neq), 0.0);
            int ires = 0;
            double t = 0;
            sp.residual(nullptr, &t, yy.data(), zero.data(), f, &ires, nullptr, nullptr);
        };
        Problem p(neq, neq);
        p.y = sp.y0;
        p.yp = sp.yp0;
        p.info[3] = 1;
        p.options[0] = sp.tend;
        p.info[19] = 1;
        p.tout = sp.tend;
        for (int calls = 0; calls < 100; ++calls) {
            ASSERT_EQ(p.call(), 0);
            if (p.idid != -1) break;
            p.info[0] = 1;
        }
        EXPECT_EQ(p.idid, 3);
        const double digits = stiffproblems::correctDigits(p.y, sp.reference);
        EXPECT_GT(digits, dassl.scd - 0.2) << "steps " << p.stats[10];
        EXPECT_TRUE(p.guardsIntact());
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

}  // namespace
