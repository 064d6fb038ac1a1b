/*
 * Calls the routines of the DASSL core one at a time and compares the results with plain formulas,
 * analytic matrices and small problems worked out by hand. The model is a residual and, where
 * needed, a Jacobian held in one Problem, which the plain callbacks reach through a global pointer
 * that the fixture sets before a test and clears after it. Every residual call through the
 * callback is counted, and the run flag it sees is noted, so a test can check how often and in
 * which state the model was asked. The equation form, the group tables and the residual are put in
 * place before the matrix model is built from the current kernel state and handed to the routine.
 */
#include "integrators/dae/dassl_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_call.h"

namespace {

// The iteration matrix's view of the current run's model, through a call
// that outlives the view.
integrators::DasslMatrixModel currentModel() {
    // Static, since a local call would be gone when the function returns while the view still
    // needs it. Each use overwrites it, so a test takes a new view just before the routine it
    // calls.
    static kernel::IntegratorCall call;
    call = testsupport::inRun({.FTYPE = &kernel::currentKernelState().dims.ftype});
    return integrators::dasslMatrixModel(call);
}

using integrators::DDANRM;
using integrators::DDASLV;
using integrators::DDATRP;
using integrators::DDAWTS;
using integrators::RPDAZ3;
using integrators::RPDAZ8;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Norm, weights, interpolation

TEST(DasslNorm, Cases) {
    struct Case {
        const char* name;
        std::vector<double> v;
        std::vector<double> w;
        double expected;  // NaN: a NaN result
    };
    // The quotients are divided by the largest before they are squared. For {3, 4} that gives 4 *
    // sqrt((0.5625 + 1) / 2) = sqrt(12.5). An infinite largest quotient turns into infinity over
    // infinity, hence NaN, and 1e300 / 1e-300 overflows to the same result. The scaling also lets
    // 5e-324 come back unchanged, although its square would underflow to 0.
    const Case cases[] = {
        {"no components", {}, {}, 0.0},
        {"all zero", {0, 0, 0}, {1, 2, 3}, 0.0},
        {"single element", {-3}, {2}, 1.5},
        {"rms", {3, 4}, {1, 1}, std::sqrt(12.5)},
        {"one NaN", {1, kNaN, 2}, {1, 1, 1}, kNaN},
        {"all NaN", {kNaN, kNaN}, {1, 1}, kNaN},
        {"NaN and zero", {0, kNaN}, {1, 1}, kNaN},
        {"zero over zero weight", {0, 1}, {0, 1}, kNaN},
        // One equation has its own path: the same answers as the sum.
        {"single NaN", {kNaN}, {1}, kNaN},
        {"single infinite quotient", {-std::numeric_limits<double>::infinity()}, {1}, kNaN},
        {"single overflowing quotient", {1e300}, {1e-300}, kNaN},
        {"single zero over zero weight", {0}, {0}, kNaN},
        {"single negative zero", {-0.0}, {1}, 0.0},
        {"single subnormal", {-5e-324}, {1}, 5e-324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.v.size());
        const double r = DDANRM(&n, c.v.data(), c.w.data(), nullptr, nullptr);
        // NaN compares unequal to everything, itself included, so an expected NaN needs its own
        // branch.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(r));
        } else {
            EXPECT_DOUBLE_EQ(r, c.expected);
        }
    }
}

// Systems on both sides of the stack buffer give the bits of the plain
// formula: quotients scaled by the largest, summed from the first.
TEST(DasslNorm, LargeSystemsKeepTheBitsOfThePlainSum) {
    // The fixed seed makes the run repeatable. Weights down to 1e-8 spread the quotients over many
    // magnitudes, so a changed order of summation or a different scaling shows up in the last
    // bits.
    std::mt19937 gen(50);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    std::uniform_real_distribution<double> weight(1e-8, 1.0);
    for (const int n : {63, 64, 65, 500, 2000}) {
        SCOPED_TRACE(n);
        std::vector<double> v(n), w(n);
        for (int i = 0; i < n; ++i) {
            v[i] = value(gen);
            w[i] = weight(gen);
        }
        double vmax = 0;
        for (int i = 0; i < n; ++i) vmax = std::max(vmax, std::fabs(v[i] / w[i]));
        double sum = 0;
        // Each quotient is divided by vmax and then squared, in index order. Multiplying by a
        // stored 1 / vmax would round differently and break the exact comparison below.
        for (int i = 0; i < n; ++i) sum += ((v[i] / w[i]) / vmax) * ((v[i] / w[i]) / vmax);
        const double expected = vmax * std::sqrt(sum / n);
        EXPECT_EQ(DDANRM(&n, v.data(), w.data(), nullptr, nullptr), expected);
        // A maximum taken with plain comparisons can skip a NaN, so the one in the last place
        // checks that it is found on its own account.
        v[n - 1] = kNaN;  // the last quotient too is looked at
        EXPECT_TRUE(std::isnan(DDANRM(&n, v.data(), w.data(), nullptr, nullptr)));
    }
}

