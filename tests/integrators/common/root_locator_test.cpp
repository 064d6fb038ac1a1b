#include "integrators/common/root_locator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kernel/dsblock/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "tests/support/scripted_model.h"

namespace {

using integrators::DROOTS;
using integrators::RootLocatorRules;

// Indicator values at t; false: the functions cannot be evaluated there.
using Indicators = std::function<bool(double t, double* g)>;

struct Search {
    int jflag = 0;
    double x = 0;
    std::vector<int> jroot;
    std::vector<double> trials;  // the points DROOTS asked for
    int status = 0;
};

// Runs one DROOTS search over [x0, x1] to its end, evaluating g at each
// trial point as a root check does.
Search locate(const Indicators& g, int ng, double x0, double x1, std::vector<int> jcross,
              double hmin, double tout = 1e30, double touttol = 0.0, int status = 0,
              const RootLocatorRules& rules = integrators::kDaeRootRules) {
    std::vector<double> g0(static_cast<std::size_t>(ng)), g1(g0), gx(g0);
    Search s;
    s.jroot.assign(static_cast<std::size_t>(ng), 0);
    s.status = status;
    EXPECT_TRUE(g(x0, g0.data()));
    if (!g(x1, g1.data())) s.status = integrators::kRootEvalFailed;
    int imax = 0, last = 0;
    double alpha = 0, x2 = 0;
    for (int guard = 0; guard < 200; ++guard) {
        DROOTS(&ng, &hmin, &s.jflag, &x0, &x1, g0.data(), g1.data(), gx.data(), &s.x,
               jcross.data(), s.jroot.data(), &imax, &last, &alpha, &x2, &touttol, &tout,
               &s.status, rules);
        if (s.jflag != integrators::kRootEvaluate) return s;
        s.trials.push_back(s.x);
        const bool ok = g(s.x, gx.data());
        if (!ok)
            s.status = integrators::kRootEvalFailed;
        else if (s.status != 0)
            s.status = integrators::kRootEvalRecovered;
    }
    ADD_FAILURE() << "the search did not end";
    return s;
}

TEST(DrootsTest, CrossingDirectionsDecideWhichChangesCount) {
    struct Case {
        const char* name;
        int jcross;
        bool rising;
        bool found;
    };
    const Case cases[] = {
        {"both, rising", 0, true, true},      {"both, falling", 0, false, true},
        {"rising only, rising", 1, true, true}, {"rising only, falling", 1, false, false},
        {"falling only, rising", -1, true, false}, {"falling only, falling", -1, false, true},
    };
    constexpr double kRoot = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Indicators g = [&](double t, double* out) {
            out[0] = c.rising ? std::exp(t) - std::exp(kRoot) : std::exp(kRoot) - std::exp(t);
            return true;
        };
        const Search s = locate(g, 1, 0.0, 1.0, {c.jcross}, 1e-12);
        if (c.found) {
            EXPECT_EQ(s.jflag, integrators::kRootFound);
            EXPECT_NEAR(s.x, kRoot, 1e-12);
            EXPECT_GE(s.x, kRoot);  // the located end is beyond the change
            EXPECT_EQ(s.jroot[0], 1);
        } else {
            EXPECT_EQ(s.jflag, integrators::kRootNone);
            EXPECT_EQ(s.x, 1.0);
            EXPECT_TRUE(s.trials.empty());
        }
    }
}

TEST(DrootsTest, LeadingFunctionIsTheEarliestChangeAndJrootIgnoresJcross) {
    // g1 changes at 0.7, g2 at 0.2 (falling, counted), g3 at 0.4 rising but
    // excluded: the search ends at 0.2 and marks only g2.
    const Indicators g = [](double t, double* out) {
        out[0] = t - 0.7;
        out[1] = 0.2 - t;
        out[2] = 0.4 - t;
        return true;
    };
    const Search s = locate(g, 3, 0.0, 1.0, {0, -1, 1}, 1e-12);
    EXPECT_EQ(s.jflag, integrators::kRootFound);
    EXPECT_NEAR(s.x, 0.2, 1e-12);
    EXPECT_EQ(s.jroot, (std::vector<int>{0, 1, 0}));
}

