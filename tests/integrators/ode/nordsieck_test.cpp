/*
 * Checks the building blocks of the Nordsieck integrators one at a time, without running an
 * integration: the method coefficients, interpolation in the history array, the diagonal solve,
 * and the error weights and norms. Interpolation and the solve read their step data from the
 * LsodeGroup of the current kernel state, so those tests fill its fields by hand before the call.
 * The other routines work on their arguments alone here. Inputs are small enough that the expected
 * values follow by hand, and matrices are stored by columns, as the routines index them.
 */
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "integrators/common/max_norm.h"
#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using Nordsieck = testsupport::FreshKernelState;

// Reads ELCO(i, q) with both indices counted from 1: each order q owns 13 consecutive entries, so
// ELCO(3, 2) is e[15].
double elco(const double* e, int i, int q) { return e[(q - 1) * 13 + i - 1]; }

// One call fills the tables for the orders of a family; the order-2 column is checked because its
// coefficients are short fractions.
TEST_F(Nordsieck, CoefficientsOfOrderTwo) {
    double e[13 * 12] = {};
    double t[3 * 12] = {};
    const int bdf = 2;
    ASSERT_EQ(integrators::CFODE(&bdf, e, t), 0);
    EXPECT_DOUBLE_EQ(elco(e, 1, 2), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(elco(e, 2, 2), 1.0);
    EXPECT_DOUBLE_EQ(elco(e, 3, 2), 1.0 / 3.0);
    // The BDF order-1 error constant and the first test constant.
    EXPECT_DOUBLE_EQ(t[(1 - 1) * 3 + 1], 2.0);  // TESCO(2, 1) = (q+1)/l0
    // The value 2 asks for BDF; 1, 0 and 7 must all give the Adams coefficients, so anything but 2
    // tested here falls to that family.
    for (int adams : {1, 0, 7}) {
        SCOPED_TRACE(adams);
        ASSERT_EQ(integrators::CFODE(&adams, e, t), 0);
        EXPECT_DOUBLE_EQ(elco(e, 1, 2), 0.5);
        EXPECT_DOUBLE_EQ(elco(e, 2, 2), 1.0);
        EXPECT_DOUBLE_EQ(elco(e, 3, 2), 0.5);
        EXPECT_EQ(t[0], 0.0);                      // TESCO(1, 1)
        EXPECT_EQ(t[1], 2.0);                      // TESCO(2, 1)
        EXPECT_EQ(t[3], 1.0);                      // TESCO(1, 2)
        EXPECT_EQ(t[11 * 3 + 2], 0.0);             // TESCO(3, 12)
    }
}

// A cubic in Nordsieck form at TN = 1 with H = 0.5: y(t) = 1 + s + s^2 + s^3,
// s = (t - TN)/H, so column j holds 1 and DKY of order k is the k-th
// derivative of that polynomial in t.
class Interpolation : public Nordsieck {
protected:
    // The base set-up has to come first, since the group filled here belongs to the kernel state
    // it prepares.
    void SetUp() override {
        Nordsieck::SetUp();
        integrators::LsodeGroup& s = integrators::lsodeGroup(
            kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()));
        s.N = 1;
        s.NQ = 3;
        s.TN = 1.0;
        s.H = 0.5;
        // HU bounds the window backwards: with TN = 1 it reaches from 0.5 to 1. UROUND adds a
        // little slack at the ends, which the case just beyond TN relies on.
        s.HU = 0.5;
        s.UROUND = 1e-14;
    }
    // Column j of the history holds H^j y^(j) / j!, which is 1 for each of the four terms of the
    // cubic.
    std::vector<double> yh = {1, 1, 1, 1};
    int nyh = 1;
};

