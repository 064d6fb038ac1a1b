// Square linear systems with conditional equations: all-zero rows are
// dropped, the unknowns of the remaining rows are chosen by weighted partial
// pivoting on their transpose, and the free unknowns are fixed at their
// current values.

#include <algorithm>
#include <cmath>

#include "base/one_based.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/state/model_views.h"
#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/weighted_lu.h"
#include "solvers/linear/redundant_systems.h"
#include "solvers/linear/redundant_systems_impl.h"

namespace solvers {

namespace {

using base::Mat1;

// The named parts of the integer work of the square family.
struct SquareWork {
    // The caller's array of 4n + 1 ints. With n = 3 the history is iw[0..2], the flags iw[3..5],
    // the scratch pivots iw[6..8], the count iw[9] and the activities iw[10..12].
    int* iw;
    int n;
    int* history() const { return iw; }
    int* flags() const { return iw + n; }
    int* scratchPivots() const { return iw + 2 * n; }
    int& count() const { return iw[3 * n]; }
    int& active(int row) const { return iw[3 * n + row]; }
};

// Q and the flags of a new choice; the flags mark the previous free unknowns.
void prepareChoice(const double* A, double* Q, int c, int n, const SquareWork& iw,
                   const double* w) {
    redundScaledTranspose(A, Q, c, n, w);
    // The flags come from the history as it stands, so they must be set before a factorization
    // writes its pivots over it.
    redundMarkNonPivots(c, n, iw.history(), iw.flags());
}

// S := the selection of the unknowns that the pivots leave beyond position c.
void buildSelection(double* S, int c, int start, int n, const int* pivots, const double* w) {
    base::Mat1<double> s(S, n, std::max(n - start, 0));
    // When more than start equations are kept, the columns past n - c stay zero and give zeros in
    // S'*x.
    for (int k = 1; k <= n - start; ++k) {
        for (int j = 1; j <= n; ++j) s(j, k) = 0.0;
    }
    // S has room for n - start columns only.
    const int freeCount = std::min(n - c, n - start);
    int k = 0;
    for (int j = 1; j <= n && k < freeCount; ++j) {
        // An index that ends within the first c positions is determined by an equation; the others
        // are free. With n = 3, c = 1 and pivots {3}, unknown 3 ends at position 1, so columns 1
        // and 2 select unknowns 1 and 2.
        if (detail::finalPosition(j, std::min(c, n), pivots) <= c) continue;
        ++k;
        s(j, k) = w != nullptr ? 1.0 / w[j - 1] : 1.0;
    }
}

// Rows c+1..n of A := the columns 1..n-c of S; b(i) := xf(i-c).
void completeRows(double* A, double* b, int c, int n, const double* S, const double* xf) {
    base::Mat1<double> a(A, n, n);
    base::Mat1<const double> s(S, n, std::max(n - c, 0));
    // Row i now reads S(:, i-c)'*x = xf(i-c), so each added row pins one free unknown.
    for (int i = c + 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) a(i, j) = s(j, i - c);
        b[i - 1] = xf[i - c - 1];
    }
}

void dropZeroRows(int recount, double* A, double* b, int start, int end, int n, int* iwork,
                  double* d) {
    const SquareWork iw{iwork, n};
    base::Mat1<double> a(A, n, n);
    // Without a recount the count and activities of an earlier call decide which rows move,
    // whatever A holds now.
    if (recount != 0) {
        iw.count() = start;
        for (int i = start + 1; i <= end; ++i) {
            int now = 0;
            for (int j = 1; j <= n && now == 0; ++j) {
                if (!(a(i, j) == 0.0)) now = 1;  // NaN counts as nonzero
            }
            if (d != nullptr) {
                // Needs the activity from the previous count, so it comes before the flag is
                // overwritten below.
                d[i - start - 1] = now != 0 && iw.active(i) == 0 ? 1.0 : 0.0;
                d[end - start + i - start - 1] = 0.0;
            }
            iw.active(i) = now;
            iw.count() += now;
        }
    }
    if (iw.count() == end) return;
    int to = start;
    for (int i = start + 1; i <= end; ++i) {
        if (iw.active(i) == 0) continue;
        // The target never passes i, so no row is overwritten before it is read. With start = 1,
        // end = 4 and only row 2 inactive, rows 3 and 4 move to 2 and 3.
        ++to;
        if (to == i) continue;
        for (int j = 1; j <= n; ++j) a(to, j) = a(i, j);
        if (b != nullptr) b[to - 1] = b[i - 1];
    }
}

bool evaluatingJacobian() {
    const int* flags = kernel::getRunFlagsBlock();
    return flags != nullptr && flags[kernel::runflag::kEvaluationState] != 0;
}

}  // namespace

