/*
 * Checks the routines that turn a redundant or rank-deficient linear system into a regular one:
 * they drop vanished or dependent rows, pick the unknowns that the remaining equations determine,
 * and append a row for each free unknown that fixes it at its current value. The square family
 * packs the nonzero rows first and then completes the matrix; the rectangular one chooses rows and
 * columns together and records them in status words. Both keep pivots in the integer array iw from
 * one call to the next, so a selection must come before a check and the order of calls within a
 * test matters.
 */
#include "solvers/linear/redundant_systems.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/state/kernel_state.h"
#include "solvers/linear/linear_systems.h"
#include "tests/solvers/python_numbers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;
using Vector = std::vector<double>;
using Ints = std::vector<int>;

// A fresh state with a run-flags block of its own.
class Redundant : public testsupport::FreshKernelState {
protected:
    // Installs the fixture's own zeroed block after the base set-up. The accessors below refer to
    // the same array, so a test can set the evaluation state and read back an event request.
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::setModelViews(nullptr, runFlags.data());
    }
    int& evaluationState() { return runFlags[kernel::runflag::kEvaluationState]; }
    int& pendingEvent() { return runFlags[kernel::runflag::kPendingEvent]; }
    std::array<int, kernel::runflag::kLength> runFlags{};
};

// Runs f as a model evaluation; returns its status and the captured texts.
template <class F>
int modelCall(F&& f, std::string* texts) {
    CapturedLog log;
    const int status = kernel::runModelEvaluation(f);
    *texts = log.all();
    return status;
}

// Solves the n x n system with the plain core; status 0 expected.
Vector solve(Vector a, Vector b) {
    const int n = static_cast<int>(b.size()), mode = 0;
    const double tol = solvers::kLinearSystemTolerance;
    Ints flags(n), iwork(2 * n);
    Vector rwork(n * n + 4 * n);
    int status = -1;
    solvers::linSolveMinNorm(&mode, a.data(), &n, &n, b.data(), &tol, flags.data(), rwork.data(),
                             iwork.data(), &status);
    EXPECT_EQ(status, 0);
    return b;
}

// The row counts from 1, the columns from 0. Multiplying by {1, 10, 100} reads a row of digits
// back as one number: [4 5 6] gives 4 + 50 + 600 = 654.
double rowTimes(const Vector& a, int ld, int row, int cols, const Vector& x) {
    double s = 0;
    for (int j = 0; j < cols; ++j) s += a[(row - 1) + j * ld] * x[j];
    return s;
}

