#include "integrators/common/root_locator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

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

}  // namespace
