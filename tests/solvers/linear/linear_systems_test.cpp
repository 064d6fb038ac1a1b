/*
 * Checks dense linear solvers on singular, ill-conditioned, badly scaled and non-finite systems,
 * from the bare solvers up to the entry points that log reports. Small wrappers own the work
 * arrays and return the solution that replaced the right-hand side. Status 0 normally means a
 * solution, 1 a singular system answered all the same, 2 a refusal. The equilibrated solver keeps
 * its factors in the work arrays and describes them in a state word: 0 asks for a factorization,
 * the value left by a call reuses it, so arrays and state belong together between calls. Expected
 * values are worked by hand or come from numpy and LAPACK.
 */
#include "solvers/linear/linear_systems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerics/linpack/fortran_entries.h"
#include "tests/solvers/python_numbers.h"
#include "tests/support/kernel_fixture.h"

// Fortran takes its arguments by address, so even the constant 1 for the number of right-hand
// sides needs a variable. Both a and b are overwritten, b with the solution.
extern "C" void dgelsx_(const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                        double* b, const int* ldb, int* jpvt, const double* rcond, int* rank,
                        double* work, int* info);

namespace {

using testsupport::CapturedLog;
using Entries = std::vector<std::pair<int, std::string>>;
using Vector = std::vector<double>;
using Matrix = std::vector<double>;  // column-major, n x n

constexpr double kTol = solvers::kLinearSystemTolerance;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class LinearSystems : public testsupport::FreshKernelState {};

int sizeOf(const Vector& b) { return static_cast<int>(b.size()); }

// The two entries of a unit-1 printer line, and one information line.
void line(Entries& e, const std::string& text) {
    // A printer line arrives as two log entries, the text and then its newline, while info()
    // builds a single entry on unit 0 with the newline attached. The wrong helper fails the
    // comparison even where the visible text is the same.
    e.emplace_back(1, text);
    e.emplace_back(1, "\n");
}
void info(Entries& e, const std::string& text) { e.emplace_back(0, text + "\n"); }

// Compares the stored bytes: 0.0 and -0.0 differ, and a NaN matches an identical NaN, unlike with
// ==. The sizes come first, so memcmp does not read past the shorter vector.
bool sameBits(const Vector& a, const Vector& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Walks the length of a, so b needs at least as many elements.
double maxDiff(const Vector& a, const Vector& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Gives 0 for an empty vector. The checks mostly use it as max(1, norm), which makes the limit
// relative for large solutions and absolute for small ones.
double normInf(const Vector& x) {
    double m = 0;
    for (double v : x) m = std::max(m, std::fabs(v));
    return m;
}

// Column-major product: a[i + j * n] is row i of column j. The order comes from x, so a must hold
// n * n elements for that n.
Vector times(const Matrix& a, const Vector& x) {
    const int n = sizeOf(x);
    Vector y(x.size(), 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) y[i] += a[i + j * n] * x[j];
    }
    return y;
}

struct MinNormResult {
    Vector x;
    std::vector<int> flags;
    // -1 is not among the results the tests expect, so a call that returned without setting the
    // status would show.
    int status = -1;
    Matrix a;  // A after the call
};

// a and b are taken by value because the solver writes into them: b becomes the solution, and the
// rank-revealing path factors A in place. The caller's system stays usable for another solve.
MinNormResult minNorm(int mode, Matrix a, Vector b, double tol = kTol) {
    const int n = sizeOf(b);
    MinNormResult r;
    // 7 is neither 0 nor 1, so a flag the solver leaves unwritten shows in the comparison.
    r.flags.assign(b.size(), 7);
    // n * n + 4 * n reals are the 12 that the direct calls with n = 2 provide; the wrapper adds
    // one element.
    std::vector<double> rwork(static_cast<std::size_t>(n) * n + 4 * n + 1);
    std::vector<int> iwork(2 * b.size() + 1);
    solvers::linSolveMinNorm(&mode, a.data(), &n, &n, b.data(), &tol, r.flags.data(), rwork.data(),
                             iwork.data(), &r.status);
    r.x = b;
    r.a = a;
    return r;
}

// ---- linSolveMinNorm ----------------------------------------------------------

TEST_F(LinearSystems, MinNormEdgeCases) {
    struct Case {
        const char* name;
        int mode;
        Matrix a;
        Vector b;
        int status;
        Vector x;  // empty: not checked
        std::vector<int> flags;
    };
    // Matrices are listed column by column. All ones means x1 + x2 = b in both rows: for {2, 2}
    // the shortest solution is {1, 1} with x2 flagged as not unique, for {1, 3} no x fits both
    // rows. Mode 0 tries LU first, mode 1 goes straight to the rank-revealing solve, and mode 5
    // leaves b as it came with status 0 and cleared flags.
    const Case cases[] = {
        {"regular", 0, {1, 0, 0, 1}, {1, 2}, 0, {1, 2}, {0, 0}},
        {"singular consistent", 0, {1, 1, 1, 1}, {2, 2}, 1, {1, 1}, {0, 1}},
        {"singular inconsistent", 0, {1, 1, 1, 1}, {1, 3}, 2, {}, {}},
        {"unknown mode", 5, {1, 1, 1, 1}, {1, 3}, 0, {1, 3}, {0, 0}},
        {"singular path on a regular matrix", 1, {2, 1, 1, 3}, {3, 4}, 0, {1, 1}, {0, 0}},
        {"zero matrix, zero rhs", 0, {0, 0, 0, 0}, {0, 0}, 1, {0, 0}, {1, 1}},
        // All of b unexplained, however small: the test is relative to b.
        {"zero matrix, tiny rhs", 1, {0, 0, 0, 0}, {1e-10, -1e-10}, 2, {}, {}},
        {"zero matrix, rhs beyond tol", 0, {0, 0, 0, 0}, {0, 1}, 2, {}, {}},
        {"NaN left unexplained", 1, {1, 1, 1, 1}, {kNaN, kNaN}, 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MinNormResult r = minNorm(c.mode, c.a, c.b);
        EXPECT_EQ(r.status, c.status);
        // The refused cases list no solution or flags, so there is nothing further to compare.
        if (c.status == 2) continue;
        EXPECT_LT(maxDiff(r.x, c.x), 1e-15);
        EXPECT_EQ(r.flags, c.flags);
    }
}

// Non-finite input is refused, never answered as solved; the consistency
// test is relative to the size of the system, not to the unit of b.
TEST_F(LinearSystems, MinNormRefusesNonFiniteInputAndJudgesRelatively) {
    struct Case {
        const char* name;
        int mode;
        Matrix a;
        Vector b;
        int status;
    };
    // For {1e-10, 3e-10} the best fit gives 2e-10 in both rows and misses each by 1e-10. An
    // absolute limit of, say, 1e-6 would let that pass, while relative to b it is a gross error.
    // In the large unit the fit is x = {1000, 1000} and the miss 1e9, the same share of b. The
    // largest double is refused like an infinity.
    const Case cases[] = {
        {"NaN in b, LU path", 0, {1, 0, 0, 1}, {kNaN, 1}, 2},
        {"Inf in b, LU path", 0, {1, 0, 0, 1}, {1, -kInf}, 2},
        {"largest double in b", 0, {1, 0, 0, 1}, {std::numeric_limits<double>::max(), 1}, 2},
        {"NaN in A", 0, {kNaN, 0, 0, 1}, {1, 1}, 2},
        {"Inf in A, singular path", 1, {1, 0, 0, kInf}, {1, 1}, 2},
        // Half of b unexplained, in a small unit.
        {"singular, tiny inconsistent b", 0, {1, 1, 1, 1}, {1e-10, 3e-10}, 2},
        {"singular, tiny consistent b", 0, {1, 1, 1, 1}, {1e-10, 1e-10}, 1},
        // The same systems in a large unit keep their outcomes.
        {"singular, large consistent b", 0, {1e6, 1e6, 1e6, 1e6}, {2e9, 2e9}, 1},
        {"singular, large inconsistent b", 0, {1e6, 1e6, 1e6, 1e6}, {1e9, 3e9}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(minNorm(c.mode, c.a, c.b).status, c.status);
    }
    // linSolveReport turns the refusal into its lines and error 1.
    CapturedLog log;
    Matrix a{1, 0, 0, 1};
    Vector x{kNaN, 1};
    // Report switch and flags word are both 0, yet the refusal is printed: neither can silence it.
    const int sys = 3, mode = 0, n = 2, reportSwitch = 0, flagsWord = 0;
    const double time = 0.5;
    std::vector<double> rwork(12);
    std::vector<int> iwork(6);
    int error = -1;
    solvers::linSolveReport(&sys, &mode, a.data(), &n, &n, x.data(), &time, &reportSwitch, &flagsWord,
                            rwork.data(), iwork.data(), &error);
    EXPECT_EQ(error, 1);
    Entries want;
    line(want, " ");
    line(want, "LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 0.5");
    line(want, "   linear system of equations number = 3");
    line(want, " ");
    EXPECT_EQ(log.entries, want);
}

// With lda = 1 and n = 2 the columns would overlap. The refusal has to come before anything is
// written, so A and b must come back exactly as they were.
TEST_F(LinearSystems, MinNormRefusesSizesLapackWouldRefuse) {
    Matrix a{1, 2, 3, 4};
    Vector b{1, 1};
    const int mode = 0, n = 2, lda = 1;
    int status = -1;
    std::vector<int> flags(2), iwork(4);
    std::vector<double> rwork(12);
    solvers::linSolveMinNorm(&mode, a.data(), &lda, &n, b.data(), &kTol, flags.data(),
                             rwork.data(), iwork.data(), &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(a, (Matrix{1, 2, 3, 4}));
    EXPECT_EQ(b, (Vector{1, 1}));
}

// A = U*V' of rank r with U, V random n x r.
Matrix lowRank(int n, int r, std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::vector<double> u(n * r), v(n * r);
    for (double& x : u) x = g(rng);
    for (double& x : v) x = g(rng);
    Matrix a(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Adds up r products of a column and a row, each of rank 1. With random factors the
            // sum has rank r, apart from rounding, except with probability zero.
            for (int k = 0; k < r; ++k) a[i + j * n] += u[i + k * n] * v[j + k * n];
        }
    }
    return a;
}

TEST_F(LinearSystems, RankDeficientSystemsGetTheMinimumNormSolution) {
    std::mt19937 rng(2024);
    std::normal_distribution<double> g;
    struct Problem {
        int n, r;
        Matrix a;
        Vector b;
    };
    std::vector<Problem> problems;
    std::string input;
    for (int n = 2; n <= 8; ++n) {
        // The rank stays below n, so these systems are singular. Above n = 4 the even ranks are
        // skipped: n = 8 is tried with 1, 3, 5 and 7.
        for (int r = 1; r < n; r += (n > 4 ? 2 : 1)) {
            Problem p{n, r, lowRank(n, r, rng), {}};
            Vector x0(n);
            for (double& v : x0) v = g(rng);
            // b is A times a known vector, so a solution exists. x0 itself is not kept for
            // comparison, because the solver returns the shortest solution and x0 is in general
            // longer.
            p.b = times(p.a, x0);
            // The script reads three lines for a problem, the order, the matrix and the right-hand
            // side, so numbersText() has to give one line with its newline for a vector.
            input += std::to_string(n) + "\n" + testsupport::numbersText(p.a) +
                     testsupport::numbersText(p.b);
            problems.push_back(p);
        }
    }
    // numpy reshapes by rows unless told otherwise, so order='F' is needed to read the matrix as
    // it is stored. A problem returns 2n numbers, first the pinv solution and then the lstsq one.
    const std::string script = R"PY(
t = open(sys.argv[1]).read().split('\n')
i = 0
while i + 2 < len(t) and t[i].strip():
    n = int(t[i])
    a = np.array([float(v) for v in t[i + 1].split()]).reshape((n, n), order='F')
    b = np.array([float(v) for v in t[i + 2].split()])
    print(' '.join(repr(float(v)) for v in np.linalg.pinv(a) @ b))
    print(' '.join(repr(float(v)) for v in np.linalg.lstsq(a, b, rcond=None)[0]))
    i += 3
)PY";
    const Vector numpy = testsupport::numpyNumbers(script, input);
    std::size_t at = 0;
    for (const Problem& p : problems) {
        SCOPED_TRACE("n=" + std::to_string(p.n) + " r=" + std::to_string(p.r));
        const MinNormResult ours = minNorm(0, p.a, p.b);
        ASSERT_EQ(ours.status, 1);
        // One flag for each missing rank: n = 5 with r = 3 must flag 2 variables.
        EXPECT_EQ(std::accumulate(ours.flags.begin(), ours.flags.end(), 0), p.n - p.r);
        // A fatal check, because the iterators below would run past the end of a short answer.
        ASSERT_GE(numpy.size(), at + 2 * p.n);
        const Vector pinv(numpy.begin() + at, numpy.begin() + at + p.n);
        const Vector lstsq(numpy.begin() + at + p.n, numpy.begin() + at + 2 * p.n);
        at += 2 * p.n;
        EXPECT_LT(maxDiff(ours.x, pinv), 1e-10 * std::max(1.0, normInf(pinv)));
        EXPECT_LT(maxDiff(ours.x, lstsq), 1e-10 * std::max(1.0, normInf(pinv)));

        // LAPACK's DGELSX with RCOND = tol gives the same bits.
        Matrix a = p.a;
        Vector b = p.b;
        // Zeros in jpvt leave the columns free to be pivoted; a nonzero entry would move its
        // column to the front.
        std::vector<int> jpvt(p.n, 0);
        std::vector<double> work(5 * p.n + 1);
        // This info hides the log helper of the same name for the rest of the loop body.
        int rank = 0, info = 0;
        const int one = 1;
        dgelsx_(&p.n, &p.n, &one, a.data(), &p.n, b.data(), &p.n, jpvt.data(), &kTol, &rank,
                work.data(), &info);
        EXPECT_EQ(rank, p.r);
        EXPECT_TRUE(sameBits(ours.x, b));

        // Something outside the range of A is refused.
        Vector off = p.b;
        for (double& v : off) v += 1e-3 * g(rng);
        // At least one direction, n - r of them in all, lies outside the range of A, so random
        // noise of size 1e-3 almost surely has a part that no x can produce.
        EXPECT_EQ(minNorm(0, p.a, off).status, 2);
    }
}

// The matrix is symmetric, so row or column order makes no difference. Its condition number grows
// very fast with n, so the order alone sets how ill-conditioned the system is.
Matrix hilbert(int n) {
    Matrix h(n * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) h[i + j * n] = 1.0 / (i + j + 1);
    }
    return h;
}

TEST_F(LinearSystems, IllConditionedSystemsTakeTheRankRevealingPath) {
    // The order of this list must match the tuple in the script, because the results are paired by
    // position.
    const int orders[] = {2, 3, 4, 5, 9, 10};
    const Vector reciprocal = testsupport::numpyNumbers(
        "for n in (2, 3, 4, 5, 9, 10):\n"
        "    h = np.array([[1.0 / (i + j + 1) for j in range(n)] for i in range(n)])\n"
        "    print(repr(1.0 / np.linalg.cond(h, 1)))\n",
        "");
    ASSERT_EQ(reciprocal.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        const int n = orders[k];
        SCOPED_TRACE(n);
        const bool regular = n <= 5;
        if (regular) {
            // The margin of 100 on either side of the tolerance keeps the choice of path
            // independent of how closely the solver's own condition estimate agrees with numpy. An
            // order whose value lies near the tolerance does not fit this test.
            EXPECT_GT(reciprocal[k], 100 * kTol);
        } else {
            EXPECT_LT(reciprocal[k], kTol / 100);
        }
        const Matrix h = hilbert(n);
        const MinNormResult r = minNorm(0, h, Vector(n, 1.0));
        // The LU path works on a copy; the rank-revealing one on A itself.
        EXPECT_EQ(r.a == h, regular);
        // For orders 9 and 10 the status is left open; what is checked there is that A was
        // overwritten, which shows the path taken.
        if (regular) {
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST_F(LinearSystems, ReportLinesOfTheMinimumNormSolve) {
    struct Case {
        const char* name;
        Vector b;
        int reportSwitch, flagsWord;
        int error;
        bool lines;
    };
    // The notice for a singular system needs both switch 1 and bit 0x1000: 0x0fff has all the
    // lower bits set and is still silent. The refusal prints with both words at 0.
    const Case cases[] = {
        {"singular, reported", {2, 2}, 1, 0x1000 | 0x40, 0, true},
        {"singular, switch 0", {2, 2}, 0, 0x1000, 0, false},
        {"singular, no 0x1000", {2, 2}, 1, 0x0fff, 0, false},
        {"refused, switch 0", {1, 3}, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Matrix a{1, 1, 1, 1};
        Vector x = c.b;
        const int sys = 4, mode = 0, n = 2;
        const double time = 1.5;
        std::vector<double> rwork(12);
        std::vector<int> iwork(6);
        int error = -1;
        solvers::linSolveReport(&sys, &mode, a.data(), &n, &n, x.data(), &time, &c.reportSwitch,
                                &c.flagsWord, rwork.data(), iwork.data(), &error);
        EXPECT_EQ(error, c.error);
        Entries want;
        if (c.lines && c.error == 0) {
            line(want, "... System of equations is singular at Time = 1.5");
            line(want, "...    Linear system of equations number = 4");
            line(want, "...    Variables X(i) which cannot be uniquely computed:");
            line(want, "... 2");
            line(want, "... Simulation continues with minimum norm solution.");
        } else if (c.lines) {
            line(want, " ");
            line(want, "LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 1.5");
            line(want, "   linear system of equations number = 4");
            line(want, " ");
        }
        EXPECT_EQ(log.entries, want);
        if (c.error == 0) {
            EXPECT_EQ(iwork[0], 0);  // the flags in the first n elements
            EXPECT_EQ(iwork[1], 1);
        }
    }
}

// ---- linSolveEquilibrated -----------------------------------------------------

struct Equilibrated {
    int n;
    Matrix a;
    std::vector<double> rwork;
    // One element more than the order: pivots[n] holds the rank that belongs to stored QR factors.
    std::vector<int> pivots;
    std::vector<int> flags;
    // 0 asks for a factorization, and the call records here which factors it left behind. Solving
    // again with the same object reuses them, so another matrix needs a new object.
    int state = 0;
    int status = -1;
    explicit Equilibrated(Matrix m, int order)
        : n(order), a(std::move(m)), rwork(static_cast<std::size_t>(order) * order + 6 * order),
          pivots(order + 1), flags(order, 7) {}
    // Method 2 goes with equilibration, and method 3 leaves QR factors even for a regular matrix,
    // where 0 ends with LU. The default number 7 is the system 7 of the expected log lines.
    Vector solve(Vector b, int method, const Vector* x0 = nullptr, const int* options = nullptr,
                 const char* const* names = nullptr, int sys = 7, double tol = kTol) {
        solvers::linSolveEquilibrated(&method, a.data(), &n, &n, b.data(),
                                      x0 != nullptr ? x0->data() : nullptr, &tol, pivots.data(),
                                      rwork.data(), flags.data(), &state, &status, &sys, names,
                                      options);
        return b;
    }
};

TEST_F(LinearSystems, EquilibratedRegularSystem) {
    CapturedLog log;
    Equilibrated e({1, 0, 0, 1}, 2);
    EXPECT_EQ(e.solve({1, 2}, 0), (Vector{1, 2}));
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.state, solvers::kLinStateLu);
    EXPECT_EQ(e.flags, (std::vector<int>{0, 0}));
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(LinearSystems, EquilibratedSingularSystems) {
    struct Case {
        const char* name;
        Matrix a;
        Vector b;
        int method;
        std::vector<int> options;
        int status;
        Vector x;
        std::vector<int> flags;
        std::vector<std::string> lines;
    };
    // {1, 0, 2, 0} is the equation x1 + 2 * x2 = 3 above a zero row. Its shortest solution is 3/5
    // * (1, 2) = {0.6, 1.2}; the larger second column carries the rank, so x1 is flagged.
    // Residuals are b - A*x: for all ones with b = {1, 3} and x = {1, 1} they are 1 - 2 = -1 and 3
    // - 2 = 1. Setting the third option turns status 2 into 1 but keeps the lines.
    const Case cases[] = {
        {"consistent", {1, 1, 1, 1}, {2, 2}, 0, {}, 1, {1, 1}, {0, 1}, {}},
        {"inconsistent",
         {1, 1, 1, 1},
         {1, 3},
         0,
         {},
         2,
         {1, 1},
         {0, 1},
         {"Residual component 1 of system 7 is -1.000000e+00",
          "Residual component 2 of system 7 is 1.000000e+00"}},
        {"inconsistent, option 3",
         {1, 1, 1, 1},
         {1, 3},
         0,
         {0, 0, 1},
         1,
         {1, 1},
         {0, 1},
         {"Residual component 1 of system 7 is -1.000000e+00",
          "Residual component 2 of system 7 is 1.000000e+00"}},
        {"zero row with equilibration", {1, 0, 2, 0}, {3, 0}, 2, {}, 1, {0.6, 1.2}, {1, 0}, {}},
        {"zero row, inconsistent",
         {1, 0, 2, 0},
         {3, 1},
         2,
         {},
         2,
         {0.6, 1.2},
         {1, 0},
         {"Residual component 2 of system 7 is 1.000000e+00"}},
        {"zero matrix", {0, 0, 0, 0}, {0, 0}, 0, {}, 1, {0, 0}, {1, 1}, {}},
        {"zero matrix never inverted",
         {0, 0, 0, 0},
         {1, 0},
         3,
         {},
         2,
         {0, 0},
         {1, 1},
         {"Residual component 1 of system 7 is 1.000000e+00"}},
        {"rank 1 of 2 by tol suffices", {1, 0, 0, 1e-12}, {1, 0}, 1, {}, 1, {1, 0}, {0, 1}, {}},
        {"retry at the larger rank", {1, 0, 0, 1e-12}, {1, 1}, 1, {}, 0, {1, 1e12}, {0, 0}, {}},
    };
    // For diag(1, 1e-12) the outcome depends on the right-hand side. {1, 0} is met at rank 1 with
    // x2 = 0 and status 1; {1, 1} leaves a residual of 1 in the second row, so the solve is
    // repeated at rank 2 and gives x2 = 1 / 1e-12 = 1e12 with status 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Equilibrated e(c.a, 2);
        const Vector x = e.solve(c.b, c.method, nullptr, c.options.empty() ? nullptr : c.options.data());
        EXPECT_EQ(e.status, c.status);
        EXPECT_LT(maxDiff(x, c.x), 1e-15 * std::max(1.0, normInf(c.x)));
        EXPECT_EQ(e.flags, c.flags);
        Entries want;
        for (const std::string& l : c.lines) info(want, l);
        EXPECT_EQ(log.entries, want);
        EXPECT_EQ(e.state & solvers::kLinStateFactorMask, solvers::kLinStateQr);
    }
}

// Integer matrices of rank n - 1 with b = A*1 plus 1e-3 in one component.
// Where that leaves b inconsistent, the full-rank retry after the failed
// rank-deficient solve must not answer with rounding blown up (once status 0
// with |x| = 2e11): status 2, the minimum-norm least-squares solution and its
// flags, as without a retry; the stored factors keep the lower rank. numpy
// tells consistency and gives the minimum-norm solution (of the unscaled
// system: with equilibration the norm is that of the scaled variables).
TEST_F(LinearSystems, SingularSystemIsRefusedAfterTheRetry) {
    struct System {
        int n;
        Matrix a;
        Vector b;
    };
    std::vector<System> systems;
    // The smallest: [[0, 11, -5], [8, -1, 7], [12, -7, 13]] (row-major).
    systems.push_back({3, {0, 8, 12, 11, -1, -7, -5, 7, 13}, {6, 14, 18.001}});
    systems.push_back({3, {0, 8, 12, 11, -1, -7, -5, 7, 13}, {6, 14, 18}});
    // The seed matters: one flag and rank n - 1 are expected below, which needs the n - 1 random
    // columns to be independent, and another seed might draw a matrix of lower rank.
    std::mt19937 gen(48);
    std::uniform_int_distribution<int> entry(-9, 9);
    for (int n = 3; n <= 5; ++n) {
        for (int k = 0; k < 130; ++k) {
            System s{n, Matrix(n * n), Vector(n, 0.0)};
            std::vector<int> c(n - 1);
            for (int& v : c) v = entry(gen);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n - 1; ++j) s.a[i + j * n] = entry(gen);
                // The last column is an integer combination of the others. Products and sums of
                // such small integers are exact in double, so the matrix is singular without any
                // rounding.
                for (int j = 0; j < n - 1; ++j) s.a[i + (n - 1) * n] += c[j] * s.a[i + j * n];
            }
            // Swaps the dependent column into a random place, so that the result cannot hinge on
            // it being last.
            const int last = std::uniform_int_distribution<int>(0, n - 1)(gen);
            for (int i = 0; i < n; ++i) std::swap(s.a[i + last * n], s.a[i + (n - 1) * n]);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) s.b[i] += s.a[i + j * n];
            // b stays consistent if the combination of rows that vanishes on A has a zero for this
            // component. That is why numpy, and not the construction, decides which status to
            // expect.
            s.b[std::uniform_int_distribution<int>(0, n - 1)(gen)] += 1e-3;
            systems.push_back(s);
        }
    }
    Vector input;
    for (const System& s : systems) {
        input.push_back(s.n);
        input.insert(input.end(), s.a.begin(), s.a.end());
        input.insert(input.end(), s.b.begin(), s.b.end());
    }
    // The matrices are sent by columns and reshaped by rows, hence the .T in the script. A system
    // answers with 1 + n numbers: 1 for inconsistent or 0, then the least-squares solution.
    const Vector want = testsupport::numpyNumbers(
        "v = np.loadtxt(sys.argv[1]); p = 0\n"
        "while p < len(v):\n"
        "    n = int(v[p]); a = v[p + 1:p + 1 + n * n].reshape(n, n).T; p += 1 + n * n\n"
        "    b = v[p:p + n]; p += n\n"
        "    x = np.linalg.lstsq(a, b, rcond=1e-9)[0]\n"
        "    r = np.linalg.norm(a @ x - b) / np.linalg.norm(b)\n"
        "    print(1 if r > 1e-8 else 0, ' '.join(repr(float(e)) for e in x))\n",
        testsupport::numbersText(input));
    std::size_t p = 0;
    int refused = 0;
    for (std::size_t k = 0; k < systems.size(); ++k) {
        const System& s = systems[k];
        ASSERT_LE(p + s.n + 1, want.size());
        const bool inconsistent = want[p] != 0;
        const Vector lstsq(want.begin() + p + 1, want.begin() + p + 1 + s.n);
        p += s.n + 1;
        refused += inconsistent ? 1 : 0;
        for (const int method : {0, 2}) {
            SCOPED_TRACE("system " + std::to_string(k) + " method " + std::to_string(method));
            CapturedLog log;
            Equilibrated e(s.a, s.n);
            const Vector x = e.solve(s.b, method);
            EXPECT_EQ(e.status, inconsistent ? 2 : 1);
            // Without equilibration the norm is that of x itself, so numpy's solution applies
            // directly, for the refused systems too.
            if (method == 0) {
                EXPECT_LT(maxDiff(x, lstsq), 1e-9 * std::max(1.0, normInf(lstsq)));
            } else if (!inconsistent) {
                // Equilibrated: the minimum norm in the scaled variables.
                EXPECT_LT(maxDiff(times(s.a, x), s.b), 1e-12 * normInf(s.b));
            }
            EXPECT_EQ(std::accumulate(e.flags.begin(), e.flags.end(), 0), 1);
            EXPECT_EQ(log.all().find("Residual component") != std::string::npos, inconsistent);
            // The factors kept have the lower rank: a further right-hand side
            // is residual-tested as well.
            ASSERT_EQ(e.state & solvers::kLinStateFactorMask, solvers::kLinStateQr);
            EXPECT_EQ(e.pivots[s.n], s.n - 1);
            // The state is no longer 0, so this call solves with the kept factors. solve() takes b
            // by value, so s.b is still the original right-hand side.
            e.solve(s.b, method);
            EXPECT_EQ(e.status, inconsistent ? 2 : 1);
        }
    }
    // At least 300 of the 2 + 3 * 130 = 392 systems have to be inconsistent, so that the refusal
    // after the retry is really exercised.
    EXPECT_GE(refused, 300);
}

TEST_F(LinearSystems, EquilibratedReportsNonFiniteValues) {
    // One-element systems: in larger ones LAPACK spreads a NaN to every component.
    const std::string longName(150, 'v');
    const char* longNames[] = {longName.c_str()};
    const char* shortNames[] = {"short"};
    // With the third option set the lines are still logged, but the status stays 0 even for a NaN.
    const int keepStatus[] = {0, 0, 1};
    // The limit is the largest double itself, reported like an infinity; its lower neighbour from
    // nextafter() passes. With the matrix {1} the solution equals the right-hand side, so one bad
    // value gives a line for each.
    const double big = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        double b;
        const char* const* names;
        const int* options;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"infinite rhs", kInf, nullptr, nullptr, 2,
         {"Rhs component 1 of system 7 is inf", "Solution component 1 of system 7 is inf"}},
        {"NaN, long name, option 3", kNaN, longNames, keepStatus, 0,
         {"Rhs component 1 of system 7 is nan",
          "In system 7 " + std::string(140, 'v') + "... = nan"}},
        {"the largest double counts", big, shortNames, nullptr, 2,
         {"Rhs component 1 of system 7 is 1.797693e+308", "In system 7 short = 1.797693e+308"}},
        {"just below it does not", std::nextafter(big, 0.0), shortNames, nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Equilibrated e({1}, 1);
        e.solve({c.b}, 0, nullptr, c.options, c.names);
        EXPECT_EQ(e.status, c.status);
        Entries want;
        for (const std::string& l : c.lines) info(want, l);
        EXPECT_EQ(log.entries, want);
    }
}

// Hilbert n = 8 with b = e1 is ill-conditioned but solvable (numpy reaches a
// backward error near 1e-12): neither core refuses it, and what they return
// explains b to well within the tolerance of the system's size.
TEST_F(LinearSystems, IllConditionedButSolvableSystemIsNotRefused) {
    const int n = 8;
    Matrix h(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) h[i + j * n] = 1.0 / (i + j + 1);
    Vector e1(n, 0.0);
    e1[0] = 1.0;
    // Backward error in the maximum norm, |b - A*x| / (|A| * |x| + |b|), with |b| = 1 for e1. A
    // large x enlarges the divisor, so this asks whether x solves a system close to the given one,
    // not whether x is close to the exact solution.
    const auto backwardError = [&](const Vector& x) {
        const Vector ax = times(h, x);
        double r = 0, hNorm = 0;
        for (int i = 0; i < n; ++i) {
            r = std::max(r, std::fabs(e1[i] - ax[i]));
            double row = 0;
            for (int j = 0; j < n; ++j) row += std::fabs(h[i + j * n]);
            hNorm = std::max(hNorm, row);
        }
        return r / (hNorm * normInf(x) + 1.0);
    };
    const MinNormResult m = minNorm(0, h, e1);
    // Status 0 and 1 are both accepted, since at this conditioning the numerical rank may come out
    // below 8.
    EXPECT_NE(m.status, 2);
    EXPECT_LT(backwardError(m.x), kTol);
    for (const int method : {0, 1, 3}) {
        SCOPED_TRACE(method);
        CapturedLog log;
        Equilibrated e(h, n);
        const Vector x = e.solve(e1, method);
        EXPECT_NE(e.status, 2) << log.all();
        EXPECT_LT(backwardError(x), kTol);
    }
    // The tiny inconsistent system is refused by the equilibrated core too.
    CapturedLog log;
    Equilibrated e({1, 1, 1, 1}, 2);
    e.solve({1e-10, 3e-10}, 0);
    EXPECT_EQ(e.status, 2);
    EXPECT_NE(log.all().find("Residual component 1 of system 7 is"), std::string::npos) << log.all();
}

TEST_F(LinearSystems, StoredFactorsSolveFurtherRightHandSides) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1, 1);
    struct Case {
        const char* name;
        Matrix a;
        int n, method, stored;
    };
    Matrix regular(9), singular(9);
    for (double& v : regular) v = u(rng);
    // Row scales far apart make the equilibration scale.
    for (int j = 0; j < 3; ++j) regular[1 + 3 * j] *= 1e6;
    singular = lowRank(3, 2, rng);
    const Case cases[] = {{"LU, scaled", regular, 3, 2, solvers::kLinStateLu},
                          {"QR", singular, 3, 0, solvers::kLinStateQr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Equilibrated kept(c.a, 3);
        Vector b1(3), b2(3);
        for (double& v : b1) v = u(rng);
        b2 = times(c.a, b1);  // consistent for the singular matrix
        kept.solve(b2, c.method);
        EXPECT_EQ(kept.state & solvers::kLinStateFactorMask, c.stored);
        if (c.stored == solvers::kLinStateLu) {
            EXPECT_NE(kept.state & solvers::kLinStateRowsScaled, 0);
        }
        // The first n * n = 9 elements of rwork are the stored factors. The copy taken before the
        // next solve shows afterwards whether they were left alone.
        const std::vector<double> factors(kept.rwork.begin(), kept.rwork.begin() + 9);
        const int stateBefore = kept.state;
        Vector b3 = times(c.a, Vector{0.5, -1, 2});
        const Vector again = kept.solve(b3, c.method);
        EXPECT_EQ(kept.state, stateBefore);
        EXPECT_TRUE(sameBits(Vector(kept.rwork.begin(), kept.rwork.begin() + 9), factors));
        // A new object has state 0 and factors from scratch. Equal bits mean that a solve with
        // kept factors, row scaling included, does the same arithmetic as a first solve.
        Equilibrated fresh(c.a, 3);
        EXPECT_TRUE(sameBits(again, fresh.solve(b3, c.method)));
    }
}

