/*
 * Checks the least-squares routines of the optimizer, from the quadratic subproblem down to single
 * rotations, against hand-worked numbers, algebraic identities and SciPy. Small wrappers size the
 * work arrays, pass the arguments by address and collect the outputs in a result struct. For the
 * SciPy comparisons a test writes its data as text, a short Python script solves the same problem,
 * and the printed numbers come back as a vector. Failures are read from three shared places: the
 * message buffer, the error number and the trace tag in the kernel state. Matrices reach the
 * routines in column-major order.
 */
#include "solvers/optimizer/least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/state/kernel_state.h"
#include "matfiles/amat.h"
#include "solvers/optimizer/optimizer_state.h"
#include "tests/solvers/python_numbers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::numbersText;
using testsupport::numpyNumbers;

class LeastSquares : public testsupport::FreshKernelState {
protected:
    int lastError() { return solvers::optimizerGroup(state()).lastError; }
    std::string tag() { return state().numbered.traceTag; }
    // The report of a failure: buffer text, number and the routine traced.
    void expectFailure(int number, const std::string& text, const std::string& routine) {
        // The whole buffer is compared, both newlines included, so text left over from an earlier
        // report or added after this one fails the check.
        EXPECT_EQ(std::string(matfiles::amatMessage()),
                  "\nRPERRT ERROR " + std::to_string(number) + ": " + text + "\n");
        EXPECT_EQ(lastError(), number);
        EXPECT_EQ(tag(), routine);
    }
};

// Returns a flat list of values in [-1, 1); the caller decides its shape. The generator is taken
// by reference and moves on with each call, so adding or reordering calls changes the data of the
// later ones.
std::vector<double> randomMatrix(std::mt19937& gen, int count) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(count);
    for (double& x : v) x = dist(gen);
    return v;
}

// ---------------------------------------------------------------------------
// Non-negative least squares.

struct NnlsResult {
    // 0 on success, 1 when the routine refuses its input.
    int rc;
    std::vector<double> x;
    // Euclidean norm of a x - b at the solution.
    double rnorm;
    // Dual vector; it is not positive where x is held at zero.
    std::vector<double> w;
};

// Takes a and b by value because the routine gets writable pointers to them; the caller's data
// stay as they were.
NnlsResult nnls(std::vector<double> a, int m, int n, std::vector<double> b) {
    // n sizes these vectors directly, so it may be zero but not negative. m has no such limit,
    // since its uses here are clamped to at least 1.
    NnlsResult r{0, std::vector<double>(n), 0.0, std::vector<double>(n)};
    std::vector<double> z(std::max(m, 1));
    std::vector<int> index(std::max(n, 1));
    // The leading dimension stays at least 1, so with m = 0 or -1 it is m itself that is out of
    // range.
    const int mda = std::max(m, 1);
    r.rc = solvers::RPNNLS(a.data(), &mda, &m, &n, b.data(), r.x.data(), &r.rnorm, r.w.data(),
                           z.data(), index.data());
    return r;
}

TEST_F(LeastSquares, NnlsIdentityDropsTheNegativeComponent) {
    // Without the sign condition x would be (1, -1). Holding the second component at zero leaves
    // the residual (0, -1), whose norm is 1.
    const NnlsResult r = nnls({1, 0, 0, 1}, 2, 2, {1, -1});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.x, (std::vector<double>{1, 0}));
    EXPECT_DOUBLE_EQ(r.rnorm, 1.0);
    // The dual of the zero component points away from the feasible side.
    EXPECT_LE(r.w[1], 0.0);
    EXPECT_EQ(lastError(), 0);
}

TEST_F(LeastSquares, NnlsRefusesEmptyDimensions) {
    // No rows, no columns, and a negative row count.
    for (const auto& [m, n] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 1}}) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
        // All three pairs end in the same number 12, so it is cleared first; otherwise the report
        // of the previous pair would satisfy the check.
        solvers::optimizerGroup(state()).lastError = 0;
        EXPECT_EQ(nnls({1, 2, 3, 4}, m, n, {1, 2}).rc, 1);
        expectFailure(12, "Dimension error: M.le.0 or N.le.0", "RPNNLS");
    }
}