// The weight is RTOL * |Y| + ATOL. With the scalar switch both components use 0.1 and 0.01, so
// |-2| gives 0.21 and 3 gives 0.31. The entries of 100 would show at once if they were read.
TEST(DasslWeights, ScalarToleranceUsesFirstElementsOnly) {
    const int n = 2;
    const double rtol[2] = {0.1, 100};
    const double atol[2] = {0.01, 100};
    const double y[2] = {-2, 3};
    double wt[2] = {};
    const int scalar = 0;
    DDAWTS(&n, &scalar, rtol, atol, y, wt);
    EXPECT_DOUBLE_EQ(wt[0], 0.21);
    EXPECT_DOUBLE_EQ(wt[1], 0.31);
    const int vector = 1;
    // With the vector switch the second component uses its own tolerances: 100 * 3 + 100 = 400.
    DDAWTS(&n, &vector, rtol, atol, y, wt);
    EXPECT_DOUBLE_EQ(wt[1], 400);
}

// The interpolant of a cubic history is the cubic itself.
TEST(DasslInterpolation, ExactOnCubicHistory) {
    // dp is the derivative of p, written out by hand, so the interpolated derivative is checked
    // independently of the interpolated value.
    auto p = [](double t) { return 1 + 2 * t - t * t + 0.5 * t * t * t; };
    auto dp = [](double t) { return 2 - 2 * t + 1.5 * t * t; };
    const double ts[4] = {1.0, 0.7, 0.3, 0.0};  // t_n, t_n-1, ...
    // Divided differences f[t_n .. t_n-j].
    double dd[4][4];
    // Column j of the table holds the differences of order j, each built from two neighbours of
    // the column before. Only the first row, which starts at t_n, goes into the history below.
    for (int i = 0; i < 4; ++i) dd[i][0] = p(ts[i]);
    for (int j = 1; j < 4; ++j)
        for (int i = 0; i + j < 4; ++i) dd[i][j] = (dd[i][j - 1] - dd[i + 1][j - 1]) / (ts[i] - ts[i + j]);
    // The first three entries are the distances from t_n back to the earlier points: 1 - 0.7, 1 -
    // 0.3 and 1 - 0.
    double psi[6] = {0.3, 0.7, 1.0, 1.2, 0, 0};
    double phi[4];
    double scale = 1.0;
    for (int j = 0; j < 4; ++j) {
        // PHI holds the divided difference times the product of the PSI before it: a factor of 1
        // for j = 0, 0.3 for j = 1, and 0.3 * 0.7 = 0.21 for j = 2.
        phi[j] = dd[0][j] * scale;
        scale *= psi[j];
    }
    const int n = 1;
    const int kold = 3;
    const double x = 1.0;
    // One point beyond t_n, one between the history points and t_n itself. A cubic is matched
    // everywhere by order 3, so extrapolation is held to the same tolerance.
    for (double xout : {1.15, 0.5, 1.0}) {
        double yout = 0;
        double ypout = 0;
        DDATRP(&x, &xout, &yout, &ypout, &n, &kold, phi, psi);
        EXPECT_NEAR(yout, p(xout), 1e-13) << xout;
        EXPECT_NEAR(ypout, dp(xout), 1e-12) << xout;
    }
    // At order 0 the interpolant is the constant PHI(1), whatever the output point. ypout starts
    // at 5 to show that the zero derivative is really written.
    const int k0 = 0;
    double yout = 0;
    double ypout = 5;
    const double xout = 1.4;
    DDATRP(&x, &xout, &yout, &ypout, &n, &k0, phi, psi);
    EXPECT_EQ(yout, phi[0]);
    EXPECT_EQ(ypout, 0.0);
}

// With this matrix type the solve is left to someone else, so DDASLV has to return without
// touching the right-hand side. The matrix here is zero, and dividing by it could not give 7 back.
TEST(DasslSolve, MatrixManagedOutsideLeavesDeltaAlone) {
    int iwm[22] = {};
    iwm[3] = integrators::kMTypeOutside;
    double delta[1] = {7};
    double wm[1] = {0};
    const int n = 1;
    DDASLV(&n, delta, wm, iwm);
    EXPECT_EQ(delta[0], 7);
}

// ---------------------------------------------------------------------------
// Test problems as residual callbacks