TEST(DrootsTest, AZeroAtTheRightEndWithoutAChangeCountsWhateverJcross) {
    // g1 is zero at X1 coming from above (JCROSS 1 would exclude the change);
    // g2 is zero at X1 coming from below with JCROSS -1; g3 stays positive.
    const Indicators g = [](double t, double* out) {
        out[0] = 1.0 - t;
        out[1] = t - 1.0;
        out[2] = 2.0;
        return true;
    };
    const Search s = locate(g, 3, 0.0, 1.0, {1, -1, 0}, 1e-12);
    EXPECT_EQ(s.jflag, integrators::kRootZeroAtEnd);
    EXPECT_EQ(s.x, 1.0);
    EXPECT_EQ(s.jroot, (std::vector<int>{1, 1, 0}));
}

TEST(DrootsTest, NoFunctionsMeansNoRoot) {
    const Search s = locate([](double, double*) { return true; }, 0, 0.0, 1.0, {}, 1e-12);
    EXPECT_EQ(s.jflag, integrators::kRootNone);
    EXPECT_EQ(s.x, 1.0);
}

TEST(DrootsTest, TrialPointSnapsOntoToutOnlyBelowHalfTheTolerance) {
    // The linear function's secant point is its root 0.5, 1e-12 from TOUT.
    const double tout = 0.5 + 1e-12;
    const Indicators g = [&](double t, double* out) {
        out[0] = t - 0.5;
        return true;
    };
    const Search snapped = locate(g, 1, 0.0, 1.0, {0}, 1e-10, tout, 1e-11);
    ASSERT_FALSE(snapped.trials.empty());
    EXPECT_EQ(snapped.trials[0], tout);
    const Search kept = locate(g, 1, 0.0, 1.0, {0}, 1e-10, tout, 0.5e-10);  // not below HMIN/2
    ASSERT_FALSE(kept.trials.empty());
    EXPECT_EQ(kept.trials[0], 0.5);
}

TEST(DrootsTest, TheHalfToleranceStepOffX0FollowsTheDirection) {
    // Backwards from 1 to 0 with a root just below 1, in an interval of at
    // most 10 HMIN: the first trial point is X0 - HMIN/2, inside the interval.
    const Indicators g = [&](double t, double* out) {
        out[0] = t - (1.0 - 1e-6);
        return true;
    };
    const Search s = locate(g, 1, 1.0, 0.0, {0}, 0.2);
    ASSERT_FALSE(s.trials.empty());
    EXPECT_DOUBLE_EQ(s.trials[0], 0.9);
}

TEST(DrootsTest, AfterFailuresTheFirstEvaluableTrialWithoutAChangeEndsTheSearch) {
    // The functions fail beyond 0.6 and have no change: the right end fails,
    // the bisection point 0.5 succeeds. The DAE rule ends there, at the last
    // evaluable point; LSODAR's at the failed right end.
    const Indicators g = [](double t, double* out) {
        if (t > 0.6) return false;
        out[0] = 1.0 + t;
        return true;
    };
    const Search dae = locate(g, 1, 0.0, 1.0, {0}, 1e-12);
    EXPECT_EQ(dae.jflag, integrators::kRootFound);
    EXPECT_EQ(dae.x, 0.5);
    EXPECT_EQ(dae.status, integrators::kRootEvalRecovered);
    EXPECT_EQ(dae.jroot[0], 0);
    const Search lsodar =
        locate(g, 1, 0.0, 1.0, {0}, 1e-12, 1e30, 0.0, 0, integrators::kLsodarRootRules);
    EXPECT_EQ(lsodar.jflag, integrators::kRootFound);
    EXPECT_EQ(lsodar.x, 1.0);
    EXPECT_EQ(lsodar.jroot[0], 0);
}

TEST(DrootsTest, AChangeFoundAfterFailuresIsLocatedNormally) {
    // Failing beyond 0.8; a change at 0.3 shows at the first bisection point.
    const Indicators g = [](double t, double* out) {
        if (t > 0.8) return false;
        out[0] = t - 0.3;
        return true;
    };
    const Search s = locate(g, 1, 0.0, 1.0, {0}, 1e-12);
    EXPECT_EQ(s.jflag, integrators::kRootFound);
    EXPECT_NEAR(s.x, 0.3, 1e-12);
    EXPECT_EQ(s.status, integrators::kRootEvalOk);
    EXPECT_EQ(s.jroot[0], 1);
}

// ---------------------------------------------------------------------------
// RPDAB2 on a BDF history of order 1: y(t) = y(TN) + (t - TN) y'.