TEST_F(Redundant, MarkNonPivots) {
    struct Case {
        const char* name;
        int k, n;
        Ints piv;
        Ints mark;
    };
    // piv lists pivots counted from 1, and mark gets 1 for the indices not among the first k: k =
    // 2 with {1, 2, 3} marks index 3. A leading 0 means no history and marks nothing, and with k =
    // n nothing is left to mark, whatever piv says.
    const Case cases[] = {
        {"full history", 2, 4, {3, 4, 0, 0}, {1, 1, 0, 0}},
        {"no history", 2, 4, {0, 4, 0, 0}, {0, 0, 0, 0}},
        {"partial history", 2, 3, {2, 0, 0}, {1, 0, 1}},
        {"identity", 2, 3, {1, 2, 3}, {0, 0, 1}},
        {"k = n", 3, 3, {3, 3, 3}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ints mark(c.n, 9);  // exactly n: nothing beyond is touched
        solvers::redundMarkNonPivots(c.k, c.n, c.piv.data(), mark.data());
        EXPECT_EQ(mark, c.mark);
    }
    Ints rows(3, 9), cols(2, 9);
    // One pivot is in use, row 3 and column 2, so rows 1 and 2 and column 1 are marked. If the
    // second entry of rowPiv counted, row 2 would be unmarked.
    const Ints rowPiv{3, 2}, colPiv{2, 2};
    solvers::redundMarkRowsCols(0, 1, 2, 3, rowPiv.data(), colPiv.data(), rows.data(), cols.data());
    EXPECT_EQ(rows, (Ints{1, 1, 0}));
    EXPECT_EQ(cols, (Ints{1, 0}));
}

TEST_F(Redundant, ScaledTranspose) {
    const Vector a{1, 3, -2, 4};  // [[1, -2], [3, 4]]
    Vector q(4, 0.0);
    solvers::redundScaledTranspose(a.data(), q.data(), 1, 2, nullptr);
    EXPECT_EQ(q, (Vector{1, -2, 0, 0}));
    const Vector w{2, 4};
    solvers::redundScaledTranspose(a.data(), q.data(), 2, 2, w.data());
    // Q(j, i) = A(i, j)/w(j), then row j over 1 + sum |Q(j, :)|.
    EXPECT_DOUBLE_EQ(q[0], 0.5 / 3.0);
    EXPECT_DOUBLE_EQ(q[2], 1.5 / 3.0);
    EXPECT_DOUBLE_EQ(q[1], -0.5 / 2.5);
    EXPECT_DOUBLE_EQ(q[3], 1.0 / 2.5);
}

TEST_F(Redundant, DropZeroRows) {
    const int n = 3;
    // Rows: [1 2 3], [0 0 0], [4 5 6].
    Vector a{1, 0, 4, 2, 0, 5, 3, 0, 6};
    Ints iw(4 * n + 1, 0);
    solvers::redundDropZeroRows(1, a.data(), 0, 0, 1, 3, n, iw.data());
    EXPECT_EQ(iw[3 * n], 2);
    EXPECT_EQ(rowTimes(a, n, 2, n, {1, 10, 100}), 654);  // row 3 moved to row 2
    EXPECT_EQ(rowTimes(a, n, 1, n, {1, 10, 100}), 321);
    // The number of kept rows is at 3n and the activity flag of row i at 3n + i, indexed by the
    // place before packing: row 2 was zero, row 3 was not.
    EXPECT_EQ((Ints{iw[3 * n + 2], iw[3 * n + 3]}), (Ints{0, 1}));

    // Tracked: b moves along; a row that was zero last time is reported.
    Vector t{1, 0, 4, 2, 0, 5, 3, 0, 6}, b{7, 8, 9}, d(4, -1.0);
    Ints tw(4 * n + 1, 0);
    tw[3 * n + 2] = 1;  // row 2 was active, row 3 was not
    solvers::redundDropZeroRowsTracked(1, t.data(), 0, b.data(), 1, 3, n, tw.data(), 0, d.data());
    EXPECT_EQ(tw[3 * n], 2);
    EXPECT_EQ(b[1], 9);
    // d reports the new place, not the old one: the original row 3 is newly active and now stands
    // second, so d[1] is set.
    EXPECT_EQ(d, (Vector{0.0, 1.0, 0.0, 0.0}));
    // NaN counts as nonzero: nothing dropped, nothing moved.
    Vector nan{1, std::nan(""), 4, 2, 0, 5, 3, 0, 6};
    Ints nw(4 * n + 1, 0);
    solvers::redundDropZeroRows(1, nan.data(), 0, 0, 1, 3, n, nw.data());
    EXPECT_EQ(nw[3 * n], 3);
    EXPECT_TRUE(std::isnan(nan[1]));
}

// Square family: rows [1 1 0], [0 0 0] (vanished), [0 1 1] at x = (0.5, 0.2, 0.7).
struct Square {
    static constexpr int n = 3;
    Vector a{1, 0, 0, 1, 0, 1, 0, 0, 1};
    Vector b{3, 0, 5};
    Vector x{0.5, 0.2, 0.7};
    // The pivot history fills the first entries of iw, the kept-row count is at 3n and the row
    // flags follow. In s each free unknown has a column of n, and xf holds its fixed value.
    Ints iw = Ints(4 * n + 1, 0);
    Vector q = Vector(n * n), s = Vector(n * (n - 1)), xf = Vector(n - 1), d = Vector(4);
};

TEST_F(Redundant, CompletedSquareSystemFixesTheFreeUnknown) {
    Square sq;
    solvers::redundDropZeroRowsTracked(1, sq.a.data(), 0, sq.b.data(), 1, 3, sq.n, sq.iw.data(), 0,
                                       sq.d.data());
    ASSERT_EQ(sq.iw[3 * sq.n], 2);
    sq.d.assign(4, 0.0);  // no newly active row
    // Appends the row [0 0 1] with right-hand side 0.7 to the two kept equations. Solving then
    // gives y3 = 0.7, y2 = 5 - 0.7 = 4.3 and y1 = 3 - 4.3 = -1.3.
    solvers::redundComplete(sq.a.data(), sq.q.data(), sq.b.data(), 1, 3, sq.n, sq.iw.data(),
                            sq.s.data(), sq.x.data(), sq.xf.data());
    // Unknowns 1 and 2 are determined; 3 is fixed at its value.
    EXPECT_EQ((Vector{sq.s[0], sq.s[1], sq.s[2]}), (Vector{0, 0, 1}));
    EXPECT_EQ(sq.xf[0], 0.7);
    const Vector y = solve(sq.a, sq.b);
    EXPECT_NEAR(y[0] + y[1], 3, 1e-15);
    EXPECT_NEAR(y[1] + y[2], 5, 1e-15);
    EXPECT_EQ(y[2], 0.7);

    // The same equations keep the choice; the history is not touched.
    const Ints history(sq.iw.begin(), sq.iw.begin() + 3);
    Vector same{1, 0, 0, 1, 1, 0, 0, 1, 0};  // rows [1 1 0], [0 1 1]
    EXPECT_EQ(solvers::redundCheckFreeNoScale(same.data(), sq.q.data(), 2, 3, sq.iw.data(),
                                              sq.s.data()),
              0);
    // Equations that need unknown 3 determined ([1 1 0], [1 1 1]) would change it.
    Vector changed{1, 1, 0, 1, 1, 0, 0, 1, 0};
    // Columns 1 and 2 are equal here, so fixing unknown 3 would leave two conditions on x1 + x2
    // and none to separate them. The stored choice no longer gives a regular system.
    EXPECT_EQ(solvers::redundCheckFree(changed.data(), sq.q.data(), 2, 3, sq.iw.data(), sq.s.data(),
                                       nullptr),
              1);
    EXPECT_EQ(Ints(sq.iw.begin(), sq.iw.begin() + 3), history);

    // The checked completion requests an event for it and fills b from xf.
    Vector completed = changed;
    Vector b{3, 4, 0};
    solvers::redundCompleteChecked(completed.data(), sq.q.data(), b.data(), 0, 2, 3, sq.iw.data(),
                                   sq.s.data(), sq.xf.data());
    EXPECT_EQ(pendingEvent(), 1);
    EXPECT_EQ(b[2], 0.7);
    EXPECT_EQ(completed, changed);  // c equals cPrev: rows kept
    // Passing 1 instead of 2 no longer matches the two rows recorded in iw, so the fixing row is
    // written out this time: the product 100 means row 3 is [0 0 1].
    solvers::redundCompleteChecked(completed.data(), sq.q.data(), b.data(), 0, 1, 3, sq.iw.data(),
                                   sq.s.data(), sq.xf.data());
    EXPECT_EQ(rowTimes(completed, 3, 3, 3, {1, 10, 100}), 100);

    // No check, no request, while a Jacobian is evaluated.
    pendingEvent() = 0;
    evaluationState() = kernel::kEvaluationJacobian;
    EXPECT_EQ(solvers::redundCheckFree(changed.data(), sq.q.data(), 2, 3, sq.iw.data(), sq.s.data(),
                                       nullptr),
              0);
    solvers::redundCompleteChecked(completed.data(), sq.q.data(), b.data(), 0, 2, 3, sq.iw.data(),
                                   sq.s.data(), sq.xf.data());
    EXPECT_EQ(pendingEvent(), 0);
}

TEST_F(Redundant, TheChoiceIsSticky) {
    const int n = 3, c = 1;
    Vector a{1, 0, 0, 1, 0, 0, 1, 0, 0};  // one equation x1 + x2 + x3
    Vector q(9), s(9);
    Ints iw(4 * n + 1, 0);
    solvers::redundSelectFreeNoScale(a.data(), q.data(), c, 0, n, iw.data(), s.data());
    EXPECT_EQ(iw[0], 1);
    // 1.05 for x2 would win a fresh choice; against the history it weighs 0.945.
    Vector nudged{1, 0, 0, 1.05, 0, 0, 1, 0, 0};
    EXPECT_EQ(solvers::redundCheckFreeNoScale(nudged.data(), q.data(), c, n, iw.data(), s.data()), 0);
    solvers::redundSelectFreeNoScale(nudged.data(), q.data(), c, 0, n, iw.data(), s.data());
    EXPECT_EQ(iw[0], 1);
    // The history weighs a challenger by 0.9, and 1.2 * 0.9 = 1.08 exceeds the 1 of the current
    // choice, so here a change is reported.
    Vector pushed{1, 0, 0, 1.2, 0, 0, 1, 0, 0};
    EXPECT_EQ(solvers::redundCheckFreeNoScale(pushed.data(), q.data(), c, n, iw.data(), s.data()), 1);
    // Weights: S holds 1/w(j) at the free unknowns.
    const Vector w{1, 2, 4};
    solvers::redundSelectFree(a.data(), q.data(), c, 0, n, iw.data(), s.data(), w.data());
    // Unknowns 2 and 3 are free, so the first column of S has 1/2 at index 1 and the second, which
    // starts at 3, has 1/4 at index 2.
    EXPECT_EQ(s[1], 0.5);
    EXPECT_EQ(s[3 + 2], 0.25);
}

TEST_F(Redundant, NewlyActiveRowsHoldAtTheCurrentPoint) {
    Square sq;
    sq.iw[3 * sq.n + 2] = 0;  // row 2 and row 3 were both inactive
    Vector a{1, 0, 2, 1, 0, 1, 0, 0, 1};  // rows [1 1 0], [0 0 0], [2 1 1]
    // The 99 must not survive. Row 3 becomes active in this call, so its right-hand side is
    // replaced by its value at x, 2*0.5 + 0.2 + 0.7 = 1.9, and the current point satisfies the new
    // row.
    Vector b{3, 0, 99};
    solvers::redundDropZeroRowsTracked(1, a.data(), 0, b.data(), 1, 3, sq.n, sq.iw.data(), 0,
                                       sq.d.data());
    solvers::redundCompleteTracked(a.data(), sq.q.data(), b.data(), 1, 3, sq.n, sq.iw.data(),
                                   sq.s.data(), sq.x.data(), sq.xf.data(), sq.d.data());
    const double atX = 2 * 0.5 + 0.2 + 0.7;
    EXPECT_EQ(b[1], atX);
    EXPECT_EQ(sq.d[1], 1.0);
    EXPECT_EQ(sq.d[3], atX);
    EXPECT_NEAR(rowTimes(a, 3, 2, 3, sq.x), b[1], 1e-15);
}

// Rectangular family, P = [[1, 1], [2, 2], [1, 0]] with n = 3.
struct Full {
    static constexpr int M = 3, N = 2, n = 3;
    Vector p{1, 2, 1, 1, 2, 0};
    Vector q = Vector(M * N);
    Ints iw = Ints(4 * n + M + N, 0);
    Ints status = Ints(M + N, 0);
    void select(int msq, double* S = nullptr, const double* x = nullptr, double* xf = nullptr) {
        solvers::redundSelectFull(p.data(), q.data(), M, M, N, msq, n, iw.data(), status.data(), S,
                                  x, xf);
    }
    int check(int msq) {
        return solvers::redundCheckFull(p.data(), q.data(), M, M, N, msq, n, iw.data(),
                                        status.data());
    }
};

TEST_F(Redundant, LeadingBlockMustKeepItsRank) {
    Full f;
    std::string texts;
    // With msq = 2 both leading rows must stay, but [1 1] and [2 2] have rank 1, so the selection
    // ends the model evaluation with status 1.
    EXPECT_EQ(modelCall([&] { f.select(2); }, &texts), 1);
    EXPECT_NE(texts.find("Redundant linear system was too singular, rank=1\n"), std::string::npos)
        << texts;
    EXPECT_EQ(f.check(2), 1);
}

TEST_F(Redundant, StatusWordsRecordTheChoiceAndItsChanges) {
    Full f;
    // In a status word 1 means kept now, 2 kept before, 8 changed and 16 changed along with the
    // counts; the words expected in this test all contain 4. Rows come first, then columns. With
    // msq = 1 row 1 must stay, and row 3 joins it because row 2 is only twice row 1.
    f.select(1);
    EXPECT_EQ(f.status, (Ints{5, 4, 5, 5, 5}));  // rows 1 and 3, both columns
    EXPECT_EQ(f.check(1), 0);
    f.select(1);
    EXPECT_EQ(f.status, (Ints{7, 4, 7, 7, 7}));  // unchanged: only value 4 added

    // Row 2 instead of row 3 (3 - 2 = 3 beats |0 - 1| even weighted).
    f.p = {1, 2, 1, 1, 5, 0};
    // Clearing column 1 with row 1 leaves 5 - 2 = 3 in row 2 and 0 - 1 = -1 in row 3. Row 2
    // therefore goes from 4 to 1 + 4 + 8 = 13 and row 3 from 7 to 2 + 4 + 8 = 14.
    EXPECT_EQ(f.check(1), 1);
    // Copied before the next selection, so it still carries the words 7, 4, 7, 7, 7 and the rank-1
    // case starts from rows 1 and 3.
    Full keep = f;
    f.select(1);
    EXPECT_EQ(f.status, (Ints{7, 13, 14, 7, 7}));

    // Rank 1: row 3 and column 2 dropped, the counts change.
    keep.p = {1, 2, 3, 1, 2, 3};
    Vector s(2 * 2, -1.0), xf(1, 0.0);
    const Vector x{0.25, 0.75};
    // The dropped row and column read 2 + 4 + 8 + 16 = 30. Column 2 becomes free, so S gets the
    // unit vector (0, 1) and xf the current x2 = 0.75.
    keep.select(1, s.data(), x.data(), xf.data());
    EXPECT_EQ(keep.status, (Ints{7, 4, 30, 7, 30}));
    EXPECT_EQ((Vector{s[0], s[1]}), (Vector{0, 1}));
    EXPECT_EQ(xf[0], 0.75);
    EXPECT_EQ(keep.iw[1], 0);  // pivots from info on cleared
    EXPECT_EQ(keep.iw[3 + 1], 0);

    // While linearizing the check answers 0 whatever the matrix.
    evaluationState() = kernel::kEvaluationLinearizing;
    keep.p = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(keep.check(1), 0);
}

TEST_F(Redundant, CompletedRectangularSystem) {
    // Rows [1 2], [2 4]: no leading block, rank 1, row 2 and column 2 kept.
    const int M = 2, N = 2, n = 2;
    Vector p{1, 2, 2, 4}, q(4), s(2), xf(1);
    Ints iw(4 * n + M + N, 0), status(M + N, 0);
    const Vector x{3, 1};
    // The largest element, 4, sits in row 2 and column 2, which are kept. Unknown 1 is free and
    // gets fixed at x1 = 3.
    solvers::redundSelectFull(p.data(), q.data(), M, M, N, 0, n, iw.data(), status.data(), s.data(),
                              x.data(), xf.data());
    EXPECT_EQ(status, (Ints{4, 5, 4, 5}));
    EXPECT_EQ(xf[0], 3);

    Vector gathered(4, -1);
    solvers::redundGatherRowsTo(p.data(), gathered.data(), M, M, n, status.data());
    EXPECT_EQ(gathered, (Vector{2, 1, 4, 0}));

    Vector a = p, b{5, 10};
    // The kept row [2 4] comes first, then the fixing row [1 0], and b is packed the same way: 10
    // from row 2, then 3 from xf. The solution is y1 = 3 and y2 = (10 - 6)/4 = 1.
    solvers::redundBuildSystem(a.data(), b.data(), xf.data(), M, M, n, status.data());
    EXPECT_EQ(a, gathered);
    EXPECT_EQ(b, (Vector{10, 3}));
    const Vector y = solve(a, b);
    EXPECT_EQ(y[0], 3);
    EXPECT_NEAR(2 * y[0] + 4 * y[1], 10, 1e-15);

    const Vector res{0.5, -0.25}, cval{2.5};
    Vector out(2, 0.0);
    // The kept row 2 passes on its residual -0.25, and the free unknown adds x1 - cval = 3 - 2.5 =
    // 0.5.
    solvers::redundResiduals(M, n, out.data(), status.data(), res.data(), s.data(), x.data(),
                             cval.data());
    EXPECT_EQ(out, (Vector{-0.25, 0.5}));

    Vector again = p, bb{5, 10};
    std::string texts;
    EXPECT_EQ(modelCall(
                  [&] {
                      // Column 1 is free, but without xf there is no value to fix it at, so the
                      // call ends as an error.
                      solvers::redundBuildSystem(again.data(), bb.data(), nullptr, M, M, n,
                                                 status.data());
                  },
                  &texts),
              1);
    EXPECT_NE(texts.find("Unexpected loss of rank for linear system."), std::string::npos);
}

TEST_F(Redundant, RankDeficientRectangularSystemsAgainstNumpy) {
    std::mt19937 rng(31);
    std::normal_distribution<double> g;
    const int M = 6, N = 5, n = 6, r = 3, msq = 2;
    // P = U*V' of rank 3.
    Vector u(M * r), v(N * r), p(M * N, 0.0);
    for (double& e : u) e = g(rng);
    for (double& e : v) e = g(rng);
    for (int i = 0; i < M; ++i) {
        for (int j = 0; j < N; ++j) {
            for (int k = 0; k < r; ++k) p[i + j * M] += u[i + k * M] * v[j + k * N];
        }
    }
    const Vector rank = testsupport::numpyNumbers(
        "p = np.array([float(v) for v in open(sys.argv[1]).read().split()]).reshape((6, 5), "
        "order='F')\nprint(np.linalg.matrix_rank(p))\n",
        testsupport::numbersText(p));
    ASSERT_EQ(rank.size(), 1u);
    // x0 only serves to make b consistent; x is the current point, whose 0.25 the free unknowns
    // must keep.
    Vector q(M * N), s(N * N), xf(N), x0(N), x(N, 0.25);
    for (double& e : x0) e = g(rng);
    Ints iw(4 * n + M + N, 0), status(M + N, 0);
    solvers::redundSelectFull(p.data(), q.data(), M, M, N, msq, n, iw.data(), status.data(),
                              s.data(), x.data(), xf.data());
    int rows = 0, cols = 0;
    for (int i = 0; i < M; ++i) rows += status[i] & 1;
    for (int j = 0; j < N; ++j) cols += status[M + j] & 1;
    EXPECT_EQ(rows, rank[0]);
    EXPECT_EQ(cols, rank[0]);
    EXPECT_EQ(status[0] & status[1] & 1, 1);  // the leading block stays

    // The completed system (the kept rows, the free columns fixed) is regular,
    // and its solution satisfies every equation of the consistent system.
    Vector b(M, 0.0);
    for (int i = 0; i < M; ++i) b[i] = rowTimes(p, M, i + 1, N, x0);
    Vector a(N * N, 0.0), rhs(N);
    solvers::redundGatherRows(p.data(), M, a.data(), N, M, N, status.data());
    // The gathered rows stand in ascending order of their original index, so b has to be packed by
    // the same scan. The values in xf then fill the last N - k places, one for each fixing row.
    int k = 0;
    for (int i = 0; i < M; ++i) {
        if ((status[i] & 1) != 0) rhs[k++] = b[i];
    }
    for (int i = k; i < N; ++i) rhs[i] = xf[i - k];
    const Vector y = solve(a, rhs);
    // y need not equal x0. The dropped rows are combinations of the kept ones and b is consistent,
    // so they hold as well.
    for (int i = 1; i <= M; ++i) EXPECT_NEAR(rowTimes(p, M, i, N, y), b[i - 1], 1e-12) << i;
    for (int j = 0; j < N; ++j) {
        if ((status[M + j] & 1) == 0) {
            EXPECT_NEAR(y[j], 0.25, 1e-14);
        }
    }

    // A small perturbation keeps the choice.
    const Ints before = status;
    // The noise generally lifts the exact rank above 3, yet at 1e-10 the remainder must still
    // count as zero, or further rows and columns would be taken in.
    Vector perturbed = p;
    for (double& e : perturbed) e += 1e-10 * g(rng);
    EXPECT_EQ(solvers::redundCheckFull(perturbed.data(), q.data(), M, M, N, msq, n, iw.data(),
                                       status.data()),
              0);
    solvers::redundSelectFull(perturbed.data(), q.data(), M, M, N, msq, n, iw.data(),
                              status.data(), nullptr, nullptr, nullptr);
    // Only the kept bit is compared, since a second selection alters the others, for example from
    // 5 to 7.
    for (int i = 0; i < M + N; ++i) EXPECT_EQ(status[i] & 1, before[i] & 1) << i;
}

}  // namespace
