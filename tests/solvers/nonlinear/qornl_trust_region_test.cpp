/*
 * Checks the QR, rank-one update, dogleg and finite-difference kernels on systems of two to four
 * unknowns whose answers are known or can be rebuilt by plain matrix products. Matrices are flat
 * column-major arrays, while R factors are packed by rows, so the helpers convert between the two
 * before anything is compared. Permutations are 1-based, as the kernels use them. The Jacobian
 * tests go through a small driver that answers the kernel's requests for function values and
 * records each point asked for, so step sizes and column grouping can be checked as well as the
 * derivatives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "solvers/nonlinear/qornl_impl.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace solvers::detail;
using Matrix = std::vector<double>;  // column-major, square

class TrustRegion : public testsupport::FreshKernelState {};

Matrix multiply(const Matrix& a, const Matrix& b, int n) {
    Matrix c(n * n, 0.0);
    // The innermost loop only adds into c, so c has to start at zero.
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i) c[i + j * n] += a[i + k * n] * b[k + j * n];
    return c;
}

// Row-packed upper triangle to a full matrix.
Matrix unpack(const std::vector<double>& r, int n) {
    Matrix m(n * n, 0.0);
    // For n = 3 the packed order is (1,1), (1,2), (1,3), (2,2), (2,3), (3,3), so one running index
    // suffices. Entries below the diagonal keep the zero they were created with.
    int l = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) m[i + j * n] = r[l++];
    return m;
}

Matrix randomMatrix(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(n * n);
    for (double& v : a) v = u(gen);
    return a;
}

// Factors a (pivoting into P when given): Q, R packed, and a P.
struct Factors {
    Matrix q;
    std::vector<double> r;
    std::vector<int> p;
};

// The matrix is taken by value because qrfac and then qform overwrite it in place.
Factors factor(Matrix a, int n, bool pivot) {
    Factors f;
    f.p.assign(n, 0);
    std::vector<double> rdiag(n), acnorm(n), wa(n);
    int one = 1;
    qrfac(&n, &n, a.data(), &n, pivot ? 1 : 0, pivot ? f.p.data() : &one, &n, rdiag.data(),
          acnorm.data(), wa.data(), nullptr, nullptr, 0);
    f.r.assign(n * (n + 1) / 2, 0.0);
    int l = 0;
    // R has to be copied out before qform runs, since qform replaces the same array with Q. After
    // qrfac the diagonal of R is in rdiag, and only the strict upper part is read from a.
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) f.r[l++] = i == j ? rdiag[i] : a[i + j * n];
    qform(&n, &n, a.data(), &n, wa.data());
    f.q = a;
    // Without pivoting the identity permutation is filled in, so callers can index with p[j] - 1
    // in both modes.
    if (!pivot)
        for (int j = 0; j < n; ++j) f.p[j] = j + 1;
    return f;
}

// A size mismatch ends only this helper, not the calling test. The index printed on failure is the
// column-major position i + j * n.
void expectNear(const Matrix& a, const Matrix& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

TEST_F(TrustRegion, QrFactorsReproduceTheMatrix) {
    const int n = 4;
    for (const bool pivot : {false, true}) {
        SCOPED_TRACE(pivot);
        const Matrix a = randomMatrix(n, 7);
        const Factors f = factor(a, n, pivot);
        // Q R = A P, Q orthogonal.
        Matrix ap(n * n);
        // Column j of A P is column p[j] of A, with p counted from 1.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) ap[i + j * n] = a[i + (f.p[j] - 1) * n];
        expectNear(multiply(f.q, unpack(f.r, n), n), ap, 1e-14);
        Matrix qt(n * n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) qt[i + j * n] = f.q[j + i * n];
        Matrix identity(n * n, 0.0);
        for (int i = 0; i < n; ++i) identity[i + i * n] = 1.0;
        expectNear(multiply(qt, f.q, n), identity, 1e-14);
        if (pivot) {
            // Diagonal magnitudes do not grow along the factor.
            const Matrix r = unpack(f.r, n);
            // The small slack keeps rounding between nearly equal pivots from failing the test.
            for (int i = 1; i < n; ++i)
                EXPECT_LE(std::fabs(r[i + i * n]), std::fabs(r[(i - 1) + (i - 1) * n]) + 1e-15);
        }
    }
}

// r1updt and r1mpyq turn Q R into the factors of Q (R + v u^T), u read
// through the permutation.
TEST_F(TrustRegion, RankOneUpdateOfTheFactors) {
    const int n = 4;
    for (const bool pivot : {false, true}) {
        SCOPED_TRACE(pivot);
        Factors f = factor(randomMatrix(n, 11), n, pivot);
        const std::vector<double> u = {0.3, -1.2, 0.7, 2.0};
        std::vector<double> v = {1.5, 0.25, -0.5, 0.8};
        Matrix changed = unpack(f.r, n);
        // Column j of R belongs to variable p[j], so the matching element of u is u[p[j] - 1],
        // while v is indexed by row.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) changed[i + j * n] += v[i] * u[f.p[j] - 1];
        // The expected product must be formed here, because the two calls below overwrite R and Q
        // in place.
        const Matrix expected = multiply(f.q, changed, n);

        std::vector<double> w(n);
        // Starting at -1 shows that r1updt really stored the 0 checked below.
        int sing = -1;
        int ls = static_cast<int>(f.r.size());
        // r1updt leaves the rotations it used in v and w, and r1mpyq then applies them to Q. The
        // calls must stay in this order with v and w untouched between them.
        r1updt(&n, &n, f.r.data(), &ls, u.data(), v.data(), w.data(), &sing,
               pivot ? f.p.data() : nullptr);
        r1mpyq(&n, &n, f.q.data(), &n, v.data(), w.data());
        EXPECT_EQ(sing, 0);
        expectNear(multiply(f.q, unpack(f.r, n), n), expected, 1e-13);
    }
}

struct DoglegCase {
    const char* name;
    std::vector<double> r;  // row-packed
    std::vector<double> qtb;
    std::vector<double> diag;
    double delta;
    std::vector<int> p;  // empty: none
    int force;
    std::vector<double> x;
};

TEST_F(TrustRegion, DoglegCases) {
    // With R the identity and qtb = (3, 4), the Gauss-Newton step is (3, 4) with length 5. It fits
    // delta 5, is scaled by 1/5 to (0.6, 0.8) for delta 1, and stays whole when forced. In the
    // variable order case, 8 / 4 = 2 goes to variable 1 and 2 / 2 = 1 to variable 2. In the zero
    // pivot case qtb(2) is 0, so x(2) is 0 whatever nonzero value replaces the pivot.
    const DoglegCase cases[] = {
        // 1e300 trips the guard: it becomes 1e250 and x(1) comes from 1e-50 * qtb(1).
        {"overflow guard", {1, 0, 1e-300}, {1, 1}, {1, 1}, 1e300, {}, 0, {1e-50, 1e250}},
        {"forced Gauss-Newton", {1, 0, 1}, {3, 4}, {1, 1}, 1.0, {}, 1, {3, 4}},
        // Inside the region the Gauss-Newton point; outside, along it to the bound.
        {"Gauss-Newton inside", {1, 0, 1}, {3, 4}, {1, 1}, 5.0, {}, 0, {3, 4}},
        {"cut to the radius", {1, 0, 1}, {3, 4}, {1, 1}, 1.0, {}, 0, {0.6, 0.8}},
        // Positions (1, 2) belong to variables (2, 1).
        {"variable order", {2, 0, 4}, {2, 8}, {1, 1}, 1e10, {2, 1}, 0, {2, 1}},
        // A zero pivot is replaced by 2^-52 times the column's largest element.
        {"zero pivot", {2, 0, 0}, {2, 0}, {1, 1}, 1e10, {}, 0, {1, 0}},
    };
    for (const DoglegCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.qtb.size());
        const int lr = static_cast<int>(c.r.size());
        std::vector<double> x(n), wa1(n), wa2(n);
        dogleg(&n, c.r.data(), &lr, c.diag.data(), c.qtb.data(), &c.delta, x.data(), wa1.data(),
               wa2.data(), c.p.empty() ? nullptr : c.p.data(), c.force);
        for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(x[i], c.x[i]) << i;
    }
}

TEST_F(TrustRegion, SmallPivotTexts) {
    const char* names[] = {"a", "b"};
    const double x[] = {5, 7};
    // Each call captures its own log, so the entries returned come from that one factorization.
    auto run = [&](Matrix a, int pivot, int flags) {
        testsupport::CapturedLog log;
        const int n = 2;
        std::vector<int> p(2);
        std::vector<double> rdiag(2), acnorm(2), wa(2);
        qrfac(&n, &n, a.data(), &n, pivot, p.data(), &n, rdiag.data(), acnorm.data(), wa.data(),
              names, x, flags);
        return log.entries;
    };
    // Both columns have norm sqrt(5), so neither is small by itself, but eliminating the first
    // leaves practically nothing of the second.
    const Matrix equalColumns = {1, 2, 1, 2};
    const auto lines = run(equalColumns, 1, 0x100);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second,
              "The non-linear system is difficult to solve, this could either be\n"
              "due to a dependency between equations, or due to bad start-values.\n");
    EXPECT_EQ(lines[1].second,
              "Note: None of the columns are small on their own - the problem only occurred after "
              "eliminating other dependencies between variables.\n");
    // Only the start of the text is compared, because the pivot value that follows depends on
    // rounding.
    EXPECT_EQ(lines[2].second.rfind("Variable 2(b)=7 has small pivot ", 0), 0u) << lines[2].second;
    EXPECT_NE(lines[2].second.find(" and is hard to solve.\n"), std::string::npos);
    // A column small from the start: no note line.
    const auto small = run(Matrix{1, 2, 0, 1e-12}, 1, 0x100);
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small[1].second.rfind("Variable 2(b)=7 has small pivot ", 0), 0u);
    // The texts need both pivoting and the 0x100 flag; dropping either one leaves the log empty.
    EXPECT_TRUE(run(equalColumns, 1, 0).empty());
    EXPECT_TRUE(run(equalColumns, 0, 0x100).empty());
}

// Drives fdjacRev for f; returns the points at which f was asked for.
struct Difference {
    using Function = std::function<bool(const double*, double*)>;
    Difference(int n_, std::vector<double> x_, Function f_, std::vector<double> nominal_, int ml_,
               int mu_)
            : n(n_), x(std::move(x_)), f(std::move(f_)), nominal(std::move(nominal_)), ml(ml_),
              mu(mu_) {}
    int n;
    std::vector<double> x;
    std::function<bool(const double*, double*)> f;  // false: evaluation failed
    std::vector<double> nominal;
    // Number of diagonals kept below (ml) and above (mu) the main one; 1 and 1 cover a full 2 by 2
    // matrix.
    int ml;
    int mu;
    int central = 0;
    int checkTexts = 0;
    int compare = 0;
    // Left empty, it is zero-filled by run; a preset matrix is kept, which the comparison test
    // relies on.
    Matrix jac;

    std::vector<std::vector<double>> run(int& status) {
        // These arrays carry the kernel's state from one call to the next, so they have to outlive
        // the loop.
        std::vector<double> fvec(n), fsave(n), xsave(n), saved(3);
        std::vector<int> savedInts(2);
        f(x.data(), fvec.data());
        std::vector<std::vector<double>> points;
        if (jac.empty()) jac.assign(n * n, 0.0);
        status = kJacStart;
        const char* names[] = {"a", "b", "c"};
        const std::vector<double> base = fvec;
        while (true) {
            // The kernel returns kJacEvaluated when it wants f at the current x. The loop
            // evaluates there and passes success or failure back through the same status variable;
            // any other status ends the exchange.
            fdjacRev(&status, &n, x.data(), fvec.data(), jac.data(), &n, &ml, &mu,
                     nominal.empty() ? nullptr : nominal.data(), fsave.data(), xsave.data(),
                     saved.data(), savedInts.data(), central, checkTexts, names, compare);
            if (status != kJacEvaluated) break;
            points.push_back(x);
            status = f(x.data(), fvec.data()) ? kJacEvaluated : kJacFailed;
        }
        // fvec served as scratch for the shifted points, so the kernel must have put the base
        // values back, even after giving up.
        EXPECT_EQ(fvec, base);
        return points;
    }
};

TEST_F(TrustRegion, DifferenceSteps) {
    const double w = 1.4901161193847656e-08;
    auto linear = [](const double* x, double* f) {
        f[0] = 2 * x[0] + x[1];
        f[1] = x[0] - 3 * x[1];
        return true;
    };
    // x(1) = 0 without nominal values: h = w; nominal 5 at x = 2: h = 5 w.
    Difference plain{2, {0.0, 2.0}, linear, {}, 1, 1};
    int status = 0;
    auto points = plain.run(status);
    EXPECT_EQ(status, kJacDone);
    ASSERT_EQ(points.size(), 2u);
    // w is 2^-26, so these sums are exact in double precision and can be compared for equality.
    EXPECT_EQ(points[0][0], w);
    EXPECT_EQ(points[1][1], 2.0 + 2.0 * w);
    Difference withNominal{2, {0.0, 2.0}, linear, {1.0, 5.0}, 1, 1};
    points = withNominal.run(status);
    EXPECT_EQ(points[1][1], 2.0 + 5.0 * w);
    EXPECT_EQ(withNominal.x, (std::vector<double>{0.0, 2.0}));
    // Column-major: the first two numbers are the derivatives with respect to x(1).
    const Matrix exact = {2, 1, 1, -3};
    expectNear(withNominal.jac, exact, 1e-6);
}

TEST_F(TrustRegion, BandedGroups) {
    auto tri = [](const double* x, double* f) {
        f[0] = 2 * x[0];
        f[1] = x[0] + 3 * x[1];
        f[2] = x[1] + 4 * x[2];
        return true;
    };
    // With one subdiagonal and no superdiagonal, column 1 touches rows 1 and 2 and column 3 only
    // row 3. They share no row, so one evaluation serves both.
    Difference d{3, {1.0, 1.0, 1.0}, tri, {}, 1, 0};
    int status = 0;
    const auto points = d.run(status);
    ASSERT_EQ(points.size(), 2u);  // columns 1 and 3 together, then column 2
    EXPECT_NE(points[0][0], 1.0);
    EXPECT_EQ(points[0][1], 1.0);
    EXPECT_NE(points[0][2], 1.0);
    EXPECT_EQ(points[1][0], 1.0);
    EXPECT_NE(points[1][1], 1.0);
    expectNear(d.jac, Matrix{2, 1, 0, 0, 3, 1, 0, 0, 4}, 1e-6);
}

TEST_F(TrustRegion, FailedDifferencePoints) {
    // Forward fails for x(1) > 0: the column is done backward.
    int evaluations = 0;
    Difference d{2,
                 {1.0, 1.0},
                 [&evaluations](const double* x, double* f) {
                     ++evaluations;
                     f[0] = x[0] * x[0];
                     f[1] = x[1];
                     return !(x[0] > 1.0);
                 },
                 {},
                 1,
                 1};
    int status = 0;
    const auto points = d.run(status);
    EXPECT_EQ(status, kJacDone);
    // The failed forward point for x(1), the backward one, then the point for x(2), where x(1) is
    // back at 1 and f succeeds.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_LT(points[1][0], 1.0);
    EXPECT_NEAR(d.jac[0], 2.0, 1e-6);
    // Both directions fail: it gives up with x and fvec at the base.
    Difference none{2,
                    {1.0, 1.0},
                    [](const double* x, double* f) {
                        f[0] = x[0];
                        f[1] = x[1];
                        return x[0] == 1.0;
                    },
                    {},
                    1,
                    1};
    // f succeeds only at exactly x(1) = 1, so a step either way fails.
    none.run(status);
    EXPECT_EQ(status, kJacFailed);
    EXPECT_EQ(none.x, (std::vector<double>{1.0, 1.0}));
}

TEST_F(TrustRegion, CentralDifferencesAndComparisonTexts) {
    auto quad = [](const double* x, double* f) {
        f[0] = x[0] * x[0] * x[0];
        f[1] = x[1];
        return true;
    };
    Difference central{2, {1.0, 1.0}, quad, {}, 1, 1};
    central.central = 1;
    int status = 0;
    // Two points for each of the two columns.
    EXPECT_EQ(central.run(status).size(), 4u);
    EXPECT_NEAR(central.jac[0], 3.0, 1e-9);  // a forward difference is 4e-8 off

    testsupport::CapturedLog log;
    Difference checked{2, {1.0, 1.0}, quad, {}, 1, 1};
    checked.checkTexts = 1;
    checked.compare = 1;
    // Column 1 holds the true derivative 3 of the cube at 1 and draws no text; element (2,2)
    // should be 1, so 5 is the single mismatch reported.
    checked.jac = {3.0, 0.0, 0.0, 5.0};  // column 2 is wrong
    checked.run(status);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(
        log.entries[0].second.rfind("Jacobian element(2 b,2)= is 5 [analytic] or 1 [sum=5]", 0), 0u)
        << log.entries[0].second;
}

}  // namespace