// {3, 0} exceeds x1 + x2 = 2 by 1. The shortest correction takes 0.5 from each variable and gives
// {2.5, -0.5}; without a reference vector the answer is {1, 1}.
TEST_F(LinearSystems, ReferenceVectorGivesTheNearestSolution) {
    Equilibrated e({1, 1, 1, 1}, 2);
    const Vector x0{3, 0};
    const Vector x = e.solve({2, 2}, 0, &x0);
    EXPECT_EQ(e.status, 1);
    EXPECT_LT(maxDiff(x, {2.5, -0.5}), 1e-15);
}

// ---- linSolveReportNamed and its entry points -------------------------------------

struct Named {
    Matrix a;
    // n * n + 6 * n = 16 reals for n = 2. The 5 integers below are n + 1 = 3 for pivots and rank,
    // followed by the n = 2 flags.
    std::vector<double> rwork = std::vector<double>(2 * 2 + 12);
    std::vector<int> iwork = std::vector<int>(5);
    int state = 0;
    int error = -1;
    Vector run(Vector b, int reportSwitch, int level, const char* const* names,
               const int* options = nullptr) {
        const int sys = 2, method = 0, n = 2;
        const double time = 0.5;
        // Clearing the state makes each run factor the matrix again, so one object can be run with
        // different options.
        state = 0;
        solvers::linSolveReportNamed(&sys, &method, a.data(), &n, &n, b.data(), nullptr, &time,
                                     &reportSwitch, &level, rwork.data(), iwork.data(), &state,
                                     names, &error, options);
        return b;
    }
};