TEST_F(LeastSquares, NnlsMatchesScipyOnRandomProblems) {
    std::mt19937 gen(7);
    // Tall, square and wide. A wide problem can have more than one minimizer, so comparing x there
    // also depends on the data drawn from this seed.
    for (const auto& [m, n] : {std::pair{6, 4}, std::pair{10, 10}, std::pair{4, 7}}) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
        const std::vector<double> a = randomMatrix(gen, m * n);  // column-major
        const std::vector<double> b = randomMatrix(gen, m);
        // The sizes go first, so that the script can split the single column of numbers into a and
        // b.
        std::vector<double> data = {static_cast<double>(m), static_cast<double>(n)};
        data.insert(data.end(), a.begin(), a.end());
        data.insert(data.end(), b.begin(), b.end());
        // NumPy fills rows first, so the script reads the columns of a as rows and transposes. For
        // 6x4, v[2:26] becomes four rows of six and b starts at v[26]. It prints the n values of x
        // and then the residual norm, n + 1 numbers in all.
        const std::vector<double> expected = numpyNumbers(
            "from scipy.optimize import nnls\n"
            "v = np.loadtxt(sys.argv[1])\n"
            "m, n = int(v[0]), int(v[1])\n"
            "a = v[2:2 + m * n].reshape((n, m)).T\n"
            "b = v[2 + m * n:]\n"
            "x, r = nnls(a, b)\n"
            "print(' '.join('%.17g' % t for t in list(x) + [r]))\n",
            numbersText(data));
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(n + 1));
        const NnlsResult r = nnls(a, m, n, b);
        ASSERT_EQ(r.rc, 0);
        for (int j = 0; j < n; ++j) EXPECT_NEAR(r.x[j], expected[j], 1e-12) << j;
        EXPECT_NEAR(r.rnorm, expected[n], 1e-12);
    }
}

// ---------------------------------------------------------------------------
// Least distance under inequalities.

struct LdpResult {
    int rc;
    std::vector<double> x;
    double xnorm;
    // One value per inequality, copied from the front of the work array.
    std::vector<double> multipliers;
};

// Finds the shortest x with G x >= h, where g holds the m by n matrix column by column. Counts
// that are zero or negative are clamped wherever they size an array, so the edge cases can be
// passed straight through.
LdpResult ldp(const std::vector<double>& g, int m, int n, const std::vector<double>& h) {
    // The -7 fill is no plausible answer here: a zero or a solution found in x or xnorm afterwards
    // must have been written by the routine.
    LdpResult r{0, std::vector<double>(std::max(n, 1), -7.0), -7.0, {}};
    // For m = n = 1 this gives 2 * 3 + 2 + 1 = 9 entries. For n = -1 and m = 1 the product
    // vanishes and 3 remain, still enough for the one multiplier copied below. The -3 fill would
    // show up in the multipliers if they were not written.
    std::vector<double> w((n + 1) * (m + 2) + 2 * m + 1, -3.0);
    std::vector<int> jw(std::max(m, 1));
    const int mg = std::max(m, 1);
    r.rc = solvers::RPLDPI(g.data(), &mg, &m, &n, h.data(), r.x.data(), &r.xnorm, w.data(),
                           jw.data());
    r.multipliers.assign(w.begin(), w.begin() + std::max(m, 0));
    return r;
}