// The residual of the current test; the callbacks are plain functions.
struct Problem {
    // Reports its outcome through ires: 0 for success, and a negative value when the model could
    // not be evaluated. In the tests below -1 leads to another attempt, while -2 ends the
    // calculation.
    std::function<void(double t, const double* y, const double* yp, double* g, int* ires)> residual;
    std::function<void(double t, const double* y, double* pd, double cj)> jacobian;
    int calls = 0;
    std::vector<int> evaluationStates;  // RunFlagsBlock[3] seen by each call
    int* runFlags = nullptr;
};
// Plain function pointers carry no state, so the callbacks find their problem here. Only one
// problem can be active at a time, and the pointer is null outside a test of the fixture.
Problem* g_problem = nullptr;

// The count and the flag are taken before the residual runs, so failing evaluations are included.
// The return value is 0 even then; failure travels through ires alone.
int residualCallback(int*, double* t, double* y, double* yp, double* delta, int* ires, double*,
                     int*) {
    ++g_problem->calls;
    if (g_problem->runFlags != nullptr) g_problem->evaluationStates.push_back(g_problem->runFlags[3]);
    g_problem->residual(*t, y, yp, delta, ires);
    return 0;
}

int jacobianCallback(int*, double* t, double* y, double*, double* pd, int*, double* cj, double*,
                     int*) {
    g_problem->jacobian(*t, y, pd, *cj);
    return 0;
}

class DasslCore : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        // Hands the fixture's own array to the kernel as its run flags, so the tests see what the
        // routines set there, and the callback can read it during an evaluation.
        kernel::setModelViews(nullptr, runFlags_);
        problem_.runFlags = runFlags_;
        g_problem = &problem_;
    }
    void TearDown() override {
        // Cleared because problem_ goes away with the fixture, and a pointer left behind would
        // dangle.
        g_problem = nullptr;
        FreshKernelState::TearDown();
    }
    int runFlags_[13] = {};
    Problem problem_;
};

// f of a four-state system whose column structure allows the column groups
// {1, 4} and {2, 3}: column 1 has rows 1 and 3, 2 rows 1 and 2, 3 rows 3 and
// 4, 4 row 4.
void fourStateF(const double* y, double* f) {
    f[0] = -y[0] + y[1] * y[1];
    f[1] = -3 * y[1];
    f[2] = y[0] - y[2] * y[2];
    f[3] = y[2] * y[3];
}
void fourStateJ(const double* y, double* j /* 4x4 column-major */) {
    for (int i = 0; i < 16; ++i) j[i] = 0;
    // Takes row and column counted from 1, as in the formulas. at(4, 3) is j[3 + 2 * 4] = j[11].
    auto at = [&](int r, int c) -> double& { return j[(r - 1) + (c - 1) * 4]; };
    at(1, 1) = -1;
    at(1, 2) = 2 * y[1];
    at(2, 2) = -3;
    at(3, 1) = 1;
    at(3, 3) = -2 * y[2];
    at(4, 3) = y[3];
    at(4, 4) = y[2];
}
// The DAE form gets the array from its start and skips to the offset itself, while the ODE form
// gets a pointer already moved there. Both thus work with the same groups. The offsets must agree
// with daeStructureLength and daeStructureTotal set in the test.
int g_groups[] = {7, 7, 2, 2, 1, 4, 2, 2, 3};  // DAE block from offset 2
int g_rows[] = {9, 9, 9,                       // DAE rows from offset 3
                1, 0, 1, 4, 2, 2, 3, 3};

struct MatrixCase {
    const char* name;
    int ftype;
    int mtype;
    bool groups;
    int neq;
};