struct CheckProblem {
    int neq = 1;
    int ng = 1;
    double tn = 1.0;
    double tout = 10.0;
    double h = 1.0;
    std::vector<double> y{0.0}, yp{0.0};
    std::vector<double> phi;  // PHI(., 1) = y(TN), PHI(., 2) = h y'
    double psi[6] = {1.0, 2.0, 0, 0, 0, 0};
    int kold = 1;
    std::vector<double> g0, g1, gx;
    std::vector<int> jcross, jroot;
    int irt = -99;
    double uround = 1e-14;
    int info3 = 0;
    std::vector<double> rwork = std::vector<double>(50, 0.0);
    std::vector<int> iwork = std::vector<int>(21, 0);
    int ctx[3] = {};

    CheckProblem(double yAtTn, double slope, int ngIn = 1) : ng(ngIn) {
        phi = {yAtTn, h * slope, 0, 0, 0, 0};
        psi[0] = h;
        g0.assign(static_cast<std::size_t>(ng), 0.0);
        g1 = gx = g0;
        jcross.assign(static_cast<std::size_t>(ng), 0);
        jroot.assign(static_cast<std::size_t>(ng), -1);
    }
    double& t0() { return rwork[integrators::kRwRootT0 - 1]; }
    int& nge() { return iwork[integrators::kIwRootNge - 1]; }
    int run(int job, kernel::IndicatorFn g) {
        return integrators::RPDAB2(&job, ctx, g, &ng, &neq, &tn, &tout, y.data(), yp.data(),
                                   phi.data(), psi, &kold, g0.data(), g1.data(), gx.data(),
                                   jcross.data(), jroot.data(), &irt, &uround, &info3,
                                   rwork.data(), iwork.data(), nullptr, nullptr);
    }
};

// The indicator of the current test.
std::function<bool(double t, const double* y, double* g)>* g_indicator = nullptr;
int indicator(int*, double* t, double* y, double* g, double*, int*) {
    return (*g_indicator)(*t, y, g) ? 0 : 1;
}

class RootCheckTest : public testsupport::ScriptedRun {
protected:
    void SetUp() override {
        ScriptedRun::SetUp();
        testsupport::RunShape shape;
        shape.nx = 1;
        shape.nz = 1;
        setUpRun(shape);
        state().experiment.Algorithm = kernel::kMethodDassl;
    }
    void TearDown() override {
        g_indicator = nullptr;
        ScriptedRun::TearDown();
    }
    void use(std::function<bool(double t, const double* y, double* g)>& f) { g_indicator = &f; }
};

TEST_F(RootCheckTest, StartWithAZeroThatStaysJustAfterItIsRefused) {
    std::function<bool(double, const double*, double*)> f = [](double, const double*, double* g) {
        g[0] = 0.0;
        return true;
    };
    use(f);
    CheckProblem p(0.0, 1.0);
    p.tn = 0.0;
    p.t0() = 0.0;
    ASSERT_EQ(p.run(integrators::kRootCheckStart, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootTooNearStart);
    EXPECT_EQ(p.nge(), 2);
    EXPECT_GT(p.t0(), 0.0);

    // A zero only at the start moves T0 off it without a refusal.
    std::function<bool(double, const double*, double*)> f2 = [](double, const double* y,
                                                               double* g) {
        g[0] = y[0];
        return true;
    };
    use(f2);
    CheckProblem q(0.0, 1.0);
    q.tn = 0.0;
    q.t0() = 0.0;
    ASSERT_EQ(q.run(integrators::kRootCheckStart, &indicator), 0);
    EXPECT_EQ(q.irt, integrators::kRootNoRoot);
    EXPECT_GT(q.g0[0], 0.0);
}

TEST_F(RootCheckTest, AFailingIndicatorAtTheStartIsFatal) {
    std::function<bool(double, const double*, double*)> f = [](double, const double*, double*) {
        return false;
    };
    use(f);
    CheckProblem p(0.0, 1.0);
    EXPECT_EQ(p.run(integrators::kRootCheckStart, &indicator), 1);
}

TEST_F(RootCheckTest, OdeModelFailingAtTheRightEndStopsAtTheLastEvaluablePoint) {
    state().dims.ftype = 0;
    // y(t) = 1 + t on [0, 1]; g = y has no change and fails beyond t = 0.6.
    std::function<bool(double, const double*, double*)> f = [](double t, const double* y,
                                                              double* g) {
        if (t > 0.6) return false;
        g[0] = y[0];
        return true;
    };
    use(f);
    CheckProblem p(2.0, 1.0);
    p.t0() = 0.0;
    p.g0[0] = 1.0;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootLastEvaluable);
    EXPECT_EQ(p.jroot[0], 0);
    EXPECT_EQ(p.t0(), 0.5);
    EXPECT_DOUBLE_EQ(p.y[0], 1.5);  // interpolated at the point
    EXPECT_EQ(state().rootCheck.evaluated, 0);  // no end-of-check action
}