TEST_F(LeastSquares, LdpEdgeCases) {
    // The single condition x >= 1 is active, so x = 1, and x = G' mu gives the multiplier 1.
    const LdpResult single = ldp({1}, 1, 1, {1});
    ASSERT_EQ(single.rc, 0);
    EXPECT_DOUBLE_EQ(single.x[0], 1.0);
    EXPECT_DOUBLE_EQ(single.xnorm, 1.0);
    EXPECT_DOUBLE_EQ(single.multipliers[0], 1.0);

    // No constraints: x = 0 without the dual (the work is not touched).
    const LdpResult none = ldp({}, 0, 2, {});
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(none.x, (std::vector<double>{0, 0}));
    EXPECT_EQ(none.xnorm, 0.0);
    // The tag is still empty after both successful solves; the failing calls below are expected to
    // put a routine name there.
    EXPECT_EQ(state().numbered.traceTag[0], '\0');

    // No unknowns: 0 >= h decides.
    EXPECT_EQ(ldp({}, 2, 0, {-1, 0}).rc, 0);
    // Must come before the two failing calls, which leave their own numbers behind.
    EXPECT_EQ(lastError(), 0);

    // The rows ask for x >= 1 and -x >= 0, which no x meets.
    EXPECT_EQ(ldp({1, -1}, 2, 1, {1, 0}).rc, 1);
    expectFailure(16, "The inequality constraints are incompatible", "RPLDPI");

    // A negative n is refused, whereas n = 0 was accepted above.
    EXPECT_EQ(ldp({1}, 1, -1, {1}).rc, 1);
    expectFailure(15, "Dimension error: N is less or equal 0", "RPLDPI");
}

TEST_F(LeastSquares, LdpMatchesScipyOnTwoConstraints) {
    // min 1/2 ||x||^2 subject to x1 + x2 >= 1, x1 - x2 >= 0; G column-major.
    const LdpResult r = ldp({1, 1, 1, -1}, 2, 2, {1, 0});
    ASSERT_EQ(r.rc, 0);
    // An independent iterative solve of the same problem. The script reads no input, so the text
    // passed with it is only a placeholder.
    const std::vector<double> expected = numpyNumbers(
        "from scipy.optimize import minimize\n"
        "c = [{'type': 'ineq', 'fun': lambda x: x[0] + x[1] - 1},\n"
        "     {'type': 'ineq', 'fun': lambda x: x[0] - x[1]}]\n"
        "r = minimize(lambda x: 0.5 * x @ x, [3.0, -2.0], jac=lambda x: x, method='SLSQP',\n"
        "             constraints=c, options={'ftol': 1e-14})\n"
        "print('%.17g %.17g' % tuple(r.x))\n",
        "0\n");
    ASSERT_EQ(expected.size(), 2u);
    // The point of x1 + x2 = 1 nearest the origin is (0.5, 0.5), which also lies on x1 = x2. The
    // direct solve must match it to 1e-14, while the iterative reference is held to 1e-9.
    EXPECT_NEAR(r.x[0], 0.5, 1e-14);
    EXPECT_NEAR(r.x[1], 0.5, 1e-14);
    EXPECT_NEAR(r.x[0], expected[0], 1e-9);
    EXPECT_NEAR(r.x[1], expected[1], 1e-9);
    EXPECT_NEAR(r.xnorm, std::sqrt(0.5), 1e-14);
}