// Each way of forming the iteration matrix is run on a problem whose matrix is known analytically.
// RPDAZ8 leaves factors in wm rather than the matrix, so the check solves with them and multiplies
// the solution by the analytic matrix.
TEST_F(DasslCore, IterationMatrixPathsMatchAnalytic) {
    const MatrixCase cases[] = {
        {"model Jacobian", 0, integrators::kMTypeDenseUser, false, 4},
        {"plain differences, ODE", 0, integrators::kMTypeDenseDiff, false, 4},
        {"plain differences, DAE", 1, integrators::kMTypeDenseDiff, false, 4},
        {"grouped differences, ODE", 0, integrators::kMTypeDenseDiff, true, 4},
        {"grouped differences, DAE", 1, integrators::kMTypeDenseDiff, true, 4},
        {"band differences", 0, integrators::kMTypeBandDiff, false, 5},
        {"band model Jacobian", 0, integrators::kMTypeBandUser, false, 5},
    };
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int neq = c.neq;
        const bool band =
            c.mtype == integrators::kMTypeBandDiff || c.mtype == integrators::kMTypeBandUser;
        // The form, the structure offsets and the tables are set anew for every case and before
        // currentModel(), so nothing from the case before is left in force.
        state().dims.ftype = c.ftype;
        state().dims.definitions.description.dim[11] = 2;  // rows with dG/dy' = -I
        state().dims.daeStructureLength = 2;
        state().dims.daeStructureTotal = 3;
        state().entry.table.jacobianGroups = c.groups ? (c.ftype == 1 ? g_groups : g_groups + 2) : nullptr;
        state().entry.table.jacobianRows = c.groups ? (c.ftype == 1 ? g_rows : g_rows + 3) : nullptr;

        // dG/dy' of the form: -I for ODE rows, the DAE's last two rows have none.
        auto ypWeight = [&](int row) { return c.ftype == 1 && row > 2 ? 0.0 : -1.0; };
        // Band problem: a tridiagonal f.
        auto bandF = [](int n, const double* y, double* f) {
            // A tridiagonal system: the squared left neighbour makes the lower diagonal depend on
            // y, while the main and upper diagonals are constant.
            for (int i = 0; i < n; ++i)
                f[i] = -2 * y[i] + (i > 0 ? y[i - 1] * y[i - 1] : 0) + (i + 1 < n ? 0.5 * y[i + 1] : 0);
        };
        problem_.residual = [&](double, const double* y, const double* yp, double* g, int* ires) {
            *ires = 0;
            std::vector<double> f(static_cast<std::size_t>(neq));
            if (band) bandF(neq, y, f.data()); else fourStateF(y, f.data());
            // G = f(y) - y' in rows with a derivative and G = f(y) in the others. The iteration
            // matrix is dG/dy + CJ * dG/dy'.
            for (int i = 0; i < neq; ++i) g[i] = f[i] + ypWeight(i + 1) * yp[i];
        };
        std::vector<double> y = {0.7, -1.3, 0.4, 2.1, -0.6};
        std::vector<double> yp = {0.2, 0.1, -0.3, 0.5, 0.4};
        y.resize(neq);
        yp.resize(neq);
        double cj = 3.5;
        double h = 0.01;
        // Analytic PD.
        std::vector<double> pd(static_cast<std::size_t>(neq * neq), 0.0);
        if (band) {
            for (int i = 0; i < neq; ++i) {
                pd[i + i * neq] = -2;
                if (i > 0) pd[i + (i - 1) * neq] = 2 * y[i - 1];
                if (i + 1 < neq) pd[i + (i + 1) * neq] = 0.5;
            }
        } else {
            fourStateJ(y.data(), pd.data());
        }
        // Only rows with a derivative get the CJ part. With CJ = 3.5, the last diagonal entry of
        // the four-state problem is 0.4 - 3.5 = -3.1 in the ODE form and stays 0.4 in the DAE
        // form.
        for (int i = 0; i < neq; ++i) pd[i + i * neq] += cj * ypWeight(i + 1);
        problem_.jacobian = [&](double, const double*, double* out, double) {
            if (!band) {
                // Adds to the array instead of assigning, so it relies on receiving zeros. pd
                // already includes the CJ part, which is why the callback's own CJ argument goes
                // unused.
                for (int i = 0; i < neq * neq; ++i) out[i] += pd[i];
                return;
            }
            // Band storage: 2 ML + MU + 1 = 4 rows, the diagonal in row ML + MU + 1.
            for (int j = 0; j < neq; ++j)
                for (int i = std::max(0, j - 1); i <= std::min(neq - 1, j + 1); ++i)
                    out[(i - j + 2) + j * 4] += pd[i + j * neq];
        };

        // The first 20 entries are settings and counters; the NEQ entries behind them take the
        // pivots of the factorization.
        std::vector<int> iwm(static_cast<std::size_t>(20 + neq), 0);
        iwm[0] = 1;  // ML
        iwm[1] = 1;  // MU
        iwm[3] = c.mtype;
        const std::int64_t lenpd = band ? 4LL * neq : std::int64_t{neq} * neq;
        // Behind the matrix lies room for saving Y and YPRIME entries while band columns are
        // shifted together. For five equations and a bandwidth of 3 that is 2 * (5 / 3 + 1) = 4
        // entries after the 4 * 5 = 20 of the matrix.
        std::vector<double> wm(static_cast<std::size_t>(lenpd + 2 * (neq / 3 + 1)), 0.0);
        std::vector<double> delta(static_cast<std::size_t>(neq));
        std::vector<double> e(static_cast<std::size_t>(neq));
        std::vector<double> wt(static_cast<std::size_t>(neq), 1e-3);
        int ires = 0;
        // Differences are taken against the residual at the unshifted point, so delta has to hold
        // it before the matrix is formed.
        problem_.residual(0, y.data(), yp.data(), delta.data(), &ires);
        const std::vector<double> y0 = y;
        const std::vector<double> yp0 = yp;
        double x = 0;
        int ier = -5;
        double uround = 1e-14;
        // The first place behind the matrix, counted from 1: 17 for the dense cases and 21 for the
        // band.
        const std::int64_t ntemp = lenpd + 1;
        // Drops what the previous case recorded, since the number of entries is compared with the
        // number of groups below.
        problem_.evaluationStates.clear();
        const integrators::DasslMatrixModel model = currentModel();
        ASSERT_EQ(RPDAZ8(&neq, &x, y.data(), yp.data(), delta.data(), &cj, &h, &ier, wt.data(),
                         e.data(), wm.data(), iwm.data(), nullptr, residualCallback, &ires, &uround,
                         jacobianCallback, nullptr, nullptr, &ntemp, &model),
                  0);
        EXPECT_EQ(ier, 0);
        EXPECT_EQ(ires, 0);
        // The difference paths shift y in place, and yp too where the form needs it. Both must
        // come back bit for bit, because adding and subtracting an increment would leave rounding
        // errors in the solution.
        EXPECT_EQ(y, y0);
        EXPECT_EQ(yp, yp0);
        EXPECT_EQ(runFlags_[3], 0);
        // Every evaluation made for the matrix sees flag 3 as 1, and the flag is back at 0 once
        // the routine has returned.
        for (int s : problem_.evaluationStates) EXPECT_EQ(s, 1);
        if (c.groups) {
            EXPECT_EQ(problem_.evaluationStates.size(), 2u);  // one call per group
        }
        // Solve with the factors and check the analytic matrix times the solution.
        const std::vector<double> b = {1.0, -2.0, 0.5, 3.0, -1.0};
        std::vector<double> xs(b.begin(), b.begin() + neq);
        // DDASLV overwrites its right-hand side with the solution, so it works on a copy and b
        // stays available for the comparison.
        DDASLV(&neq, xs.data(), wm.data(), iwm.data());
        for (int i = 0; i < neq; ++i) {
            double r = 0;
            for (int j = 0; j < neq; ++j) r += pd[i + j * neq] * xs[j];
            // The tolerance leaves room for the error of the difference quotients; for a
            // right-hand side of -2 it is 3e-6.
            EXPECT_NEAR(r, b[i], 1e-6 * (1 + std::fabs(b[i]))) << "row " << i + 1;
        }
    }
}