TEST_F(Interpolation, DerivativesWithinTheWindow) {
    struct Case {
        const char* name;
        double t;
        int k;
        double expected;
    };
    // At t = 0.8 this is s = -0.4, so the value is 0.696 and the first derivative 0.68 / 0.5 =
    // 1.36; each further order divides by H once more, giving 48 for K = 3.
    const double s = (0.8 - 1.0) / 0.5;
    const Case cases[] = {
        {"K = 0 at TN", 1.0, 0, 1.0},
        {"K = 0 inside", 0.8, 0, 1 + s + s * s + s * s * s},
        {"K = 1 inside", 0.8, 1, (1 + 2 * s + 3 * s * s) / 0.5},
        {"K = NQ", 0.8, 3, 6.0 / (0.5 * 0.5 * 0.5)},
        {"just beyond TN", 1.0 + 1e-14, 0, 1.0 + 2e-14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double dky = -1;
        ASSERT_EQ(integrators::RPDOZ3(integrators::lsodeGroup(kernel::groupOf<kernel::MethodStates>(
                                          kernel::currentKernelState())),
                                      &c.t, &c.k, yh.data(), &nyh, &dky),
                  0);
        EXPECT_NEAR(dky, c.expected, 1e-12 * std::fabs(c.expected));
    }
}

// A refused request returns 1, logs its reason, leaves its tag in the kernel state and does not
// touch the result.
TEST_F(Interpolation, OutsideOrderOrWindowFails) {
    struct Case {
        const char* name;
        double t;
        int k;
        std::string text;
    };
    const Case cases[] = {
        {"K = NQ + 1", 1.0, 4, "Interpolation of derivative of order K (=4) is not allowed.\n"},
        {"K < 0", 1.0, -1, "Interpolation of derivative of order K (=-1) is not allowed.\n"},
        {"before TN - HU", 0.4, 0,
         "Interpolation was required for a time instant T (=4.000000e-01), which\nis not in the "
         "current interval of integration\nTCUR - HU (=5.000000e-01) ... TCUR (=1.000000e+00), "
         "where\nTCUR is the current time instant and HU is the last stepsize used.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CapturedLog log;
        // A value the polynomial would not give at these points, so that an overwritten result is
        // noticed.
        double dky = -7;
        EXPECT_EQ(integrators::RPDOZ3(integrators::lsodeGroup(kernel::groupOf<kernel::MethodStates>(
                                          kernel::currentKernelState())),
                                      &c.t, &c.k, yh.data(), &nyh, &dky),
                  1);
        EXPECT_EQ(dky, -7);
        EXPECT_EQ(log.all(), "\n... Error message from ?????\n" + c.text + "\n");
        EXPECT_STREQ(kernel::currentKernelState().numbered.traceTag, "RPDOZ3");
    }
}

// With MITER = 3 the matrix is a diagonal kept inverted from wm[2] on, and wm[1] holds the HL0 it
// was formed with. SOLSY compares that with the current H * EL0 = 0.1 and rescales the diagonal
// when they differ.
TEST_F(Nordsieck, DiagonalSolveScalesAndMeetsAZeroEntry) {
    integrators::LsodeGroup& s = integrators::lsodeGroup(
        kernel::groupOf<kernel::MethodStates>(kernel::currentKernelState()));
    s.N = 2;
    s.MITER = 3;
    s.H = 0.1;
    s.EL0 = 1.0;
    int iwm[22] = {};
    // Unchanged HL0: only the stored diagonal scales X.
    std::vector<double> wm = {0, 0.1, 2.0, 4.0};
    std::vector<double> x = {1.0, 1.0};
    ASSERT_EQ(integrators::SOLSY(
                  kernel::IntegratorCall{.methodStates = &kernel::groupOf<kernel::MethodStates>(
                                             kernel::currentKernelState())},
                  wm.data(), iwm, x.data(), nullptr),
              0);
    EXPECT_EQ(s.IERSL, 0);
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(x[1], 4.0);
    // HL0 doubled (R = 2): the entry 0.5 becomes 1/(1 - 2 (1 - 2)) = 1/3, the
    // entry 2 meets DI = 1 - 2 (1 - 1/2) = 0 exactly.
    wm = {0, 0.05, 0.5, 2.0};
    x = {1.0, 1.0};
    ASSERT_EQ(integrators::SOLSY(
                  kernel::IntegratorCall{.methodStates = &kernel::groupOf<kernel::MethodStates>(
                                             kernel::currentKernelState())},
                  wm.data(), iwm, x.data(), nullptr),
              0);
    // The singular entry is reported through IERSL while the call itself still returns 0, so a
    // caller has to look at both.
    EXPECT_EQ(s.IERSL, 1);
    // The entries before the zero one are already rescaled when the solve gives up, so the stored
    // diagonal is left partly updated.
    EXPECT_DOUBLE_EQ(wm[2], 1.0 / 3.0);
}

TEST_F(Nordsieck, WeightsAndNorms) {
    const double rtol[2] = {0.1, 0.2};
    const double atol[2] = {1.0, 2.0};
    const double y[2] = {-10.0, 10.0};
    double ewt[2] = {};
    const int n = 2;
    // For these values one tolerance pair serves all components: 0.1 * |y| + 1 = 2 for both,
    // whatever the sign of y. The second entries of rtol and atol stay unused.
    for (int itol : {0, 1, 7}) {
        ASSERT_EQ(integrators::EWSET(&n, &itol, rtol, atol, y, ewt), 0);
        EXPECT_EQ(ewt[0], 2.0);
        EXPECT_EQ(ewt[1], 2.0);
    }
    // With 4 both tolerances are taken by component, so the second weight becomes 0.2 * 10 + 2 =
    // 4.
    const int both = 4;
    ASSERT_EQ(integrators::EWSET(&n, &both, rtol, atol, y, ewt), 0);
    EXPECT_EQ(ewt[1], 4.0);
    const double v[2] = {3.0, -4.0};
    const double w[2] = {1.0, 1.0};
    // VNORM is the root mean square, sqrt((9 + 16) / 2), whereas VMNORM takes the largest weighted
    // entry.
    EXPECT_DOUBLE_EQ(integrators::VNORM(&n, v, w), std::sqrt(12.5));
    EXPECT_EQ(integrators::VMNORM(&n, v, w), 4.0);
    EXPECT_EQ(integrators::VMAXAB(v, &n), 4.0);
    // A = [1 2; 3 4] with W = (1, 2): rows 1 + 2/2 = 2 and 2 (3 + 4/2) = 10.
    const double a[4] = {1, 3, 2, 4};
    const double w2[2] = {1.0, 2.0};
    EXPECT_EQ(integrators::FNORM(&n, a, w2), 10.0);
    // The same matrix as a band with ML = MU = 1 (3 rows).
    const double band[6] = {0, 1, 3, 2, 4, 0};
    const int nra = 3, ml = 1, mu = 1;
    EXPECT_EQ(integrators::BNORM(&n, band, &nra, &ml, &mu, w2), 10.0);
    // An empty system has norm 0 in each of these routines.
    const int zero = 0;
    EXPECT_EQ(integrators::VMNORM(&zero, v, w), 0.0);
    EXPECT_EQ(integrators::FNORM(&zero, a, w), 0.0);
    EXPECT_EQ(integrators::BNORM(&zero, band, &nra, &ml, &mu, w), 0.0);
    EXPECT_EQ(integrators::VMAXAB(v, &zero), 0.0);
    // A maximum built on plain comparisons can drop a NaN, because any comparison with it is
    // false; the norm has to pass it on.
    const double nan[2] = {std::nan(""), 1.0};
    EXPECT_TRUE(std::isnan(integrators::VMNORM(&n, nan, w)));
}

// The maximum is taken two at a time: any size, odd or even, gives the plain
// maximum, and a NaN in any place (the first, a middle, the last) is seen.
TEST(NordsieckNorms, MaxNormOfLargeSystemsIsThePlainMaximum) {
    // The fixed seed gives the same vectors on every run, so a failure can be repeated.
    std::mt19937 gen(50);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    std::uniform_real_distribution<double> weight(1e-8, 1.0);
    // The odd sizes leave one entry without a partner when the maximum is taken in pairs.
    for (const int n : {3, 64, 65, 501}) {
        SCOPED_TRACE(n);
        std::vector<double> v(n), w(n);
        for (int i = 0; i < n; ++i) {
            v[i] = value(gen);
            w[i] = weight(gen);
        }
        double expected = 0;
        for (int i = 0; i < n; ++i) expected = std::max(expected, std::fabs(v[i]) * w[i]);
        // Exact equality is meant: the maximum is one of the products, so the order of comparing
        // them cannot change it.
        EXPECT_EQ(integrators::VMNORM(&n, v.data(), w.data()), expected);
        for (const int at : {0, n / 2, n - 1}) {
            // A new copy for each place keeps a single NaN in the vector, so an earlier one cannot
            // hide a missed one.
            std::vector<double> bad = v;
            bad[at] = std::nan("");
            EXPECT_TRUE(std::isnan(integrators::VMNORM(&n, bad.data(), w.data())));
        }
    }
}

}  // namespace