TEST_F(LinearSystems, NamedReportLines) {
    const char* names[] = {"a", "b.c"};
    struct Case {
        const char* name;
        Vector b;
        int reportSwitch, level;
        bool withNames;
        int error;
        std::vector<std::pair<int, std::string>> lines;  // unit 1 or information 0
    };
    // The notice for a singular system needs switch 1 and a level of at least 80: level 79 and
    // switch 2 are both silent. With names a flagged variable is shown with its value, b.c = 1
    // from the solution {1, 1}; without them its index goes to unit 0 while the lines around it go
    // to unit 1. The refusal prints at switch 0 and level 0.
    const Case cases[] = {
        {"singular with names",
         {2, 2},
         1,
         80,
         true,
         0,
         {{1, "... System of equations is singular at Time = 0.5"},
          {1, "...    Linear system of equations number = 2"},
          {1, "... Variables which cannot be uniquely computed:"},
          {1, "b.c = 1"},
          {1, "... Simulation continues with minimum norm solution."}}},
        {"singular without names",
         {2, 2},
         1,
         99,
         false,
         0,
         {{1, "... System of equations is singular at Time = 0.5"},
          {1, "...    Linear system of equations number = 2"},
          {1, "...    Variables X(i) which cannot be uniquely computed:"},
          {0, "... 2"},
          {1, "... Simulation continues with minimum norm solution."}}},
        {"singular, level 79", {2, 2}, 1, 79, true, 0, {}},
        {"singular, switch 2", {2, 2}, 2, 80, true, 0, {}},
        {"refused always prints",
         {1, 3},
         0,
         0,
         false,
         1,
         {{0, "Residual component 1 of system 2 is -1.000000e+00"},
          {0, "Residual component 2 of system 2 is 1.000000e+00"},
          {1, "LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = 0.5"},
          {1, "...    Linear system of equations number = 2"},
          {1, "...    Variables X(i) which cannot be uniquely computed:"},
          {0, "... 2"},
          {1, "... NOT ACCEPTING SINCE TOO LARGE RESDIUAL"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Named s{{1, 1, 1, 1}};
        s.run(c.b, c.reportSwitch, c.level, c.withNames ? names : nullptr);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.iwork[3], 0);  // the flags from element n+2 on
        EXPECT_EQ(s.iwork[4], 1);
        Entries want;
        for (const auto& [unit, text] : c.lines) {
            if (unit == 1) {
                line(want, text);
            } else {
                info(want, text);
            }
        }
        EXPECT_EQ(log.entries, want);
    }
}

TEST_F(LinearSystems, OptionOneRelaxesTheTolerance) {
    CapturedLog log;
    const int relaxed[] = {1, 0, 0};
    // diag(1, 1e-7) passes the default tolerance and is solved by LU. With the first option set
    // the 1e-7 counts as zero, which leaves rank 1 and x2 flagged; b = {1, 0} is still met with x2
    // = 0, so the error stays 0.
    Named s{{1, 0, 0, 1e-7}};
    EXPECT_EQ(s.run({1, 0}, 0, 0, nullptr), (Vector{1, 0}));
    EXPECT_EQ(s.state, solvers::kLinStateLu);
    s.run({1, 0}, 0, 0, nullptr, relaxed);
    EXPECT_EQ(s.state, solvers::kLinStateQr);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.iwork[2], 1);  // rank
    EXPECT_EQ(s.iwork[4], 1);  // x(2) flagged
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(LinearSystems, EntryPointsShareOneFactorizationAcrossColumns) {
    // The matrix inverse's use: method flags 3, one state word for every column.
    const Matrix a{4, 1, 0, 2, 5, 1, 0, 3, 6};
    const int n = 3, sys = 0, method = 3, zero = 0;
    const double time = 0;
    std::vector<double> rwork(n * (n + 6) + 4);
    std::vector<int> iwork(2 * n + 1);
    // The state lives outside the loop: the first column factors the matrix, and the next two find
    // the state set and reuse what rwork and iwork hold. Resetting it for each column would factor
    // three times.
    int state = 0, error = -1;
    Matrix inv(9);
    std::vector<double> factors;
    for (int j = 0; j < n; ++j) {
        Vector e(3, 0.0);
        e[j] = 1.0;
        solvers::linSolveSimple(&sys, &method, a.data(), &n, &n, e.data(), &time, &zero, &zero,
                                rwork.data(), iwork.data(), &state, &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(state & solvers::kLinStateFactorMask, solvers::kLinStateQr);
        if (j == 0) factors.assign(rwork.begin(), rwork.begin() + 9);
        EXPECT_TRUE(sameBits(Vector(rwork.begin(), rwork.begin() + 9), factors));
        // The call solved A * x = e_j, so e now holds column j of the inverse.
        std::copy(e.begin(), e.end(), inv.begin() + 3 * j);
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += a[i + 3 * k] * inv[k + 3 * j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
        }
    }
    // The named forms reach the same core.
    const char* names[] = {"p", "q", "r"};
    // Options that are all 0 must act like no options, which the bitwise comparison of b1 and b2
    // checks.
    const int options[] = {0, 0, 0};
    Vector b1{1, 2, 3}, b2{1, 2, 3};
    // Two new state words at 0, so each call factors again although rwork and iwork still hold the
    // QR factors from the loop. Passing the loop's state would reuse those and not end with LU.
    int s1 = 0, s2 = 0;
    solvers::linSolveNamed(&sys, &zero, a.data(), &n, &n, b1.data(), &time, &zero, &zero,
                           rwork.data(), iwork.data(), &s1, names, &error);
    solvers::linSolveNamedOptions(&sys, &zero, a.data(), &n, &n, b2.data(), &time, &zero, &zero,
                                  rwork.data(), iwork.data(), &s2, names, &error, options);
    EXPECT_EQ(s1, solvers::kLinStateLu);
    EXPECT_TRUE(sameBits(b1, b2));
    EXPECT_LT(maxDiff(times(a, b1), {1, 2, 3}), 1e-14);
}

}  // namespace