// A column whose evaluation fails while its weight dominates is retried with
// the unwidened increment, positive; a column that always fails gives up after
// four attempts.
TEST_F(DasslCore, PlainDifferencesRetryFailedEvaluations) {
    state().dims.ftype = 0;
    const int neq = 1;
    std::vector<double> increments;
    int failuresLeft = 0;
    problem_.residual = [&](double, const double* y, const double*, double* g, int* ires) {
        // Records the increment actually applied, seen as the distance from the start value 0.5. A
        // failing attempt is recorded as well.
        increments.push_back(y[0] - 0.5);
        if (failuresLeft > 0) {
            --failuresLeft;
            *ires = -1;
            return;
        }
        *ires = 0;
        g[0] = -y[0];
    };
    struct Case {
        const char* name;
        int failures;
        int expectedIres;
        int messages;
    };
    // 99 failures are more than the routine ever asks for, so its own limit ends the second case.
    // The first case succeeds at the second attempt and logs one message.
    for (const Case c : {Case{"one failure", 1, 0, 1}, Case{"always failing", 99, -1, 4}}) {
        SCOPED_TRACE(c.name);
        testsupport::CapturedLog log;
        increments.clear();
        failuresLeft = c.failures;
        double y = 0.5;
        double yp = -0.001;  // H*YPRIME negative, smaller than the weight
        double delta = -0.5;
        double e = 0;
        double wt = 10;
        double wm = 0;
        int iwm[21] = {};
        iwm[3] = integrators::kMTypeDenseDiff;
        double x = 0, cj = 2, h = 1, uround = 1e-14;
        int ier = 0, ires = 0;
        const std::int64_t ntemp = 2;
        const integrators::DasslMatrixModel model = currentModel();
        ASSERT_EQ(RPDAZ8(&neq, &x, &y, &yp, &delta, &cj, &h, &ier, &wt, &e, &wm, iwm, nullptr,
                         residualCallback, &ires, &uround, nullptr, nullptr, nullptr, &ntemp, &model),
                  0);
        // Any negative IRES counts as a failure here; only the sign matters to the comparison.
        EXPECT_EQ(ires < 0 ? -1 : 0, c.expectedIres);
        EXPECT_EQ(runFlags_[3], 0);
        int lines = 0;
        for (const auto& entry : log.entries)
            if (entry.second == "Failed to evaluate model for ODE-Jacobian\n") ++lines;
        EXPECT_EQ(lines, c.messages);
        // The square root of uround = 1e-14. The always failing case tries -1e-6, 5e-8, -1e-8 and
        // 2e-9: after the second attempt, each increment is the one before divided by -5.
        const double squr = 1e-7;
        ASSERT_GE(increments.size(), 2u);
        EXPECT_NEAR(increments[0], -squr * 10, 1e-15);  // widened by the weight, sign of H*YPRIME
        EXPECT_NEAR(increments[1], squr * 0.5, 1e-15);  // max(|Y|, |H YPRIME|), positive
        if (c.failures > 1) {
            ASSERT_EQ(increments.size(), 4u);
            EXPECT_NEAR(increments[2], increments[1] / -5, 1e-15);
            EXPECT_NEAR(increments[3], increments[2] / -5, 1e-15);
        } else {
            // The residual ignores y', yet the entry is -1 - 2 = -3: in the ODE form the routine
            // puts in the -CJ part itself. With a single equation the factorization leaves the
            // entry as it is.
            EXPECT_NEAR(wm, -1 - cj, 1e-6);
        }
    }
}