namespace detail {

// Follows a single index through the swaps instead of permuting an array. With piv = {3, 3} and k
// = 2, index 1 goes to 3 in the first swap and to 2 in the second.
int finalPosition(int r, int k, const int* piv) {
    for (int j = 1; j <= k; ++j) {
        const int p = piv[j - 1];
        if (p == 0) break;
        if (r == j) {
            r = p;
        } else if (r == p) {
            r = j;
        }
    }
    return r;
}

}  // namespace detail

void redundMarkNonPivots(int k, int n, const int* piv, int* mark) {
    if (n <= 0) return;
    std::fill(mark, mark + n, 0);
    if (piv[0] == 0) return;
    if (k <= 0) {
        std::fill(mark, mark + n, 1);
        return;
    }
    k = std::min(k, n);
    if (piv[k - 1] != 0) {
        // A full history leaves exactly n - k indices beyond position k.
        int found = 0;
        // Stops once n - k indices are found. With n = 4, k = 2 and piv = {2, 4}, indices 1 and 3
        // end at 4 and 3 and are marked; index 4 is not looked at.
        for (int r = 1; r <= n && found < n - k; ++r) {
            if (detail::finalPosition(r, k, piv) > k) {
                mark[r - 1] = 1;
                ++found;
            }
        }
        return;
    }
    for (int r = 1; r <= n; ++r) {
        const int p = detail::finalPosition(r, k, piv);
        // Testing p > k first keeps the read of piv within its k entries. With n = 3, k = 2 and
        // piv = {2, 0}, index 1 stops at position 2, which has no interchange, and is marked.
        if (p > k || piv[p - 1] == 0) mark[r - 1] = 1;
    }
}

void redundMarkRowsCols(int, int k, int nCols, int nRows, const int* rowPiv, const int* colPiv,
                        int* rowMark, int* colMark) {
    redundMarkNonPivots(k, nRows, rowPiv, rowMark);
    redundMarkNonPivots(k, nCols, colPiv, colMark);
}

void redundScaledTranspose(const double* A, double* Q, int c, int n, const double* w) {
    if (n <= 0 || c <= 0) return;
    base::Mat1<const double> a(A, n, n);
    base::Mat1<double> q(Q, n, c);
    for (int i = 1; i <= c; ++i) {
        for (int j = 1; j <= n; ++j) q(j, i) = w != nullptr ? a(i, j) / w[j - 1] : a(i, j);
    }
    if (w == nullptr) return;
    for (int j = 1; j <= n; ++j) {
        // Starting at 1 keeps the divisor positive for a zero row. Elements 1 and -3 give the sum
        // 5 and become 0.2 and -0.6.
        double sum = 1.0;
        for (int i = 1; i <= c; ++i) sum += std::abs(q(j, i));
        for (int i = 1; i <= c; ++i) q(j, i) /= sum;
    }
}

void redundDropZeroRows(int recount, double* A, int, int, int start, int end, int n, int* iw) {
    dropZeroRows(recount, A, nullptr, start, end, n, iw, nullptr);
}

void redundDropZeroRowsTracked(int recount, double* A, int, double* b, int start, int end, int n,
                               int* iw, int, double* d) {
    dropZeroRows(recount, A, b, start, end, n, iw, d);
}

void redundSelectFree(const double* A, double* Q, int c, int start, int n, int* iwork, double* S,
                      const double* w) {
    const SquareWork iw{iwork, n};
    prepareChoice(A, Q, c, n, iw, w);
    int info = 0;
    // The rows of Q are unknowns, so the row pivots name the unknowns that the c equations
    // determine.
    numerics::DGETRFW(&n, &c, Q, &n, iw.history(), iw.flags(), &info);
    if (info != 0) return;
    buildSelection(S, c, start, n, iw.history(), w);
}