TEST_F(RootCheckTest, DasslWithoutARootEvaluatesTheModelOnceAtTheRightEnd) {
    state().dims.ftype = 1;
    std::function<bool(double, const double*, double*)> f = [](double, const double* y,
                                                              double* g) {
        g[0] = y[0];
        return true;
    };
    use(f);
    CheckProblem p(2.0, 1.0);
    p.t0() = 0.0;
    p.g0[0] = 1.0;
    model().setPointerCalls = 0;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootNoRoot);
    EXPECT_EQ(state().rootCheck.evaluated, 1);
    EXPECT_EQ(state().rootCheck.time, 1.0);
    EXPECT_EQ(model().setPointerCalls, 1);
    EXPECT_EQ(p.t0(), 1.0);
    EXPECT_EQ(runFlags()[kernel::runflag::kRootCheck], 0);
    EXPECT_EQ(runFlags()[kernel::runflag::kDasslExtra], 0);

    // Another method gets no extra evaluation from the check.
    state().rootCheck.evaluated = 0;
    state().experiment.Algorithm = kernel::kMethodOdassl;
    p.tn = 2.0;
    p.phi[0] = 3.0;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(model().setPointerCalls, 1);
    EXPECT_EQ(state().rootCheck.evaluated, 0);
}

TEST_F(RootCheckTest, DaeModelLocatesARootInCrossingSearchMode) {
    state().dims.ftype = 1;
    // y(t) = t - 0.25 on [0, 1]: g = y has a root at 0.25. The right end is
    // evaluated a second time once the search begins.
    int rightEnd = 0;
    std::function<bool(double, const double*, double*)> f = [&](double t, const double* y,
                                                               double* g) {
        if (t == 1.0) ++rightEnd;
        g[0] = y[0];
        return true;
    };
    use(f);
    CheckProblem p(0.75, 1.0);
    p.t0() = 0.0;
    p.g0[0] = -0.25;
    ASSERT_EQ(p.run(integrators::kRootCheckStep, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootAtT0);
    EXPECT_NEAR(p.t0(), 0.25, 1e-12);
    EXPECT_NEAR(p.y[0], 0.0, 1e-12);
    EXPECT_EQ(p.jroot[0], 1);
    EXPECT_EQ(rightEnd, 2);
    EXPECT_EQ(runFlags()[kernel::runflag::kRootCheck], 1);
    EXPECT_EQ(state().rootCheck.time, p.t0());

    // The continuation steps off the root: g is zero at T0 but not just after.
    p.iwork[integrators::kIwRootFound - 1] = 1;
    p.rwork[integrators::kRwRootTlast - 1] = p.tn;
    ASSERT_EQ(p.run(integrators::kRootCheckContinue, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootNoRoot);
    EXPECT_EQ(state().rootCheck.time, p.tn);  // TN = TLAST: the action at TN
}

TEST_F(RootCheckTest, ContinuationOnAZeroThatStaysReportsItAgainAtTheShiftedT0) {
    state().dims.ftype = 1;
    std::function<bool(double, const double*, double*)> f = [](double t, const double*,
                                                              double* g) {
        g[0] = t < 0.5 ? -1.0 : 0.0;
        return true;
    };
    use(f);
    CheckProblem p(0.0, 1.0);
    p.t0() = 0.5;
    p.iwork[integrators::kIwRootFound - 1] = 1;
    ASSERT_EQ(p.run(integrators::kRootCheckContinue, &indicator), 0);
    EXPECT_EQ(p.irt, integrators::kRootAtT0);
    EXPECT_GT(p.t0(), 0.5);
    EXPECT_LT(p.t0(), 0.5 + 1e-10);
    EXPECT_EQ(p.jroot[0], 1);
}

}  // namespace