TEST_F(DasslCore, ZeroProductGivesPositiveIncrement) {
    state().dims.ftype = 0;
    const int neq = 1;
    double seen = 0;
    problem_.residual = [&](double, const double* y, const double*, double* g, int* ires) {
        // H * YPRIME is -0.0 here. A sign taken from its sign bit would turn the increment
        // negative, so the shift seen by the model is checked to be above zero.
        seen = y[0] - 2.0;
        *ires = 0;
        g[0] = 0;
    };
    double y = 2, yp = -0.0, delta = 0, e = 0, wt = 1, wm = 0;
    int iwm[21] = {};
    iwm[3] = integrators::kMTypeDenseDiff;
    double x = 0, cj = 1, h = 1, uround = 1e-14;
    int ier = 0, ires = 0;
    const std::int64_t ntemp = 2;
    const integrators::DasslMatrixModel model = currentModel();
    ASSERT_EQ(RPDAZ8(&neq, &x, &y, &yp, &delta, &cj, &h, &ier, &wt, &e, &wm, iwm, nullptr,
                     residualCallback, &ires, &uround, nullptr, nullptr, nullptr, &ntemp, &model),
              0);
    EXPECT_GT(seen, 0.0);
}

TEST_F(DasslCore, MatrixOutsideReturnsAtOnce) {
    const int neq = 1;
    double y = 1, yp = 0, delta = 0, e = 0, wt = 1, wm = 0;
    int iwm[21] = {};
    iwm[3] = integrators::kMTypeOutside;
    double x = 0, cj = 1, h = 1, uround = 1e-14;
    // Starts at 7 so that the 0 expected below must have been written, even though no matrix is
    // formed.
    int ier = 7, ires = 0;
    const std::int64_t ntemp = 2;
    runFlags_[3] = 0;
    const integrators::DasslMatrixModel model = currentModel();
    ASSERT_EQ(RPDAZ8(&neq, &x, &y, &yp, &delta, &cj, &h, &ier, &wt, &e, &wm, iwm, nullptr,
                     residualCallback, &ires, &uround, nullptr, nullptr, nullptr, &ntemp, &model),
              0);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(runFlags_[3], 0);
    // No residual is set in this test, so the matrix type has to be looked at before any
    // evaluation; a call would invoke an empty function.
    EXPECT_EQ(problem_.calls, 0);
}

// ---------------------------------------------------------------------------
// Initial derivative

struct InitialRun {
    // The return value of RPDAZ3, kept apart from idid: the failing starts below return 0 here and
    // report -12 there.
    int result = 0;
    int idid = 0;
    double x = 0;
    double h = 0;
    double y = 0;
    double yp = 0;
    int residuals = 0;
};

// Runs RPDAZ3 once for a single equation with a difference matrix, which is why the Jacobian
// callback is null. The equation form and problem_.residual must be set beforehand. The results
// are copied out, so a test can compare X, H, Y and YPRIME with what it passed in.
InitialRun runInitial(double y0, double yp0, double h0) {
    InitialRun r;
    const int neq = 1;
    double x = 0, y = y0, yp = yp0, h = h0, wt = 1e-6, hmin = 1e-12, uround = 1e-14;
    // phi has two columns, in which the routine keeps the starting Y and YPRIME. It takes them
    // back from there when an attempt fails.
    double phi[2] = {}, delta = 0, e = 0, wm = 0;
    int iwm[21] = {};
    iwm[3] = integrators::kMTypeDenseDiff;
    const int nonneg = 0;
    const std::int64_t ntemp = 2;
    const integrators::DasslMatrixModel model = currentModel();
    r.result = RPDAZ3(&x, &y, &yp, &neq, nullptr, residualCallback, nullptr, &h, &wt, &r.idid,
                      nullptr, nullptr, phi, &delta, &e, &wm, iwm, &hmin, &uround, &nonneg, &ntemp, &model);
    r.x = x;
    r.h = h;
    r.y = y;
    r.yp = yp;
    // iwm[11] counts the residual evaluations, those for the difference matrix included.
    r.residuals = iwm[11];
    return r;
}