TEST_F(LeastSquares, LdpIncompatibleExactlyWhereLinprogIsInfeasible) {
    // Sets of G x >= h in two unknowns, G row-major here.
    struct Set {
        std::vector<double> g;
        std::vector<double> h;
    };
    // The second, third and fifth sets have no solution. The last two have zero rows, where the
    // sign of h alone decides.
    const std::vector<Set> sets = {
        {{1, 0, -1, 0}, {1, -2}},            // 1 <= x1 <= 2
        {{1, 0, -1, 0}, {2, -1}},            // x1 >= 2 and x1 <= 1
        {{1, 1, -1, -1, 0, 1}, {1, 0, 0}},   // x1 + x2 >= 1, x1 + x2 <= 0
        {{1, 1, 1, -1, -1, 0}, {1, 0, -3}},  // a triangle
        {{0, 0}, {1}},                       // 0 >= 1
        {{0, 0}, {-1}},                      // 0 >= -1
    };
    std::string text;
    for (const Set& s : sets) {
        // One line per set: the number of constraints, then g, then h. The first set starts with
        // 2, followed by four coefficients and two limits. std::to_string keeps six decimals,
        // which loses nothing for these whole numbers.
        text += std::to_string(s.h.size());
        for (double v : s.g) text += " " + std::to_string(v);
        for (double v : s.h) text += " " + std::to_string(v);
        text += "\n";
    }
    // With a zero objective linprog only decides feasibility, and its status 2 means infeasible.
    // It expects upper limits, hence the changed signs of g and h, and its default bounds x >= 0
    // have to be lifted.
    const std::vector<double> statuses = numpyNumbers(
        "from scipy.optimize import linprog\n"
        "for line in open(sys.argv[1]):\n"
        "    v = [float(t) for t in line.split()]\n"
        "    m = int(v[0])\n"
        "    g = np.array(v[1:1 + 2 * m]).reshape((m, 2))\n"
        "    h = np.array(v[1 + 2 * m:])\n"
        "    r = linprog([0, 0], A_ub=-g, b_ub=-h, bounds=[(None, None)] * 2)\n"
        "    print(r.status)\n",
        text);
    ASSERT_EQ(statuses.size(), sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) {
        SCOPED_TRACE(k);
        const int m = static_cast<int>(sets[k].h.size());
        std::vector<double> gc(2 * m);
        // Turns rows into columns: {1, 0, -1, 0} with m = 2 becomes {1, -1, 0, 0}.
        for (int i = 0; i < m; ++i) {
            gc[i] = sets[k].g[2 * i];
            gc[m + i] = sets[k].g[2 * i + 1];
        }
        const LdpResult r = ldp(gc, m, 2, sets[k].h);
        // Compares two truth values, so both a missed infeasibility and a false report of one
        // fail.
        EXPECT_EQ(r.rc == 1, statuses[k] == 2);
        if (r.rc == 0) {
            // A reported success must also satisfy every constraint, with a little room for
            // rounding.
            for (int i = 0; i < m; ++i) {
                EXPECT_GE(gc[i] * r.x[0] + gc[m + i] * r.x[1], sets[k].h[i] - 1e-12);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Least distance under equalities and inequalities.

TEST_F(LeastSquares, LdpcSolvesWithItsMultipliers) {
    // min ||x|| subject to x1 + x2 + x3 = 3 and x1 >= 2.
    std::vector<double> c = {1, 1, 1};
    std::vector<double> d = {3};
    std::vector<double> g = {1, 0, 0};
    std::vector<double> h = {2};
    std::vector<double> x(3);
    // The arguments are the number of equalities, the number of inequalities and the number of
    // unknowns.
    std::vector<double> w(solvers::ldpcWorkLength(1, 1, 3));
    std::vector<int> jw(1);
    // The routine takes its counts and leading dimensions by address; this one constant serves for
    // all four of them.
    const int one = 1;
    const int n = 3;
    double xnorm = 0;
    ASSERT_EQ(solvers::RPLDPC(c.data(), &one, &one, &n, d.data(), g.data(), &one, &one, h.data(),
                              x.data(), &xnorm, w.data(), jw.data()),
              0);
    // The equality alone would give (1, 1, 1), which violates x1 >= 2. With x1 = 2 active, the
    // remaining 1 is shared equally by x2 and x3, and the squared norm is 4 + 0.25 + 0.25 = 4.5.
    EXPECT_NEAR(x[0], 2.0, 1e-14);
    EXPECT_NEAR(x[1], 0.5, 1e-14);
    EXPECT_NEAR(x[2], 0.5, 1e-14);
    EXPECT_NEAR(xnorm, std::sqrt(4.5), 1e-14);
    // x = C' lambda + G' mu.
    EXPECT_NEAR(w[0], 0.5, 1e-14);
    // The equality multiplier comes first in w, then the inequality one. Here x2 = lambda = 0.5
    // and x1 = lambda + mu = 2, so mu = 1.5.
    EXPECT_NEAR(w[1], 1.5, 1e-14);
}

TEST_F(LeastSquares, LdpcZeroEqualityRowIsSingular) {
    // The equality reads 0 = 1: its row has no nonzero entry to solve for.
    std::vector<double> c = {0, 0};
    std::vector<double> d = {1};
    std::vector<double> x(2);
    std::vector<double> w(solvers::ldpcWorkLength(1, 0, 2));
    std::vector<int> jw(1);
    const int one = 1;
    const int zero = 0;
    const int n = 2;
    double xnorm = 0;
    // There are no inequalities, so their matrix and right side are null, while their leading
    // dimension is still passed as 1.
    EXPECT_EQ(solvers::RPLDPC(c.data(), &one, &one, &n, d.data(), nullptr, &one, &zero, nullptr,
                              x.data(), &xnorm, w.data(), jw.data()),
              1);
    expectFailure(14, "The matrix AE is singular", "RPLDPC");
}

TEST_F(LeastSquares, LdpcPassesTheInnermostFailureUp) {
    // x1 = 1 with x2 >= 1 and -x2 >= 0.
    std::vector<double> c = {1, 0};
    std::vector<double> d = {1};
    // Column by column, so the two rows are (0, 1) and (0, -1); with h they ask for x2 >= 1 and x2
    // <= 0.
    std::vector<double> g = {0, 0, 1, -1};
    std::vector<double> h = {1, 0};
    std::vector<double> x(2);
    std::vector<double> w(solvers::ldpcWorkLength(1, 2, 2));
    std::vector<int> jw(2);
    const int one = 1;
    const int two = 2;
    double xnorm = 0;
    EXPECT_EQ(solvers::RPLDPC(c.data(), &one, &one, &two, d.data(), g.data(), &two, &two, h.data(),
                              x.data(), &xnorm, w.data(), jw.data()),
              1);
    // Number and text are those of a direct RPLDPI failure, but the tag names the outer routine
    // that was called.
    expectFailure(16, "The inequality constraints are incompatible", "RPLDPC");
}

// ---------------------------------------------------------------------------
// The quadratic subproblem.

TEST_F(LeastSquares, SubproblemMatchesTheClosedForm) {
    // B = L D L' with L = [1 0; 0.5 1], D = (2, 3); g = (1, -1); s1 + s2 = 1,
    // wide bounds: s = B^-1 (a' lambda - g) with a s = 1.
    const int u = 1, meq = 1, la = 1, n = 2, plain = 0, ld = 3;
    // With ld = 3 each column takes three entries, one more than n: L21 = 0.5 is at index 1 and
    // the second diagonal element at index 4.
    std::vector<double> L = {1, 0.5, 0, 0, 1, 0, 0, 0, 1000};
    std::vector<double> D = {2, 3, 1};
    const double g[2] = {1, -1};
    // gt = D^-1/2 L^-1 g.
    const double t2 = g[1] - 0.5 * g[0];
    // Forward substitution gives L^-1 g = (1, -1.5); each entry is then divided by the root of its
    // D.
    std::vector<double> gt = {g[0] / std::sqrt(2.0), t2 / std::sqrt(3.0), 0};
    std::vector<double> a = {1, 1};
    std::vector<double> c = {-1};  // a s + c = 0
    // Wide enough to stay inactive, so no bound multiplier enters the check below. The solution is
    // s = (1/7, 6/7) with lambda = 15/7.
    std::vector<double> sl = {-10, -10}, su = {10, 10};
    std::vector<double> s(2);
    std::vector<double> w(solvers::llsqWorkLength(u, meq, n));
    // One entry per inequality and two per unknown for its bounds; here 0 + 4.
    std::vector<int> jw(u - meq + 2 * n);
    ASSERT_EQ(solvers::RPLLSQ(&u, &meq, &la, &n, &plain, L.data(), &ld, D.data(), gt.data(),
                              a.data(), c.data(), sl.data(), su.data(), s.data(), w.data(),
                              jw.data()),
              0);
    // B = [2 1; 1 3.5]; KKT: B s + g = lambda (1, 1), s1 + s2 = 1.
    const double b11 = 2, b12 = 1, b22 = 3.5;
    // The multipliers lie inside the work array, at an offset that depends on the problem sizes.
    const double lambda = w[solvers::llsqMultiplierOffset(u, meq, n)];
    EXPECT_NEAR(s[0] + s[1], 1.0, 1e-13);
    EXPECT_NEAR(b11 * s[0] + b12 * s[1] + g[0], lambda, 1e-12);
    EXPECT_NEAR(b12 * s[0] + b22 * s[1] + g[1], lambda, 1e-12);
}

// ---------------------------------------------------------------------------
// Householder and Givens steps, the vector update, the LDL' update.

TEST_F(LeastSquares, GivensRotations) {
    struct Case {
        double a, b, c, s, sig;
    };
    // Both arguments zero, the plain 3-4-5 case, a negative first argument and a zero first
    // argument. sig is never negative; c and s carry the signs.
    for (const Case& k : {Case{0, 0, 0, 1, 0}, Case{3, 4, 0.6, 0.8, 5}, Case{-4, 3, -0.8, 0.6, 5},
                          Case{0, -2, 0, -1, 2}}) {
        SCOPED_TRACE(std::to_string(k.a) + "," + std::to_string(k.b));
        // No rotation has an entry of 9, so an output left unwritten fails.
        double c = 9, s = 9, sig = 9;
        solvers::G1(&k.a, &k.b, &c, &s, &sig);
        EXPECT_NEAR(c, k.c, 1e-15);
        EXPECT_NEAR(s, k.s, 1e-15);
        EXPECT_NEAR(sig, k.sig, 1e-15);
        double x = k.a, y = k.b;
        // Rotating the pair the rotation was built from must give (sig, 0). For (3, 4): 0.6 * 3 +
        // 0.8 * 4 = 5 and -0.8 * 3 + 0.6 * 4 = 0.
        solvers::G2(&c, &s, &x, &y);
        EXPECT_NEAR(x, k.sig, 1e-15);
        EXPECT_NEAR(y, 0.0, 1e-15);
    }
}

TEST_F(LeastSquares, HouseholderZeroesBelowThePivotAndKeepsTheNorm) {
    // u = (9, 3, 0, 4) with pivot 2 and elements 3..4 (the first stays).
    std::vector<double> u = {9, 3, 0, 4};
    std::vector<double> c = {1, 3, 0, 4, 5, 6, 7, 8};  // two vectors, the first a copy of u's shape
    double up = 0;
    // Positions count from 1: pivot 2 is u[1], and l1 = 3 starts the zeroed part at u[2].
    const int construct = 1, apply = 2, pivot = 2, l1 = 3, m = 4, one = 1, four = 4, two = 2;
    // Construction also applies the transformation to both vectors in c, which have stride 1
    // inside a vector and 4 between vectors.
    solvers::H12(&construct, &pivot, &l1, &m, u.data(), &one, &up, c.data(), &one, &four, &two);
    // The norm of (3, 0, 4) gathers in the pivot. Its sign is left open, hence the absolute value.
    EXPECT_NEAR(std::fabs(u[1]), 5.0, 1e-14);
    EXPECT_EQ(c[0], 1.0);
    EXPECT_NEAR(std::fabs(c[1]), 5.0, 1e-14);
    EXPECT_NEAR(c[2], 0.0, 1e-14);
    EXPECT_NEAR(c[3], 0.0, 1e-14);
    // The second vector keeps its norm over elements 2..4.
    const double before = 6 * 6 + 7 * 7 + 8 * 8;
    EXPECT_NEAR(c[5] * c[5] + c[6] * c[6] + c[7] * c[7], before, 1e-12);
    // Applying the stored transformation again restores it (H is its own inverse).
    solvers::H12(&apply, &pivot, &l1, &m, u.data(), &one, &up, c.data() + 4, &one, &four, &one);
    EXPECT_NEAR(c[5], 6.0, 1e-13);
    EXPECT_NEAR(c[6], 7.0, 1e-13);
    EXPECT_NEAR(c[7], 8.0, 1e-13);
    // Nothing happens outside 0 < lpivot < l1 <= m.
    std::vector<double> keep = {1, 2};
    const int bad = 3;
    // The pivot equals l1, which breaks the rule above. The vector is shorter than m = 4, so the
    // call has to return before it touches any element.
    solvers::H12(&construct, &bad, &l1, &m, keep.data(), &one, &up, keep.data(), &one, &one, &one);
    EXPECT_EQ(keep, (std::vector<double>{1, 2}));
}

TEST_F(LeastSquares, AxpzUnrolledEqualsThePlainLoop) {
    std::mt19937 gen(3);
    // Takes in the empty run and short lengths, so that elements left over after the unrolled part
    // occur too.
    for (int n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        const std::vector<double> x = randomMatrix(gen, 3 * n + 3);
        const std::vector<double> y = randomMatrix(gen, 3 * n + 3);
        const double a = 0.37;
        // Unit steps, mixed positive steps, and negative steps on the inputs and on the output.
        for (const auto& [ix, iy, iz] : {std::tuple{1, 1, 1}, std::tuple{2, 1, 3},
                                         std::tuple{-1, 1, 1}, std::tuple{1, -2, -1}}) {
            // The largest index used is 3 * (n - 1), so there is room behind it. The 99 marks
            // elements that must stay untouched, both in the gaps and past the end.
            std::vector<double> z(3 * n + 3, 99.0);
            solvers::RPAXPZ(&n, &a, x.data(), &ix, y.data(), &iy, z.data(), &iz);
            std::vector<double> expected(3 * n + 3, 99.0);
            // A negative step starts at the far end: with n = 4 and step -2 the indices run 6, 4,
            // 2, 0.
            auto at = [n](int i, int inc) { return inc < 0 ? (n - 1 - i) * -inc : i * inc; };
            for (int i = 0; i < n; ++i)
                expected[at(i, iz)] = a * x[at(i, ix)] + y[at(i, iy)];
            // Exact equality, with no tolerance: both sides have to round a * x + y in the same
            // way.
            EXPECT_EQ(z, expected);
        }
    }
}

// L D L' of a unit lower L (order n, leading dimension ld) and D.
std::vector<double> product(int n, int ld, const std::vector<double>& L,
                            const std::vector<double>& D) {
    std::vector<double> b(n * n, 0.0);
    // Reads only the entries below the diagonal; the ones on the diagonal are implied, so L need
    // not store them.
    auto l = [&](int i, int j) { return i == j ? 1.0 : (i > j ? L[i + j * ld] : 0.0); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) b[i + j * n] += l(i, k) * D[k] * l(j, k);
    return b;
}

TEST_F(LeastSquares, LdlRankTwoUpdate) {
    const int n = 4;
    const int ld = 5;
    std::mt19937 gen(11);
    // ld is larger than n, so an index computed with the wrong one of the two lands on another
    // element.
    std::vector<double> L(ld * ld, 0.0);
    std::vector<double> D = {2.0, 1.5, 3.0, 0.7};
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) L[i + j * ld] = randomMatrix(gen, 1)[0];
    const std::vector<double> before = product(n, ld, L, D);
    struct Case {
        const char* name;
        std::vector<double> u, v;
    };
    const std::vector<double> r = randomMatrix(gen, n);
    // Each case adds u u' and subtracts v v'. Equal vectors must leave the product unchanged, and
    // in the last case the first diagonal element grows from 2 to 2 + 900 - 0.25 = 901.75.
    const std::vector<Case> cases = {
        {"PositiveOnly", r, {0, 0, 0, 0}},
        {"SameVectorsCancel", r, r},
        {"General", {0.9, -0.2, 0.4, 1.1}, {0.1, 0.3, -0.2, 0.25}},
        {"LargeGrowth", {30, -1, 2, 0.5}, {0.5, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The factors are updated in place and u and v are passed as writable, so every case works
        // on copies and the expected values use the originals.
        std::vector<double> l = L, d = D, u = c.u, v = c.v;
        solvers::RPLDLU(&n, &ld, l.data(), d.data(), u.data(), v.data());
        const std::vector<double> after = product(n, ld, l, d);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double expected =
                    before[i + j * n] + c.u[i] * c.u[j] - c.v[i] * c.v[j];
                // The tolerance grows with the entry: about 9e-10 for 901.75, but 1e-12 near zero.
                EXPECT_NEAR(after[i + j * n], expected, 1e-12 * (1 + std::fabs(expected)));
            }
        // A positive D keeps the updated matrix positive definite.
        for (double dk : d) EXPECT_GT(dk, 0.0);
    }
}

}  // namespace