void redundSelectFreeNoScale(const double* A, double* Q, int c, int start, int n, int* iw,
                             double* S) {
    redundSelectFree(A, Q, c, start, n, iw, S, nullptr);
}

int redundCheckFree(const double* A, double* Q, int c, int n, int* iwork, const double* S,
                    const double* w) {
    if (evaluatingJacobian()) return 0;
    const SquareWork iw{iwork, n};
    // The factorization writes to this copy so that a check leaves the history alone; the flags
    // and Q are overwritten.
    std::copy_n(iw.history(), n, iw.scratchPivots());
    prepareChoice(A, Q, c, n, iw, w);
    int info = 0;
    numerics::DGETRFW(&n, &c, Q, &n, iw.scratchPivots(), iw.flags(), &info);
    if (info != 0) return 1;
    base::Mat1<const double> s(S, n, std::max(n - c, 0));
    int k = 0;
    for (int j = 1; j <= n && k < n - c; ++j) {
        if (detail::finalPosition(j, std::min(c, n), iw.scratchPivots()) <= c) continue;
        ++k;
        // S numbers its free unknowns in the same rising order, so an equal choice has a nonzero
        // here for each k. If S selects unknowns 1 and 2 of three and the new pivot is 1, unknown
        // 2 meets s(2, 1) = 0.
        if (s(j, k) == 0.0) return 1;
    }
    return 0;
}

int redundCheckFreeNoScale(const double* A, double* Q, int c, int n, int* iw, const double* S) {
    return redundCheckFree(A, Q, c, n, iw, S, nullptr);
}

void redundComplete(double* A, double* Q, double* b, int start, int, int n, int* iwork,
                    double* S, const double* x, double* xf) {
    const SquareWork iw{iwork, n};
    const int c = iw.count();
    redundSelectFree(A, Q, c, start, n, iwork, S, nullptr);
    // Covers the spare columns of S too; after a successful choice they are zero and set the rest
    // of xf to 0.
    const int freeCount = n - start;
    constexpr double one = 1.0;
    constexpr double zero = 0.0;
    constexpr int unit = 1;
    dgemv_("T", &n, &freeCount, &one, S, &n, x, &unit, &zero, xf, &unit, 1);
    completeRows(A, b, c, n, S, xf);
}

void redundCompleteTracked(double* A, double* Q, double* b, int start, int end, int n,
                           int* iwork, double* S, const double* x, double* xf, double* d) {
    const SquareWork iw{iwork, n};
    base::Mat1<double> a(A, n, n);
    int position = start;
    for (int i = start + 1; i <= end; ++i) {
        if (iw.active(i) == 0) continue;
        // Activities are stored by original row, but the rows have been packed. With start = 1 and
        // row 2 inactive, the active row 3 now stands in row 2.
        ++position;
        if (d[i - start - 1] == 0.0) continue;
        // A newly active equation is made to hold at the current x.
        double s = 0.0;
        for (int l = 1; l <= n; ++l) s += a(position, l) * x[l - 1];
        if (s == 0.0) d[i - start - 1] = 0.0;
        d[end - start + i - start - 1] = s;
        b[position - 1] = s;
    }
    redundComplete(A, Q, b, start, end, n, iwork, S, x, xf);
}

void redundCompleteChecked(double* A, double* Q, double* b, int, int cPrev, int n, int* iwork,
                           const double* S, const double* xf) {
    const SquareWork iw{iwork, n};
    const int c = iw.count();
    if (redundCheckFree(A, Q, c, n, iwork, S, nullptr) == 1) {
        int* flags = kernel::getRunFlagsBlock();
        if (flags != nullptr) flags[kernel::runflag::kPendingEvent] = 1;
    }
    base::Mat1<double> a(A, n, n);
    base::Mat1<const double> s(S, n, std::max(n - c, 0));
    for (int i = c + 1; i <= n; ++i) {
        // With an unchanged count the added rows are taken to be still in A, and only b is
        // refreshed.
        if (c != cPrev) {
            for (int j = 1; j <= n; ++j) a(i, j) = s(j, i - c);
        }
        b[i - 1] = xf[i - c - 1];
    }
}

}  // namespace solvers