TEST_F(DasslCore, InitialDerivativeOfConsistentStartConvergesAtOnce) {
    state().dims.ftype = 1;
    problem_.residual = [](double, const double*, const double* yp, double* g, int* ires) {
        *ires = 0;
        g[0] = yp[0];  // y' = 0
    };
    // Set to 1 beforehand, so the 0 expected at the end shows that the initial calculation clears
    // what an earlier run had learned.
    integrators::slowConvergence(kernel::groupOf<kernel::MethodStates>(state())).slowConvergence =
        1;
    const InitialRun r = runInitial(1.0, 0.0, 0.01);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.idid, 1);
    // The residual and the one column of the difference matrix.
    EXPECT_EQ(r.residuals, 2);
    // Success moves X by one step of H, from 0 to 0.01.
    EXPECT_DOUBLE_EQ(r.x, 0.01);
    EXPECT_EQ(integrators::slowConvergence(kernel::groupOf<kernel::MethodStates>(state()))
                  .slowConvergence,
              0);
}

TEST_F(DasslCore, InitialDerivativeFailures) {
    // The DAE form matters for the singular case: in the ODE form the -CJ part would keep the
    // matrix regular even though the residual is constant.
    state().dims.ftype = 1;
    struct Case {
        const char* name;
        std::function<void(double, const double*, const double*, double*, int*)> residual;
        double finalH;
        int residuals;
    };
    const Case cases[] = {
        // IRES -2: give up at once, without a smaller step.
        {"model gives up", [](double, const double*, const double*, double*, int* ires) { *ires = -2; },
         0.01, 1},
        // A residual that depends on nothing: a zero iteration matrix, three times.
        {"singular matrix", [](double, const double*, const double*, double* g, int* ires) {
             *ires = 0;
             // A constant residual gives a zero difference for every increment. Each singular
             // matrix cuts H to a quarter, and three of them leave 0.01 / 64.
             g[0] = 1;
         },
         0.01 / 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        problem_.residual = c.residual;
        const InitialRun r = runInitial(2.0, 3.0, 0.01);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.idid, -12);
        // After a failure X, Y and YPRIME are the values passed in, so the caller finds its start
        // untouched; only H may have shrunk.
        EXPECT_EQ(r.x, 0.0);
        EXPECT_EQ(r.y, 2.0);
        EXPECT_EQ(r.yp, 3.0);
        EXPECT_DOUBLE_EQ(r.h, c.finalH);
        // A count of 0 in the table means that the number of evaluations is not checked for that
        // case.
        if (c.residuals > 0) {
            EXPECT_EQ(r.residuals, c.residuals);
        }
    }
}

// ---------------------------------------------------------------------------
// BDF step

// A model that gives up (IRES -2) ends the step with -11 at once: no smaller
// step, X back at the start and Y, YPRIME interpolated there.
TEST_F(DasslCore, StepEndsWhenTheModelGivesUp) {
    state().dims.ftype = 0;
    problem_.residual = [](double, const double*, const double*, double*, int* ires) { *ires = -2; };
    const int neq = 1;
    // y and yp differ on purpose from what PHI describes, 3 and 0.2 / 0.1 = 2, so the values found
    // after the call can only come from the interpolation.
    double x = 2.0, y = 5.0, yp = 1.0, h = 0.1, hused = -1, wt = 1e-3;
    int jstart = 0, idid = 0;
    double phi[6] = {3.0, 0.2, 0, 0, 0, 0};  // Y and H*YPRIME at X
    double delta = 0, e = 0, wm = 0;
    int iwm[21] = {};
    iwm[2] = 5;  // MAXORD
    iwm[3] = integrators::kMTypeDenseDiff;
    // Six entries each, MAXORD + 1. They may start undefined because JSTART = 0 marks a first
    // step, for which the routine fills them itself.
    double alpha[6], beta[6], gamma[6], psi[6], sigma[6];
    double cj = 0, cjold = 0, hold = 0, s = 0, hmin = 1e-12, uround = 1e-14;
    int iphase = 0, jcalc = 0, k = 0, kold = 0, ns = 0;
    const int nonneg = 0;
    const std::int64_t ntemp = 2;
    const integrators::DasslMatrixModel model = currentModel();
    ASSERT_EQ(
        integrators::RPDAZ5(&x, &y, &yp, &neq, nullptr, residualCallback, nullptr, &h, &hused, &wt,
                            &jstart, &idid, nullptr, nullptr, phi, &delta, &e, &wm, iwm, alpha,
                            beta, gamma, psi, sigma, &cj, &cjold, &hold, &s, &hmin, &uround,
                            &iphase, &jcalc, &k, &kold, &ns, &nonneg, &ntemp, &model),
        0);
    EXPECT_EQ(idid, -11);
    // JSTART is 1 although the step failed, so a further call would not be treated as a first
    // step.
    EXPECT_EQ(jstart, 1);
    // An unchanged H shows that the step was not tried again with a smaller one.
    EXPECT_EQ(h, 0.1);
    EXPECT_EQ(x, 2.0);
    EXPECT_DOUBLE_EQ(y, 3.0);
    EXPECT_DOUBLE_EQ(yp, 2.0);  // PHI(2) / PSI(1)
    EXPECT_EQ(iwm[14], 1);      // one corrector failure
    EXPECT_EQ(iwm[10], 0);      // no step
}

// A corrector that stalls after a tiny first correction: with the slow
// convergence known, a convergence at the first iteration is not taken, and
// a second-iteration rate of 1.05 is accepted; without it the first
// iteration converges.
TEST_F(DasslCore, SlowConvergenceAtOrderOne) {
    state().dims.ftype = 0;
    problem_.residual = [](double, const double* y, const double* yp, double* g, int* ires) {
        *ires = 0;
        g[0] = -y[0] - yp[0];
    };
    // The true matrix is -1 - CJ = -101; this one gives the rate |1 - 101/49.27| = 1.05.
    const double used = -101.0 / 2.05;
    // The callback provides the whole matrix, CJ part included, so this value alone decides the
    // convergence rate. H = 0.01 at order one gives CJ = 100 and the true matrix -101; each
    // iteration then multiplies the error by 1 - 2.05 = -1.05.
    problem_.jacobian = [&](double, const double*, double* pd, double) { pd[0] += used; };
    struct Case {
        const char* name;
        int slow;
        int residuals;
        int slowRateCount;
    };
    for (const Case c : {Case{"slow convergence known", 1, 3, 2}, Case{"not known", 0, 1, 1}}) {
        SCOPED_TRACE(c.name);
        auto& slow = integrators::slowConvergence(kernel::groupOf<kernel::MethodStates>(state()));
        // Both counts are set anew for each case, because the record lives in the kernel state and
        // the first case changes it.
        slow.slowRateCount = 1;
        slow.orderOneTestCount = 4;
        slow.slowConvergence = c.slow;
        const int neq = 1;
        // The predicted y is 1 - 0.01 = 0.99 with y' = -1, so the first residual is 0.01 and the
        // correction about 2e-4. Divided by the weight of 10 it has a norm of about 2e-5, small
        // enough to pass as converged at once.
        double x = 0, y = 1, yp = -1, h = 0.01, hused = 0, wt = 10;
        int jstart = 0, idid = 0;
        double phi[6] = {1.0, -0.01, 0, 0, 0, 0};
        double delta = 0, e = 0, wm = 0;
        int iwm[21] = {};
        iwm[2] = 5;
        iwm[3] = integrators::kMTypeDenseUser;
        double alpha[6], beta[6], gamma[6], psi[6], sigma[6];
        double cj = 0, cjold = 0, hold = 0, s = 0, hmin = 1e-12, uround = 1e-14;
        int iphase = 0, jcalc = 0, k = 0, kold = 0, ns = 0;
        const int nonneg = 0;
        const std::int64_t ntemp = 2;
        const integrators::DasslMatrixModel model = currentModel();
        ASSERT_EQ(
            integrators::RPDAZ5(&x, &y, &yp, &neq, nullptr, residualCallback, jacobianCallback, &h,
                                &hused, &wt, &jstart, &idid, nullptr, nullptr, phi, &delta, &e, &wm,
                                iwm, alpha, beta, gamma, psi, sigma, &cj, &cjold, &hold, &s, &hmin,
                                &uround, &iphase, &jcalc, &k, &kold, &ns, &nonneg, &ntemp, &model),
            0);
        EXPECT_EQ(idid, 1);
        // One evaluation means that the first iteration was taken as converged. With slow
        // convergence known the same small correction is not enough, and the corrector goes on to
        // three.
        EXPECT_EQ(iwm[11], c.residuals);
        EXPECT_EQ(slow.slowRateCount, c.slowRateCount);  // counted at the second iteration
        // Goes from 4 to 5 in both cases: an order-one error test is counted however many
        // iterations the corrector took.
        EXPECT_EQ(slow.orderOneTestCount, 5);
        // Recomputed after the error test: 4 x slow runs >= order-one tests.
        EXPECT_EQ(slow.slowConvergence, 4 * slow.slowRateCount >= 5 ? 1 : 0);
    }
}

}  // namespace
