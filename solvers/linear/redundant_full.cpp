// Rectangular linear systems: rows and columns chosen at once by weighted
// complete pivoting, with a status word per row and column that records the
// choice and its changes; then the completed square system.

#include <algorithm>
#include <cstddef>

#include "base/one_based.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/state/model_views.h"
#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/weighted_lu.h"
#include "solvers/linear/redundant_systems.h"
#include "solvers/linear/redundant_systems_impl.h"

namespace solvers {

namespace {

using base::Mat1;

// The named parts of the integer work of the rectangular family.
struct FullWork {
    // Start of one caller-owned block that is cut into six consecutive parts. For n = 3, m = 4 and
    // cols = 3 they start at 0, 3, 6, 10, 13 and 16, and the block needs 4n + m + cols = 19 ints.
    int* iw;
    // n is the length of each pivot list, m the number of row flags and cols the number of column
    // flags; changing any of them between calls moves the stored pivots' neighbours.
    int n, m, cols;
    int* rowPivots() const { return iw; }
    int* colPivots() const { return iw + n; }
    int* rowFlags() const { return iw + 2 * n; }
    int* colFlags() const { return iw + 2 * n + m; }
    // The scratch lists let redundCheckFull factor on trial without disturbing the stored pivots.
    int* scratchRowPivots() const { return iw + 2 * n + m + cols; }
    int* scratchColPivots() const { return iw + 3 * n + m + cols; }
};

// A missing flag block counts as no Jacobian evaluation.
bool evaluatingJacobian() {
    const int* flags = kernel::getRunFlagsBlock();
    return flags != nullptr && flags[kernel::runflag::kEvaluationState] != 0;
}

// Q := P, the flags of the previous choice, and DGEFF2 on the given pivots.
int factorChoice(const double* P, double* Q, int ldp, int M, int N, int MSQ, int K,
                 const FullWork& w, int* rowPivots, int* colPivots) {
    // Q is packed with leading dimension M while P keeps ldp, so the two cannot be copied as one
    // block. P itself stays unchanged for the later gathering of rows.
    for (int j = 0; j < N; ++j) {
        std::copy_n(P + static_cast<std::ptrdiff_t>(j) * ldp, M,
                    Q + static_cast<std::ptrdiff_t>(j) * M);
    }
    // Only the M real rows are marked; a history names no row beyond M.
    redundMarkNonPivots(K, M, w.rowPivots(), w.rowFlags());
    // The marks come from the pivots stored in w, not from the lists handed to DGEFF2. In
    // redundSelectFull these are the same arrays, so the marking has to come first.
    redundMarkNonPivots(K, N, w.colPivots(), w.colFlags());
    int info = 0;
    const int ldq = std::max(M, 1);
    numerics::DGEFF2(&M, &N, &MSQ, &K, Q, &ldq, rowPivots, colPivots, w.rowFlags(), w.colFlags(), &info);
    return info;
}

// The rank a factorization found that kept its leading block.
int rankOf(int info, int K) { return info == 0 ? K : info - 1; }

// A negative info is an argument error, and 1 to MSQ is a breakdown within the leading block. With
// MSQ = 2 and K = 4, info 2 is lost, info 3 is kept with rank 2, and info 0 means rank 4.
bool leadingBlockLost(int info, int MSQ) { return info < 0 || (info != 0 && info <= MSQ); }

// Rewrites the words of one kind (rows or columns): value 2 := value 1, value
// 1 set except for the free indices, the change bits by the counts.
void rewriteWords(int* words, int count, int r, const int* pivots) {
    // First pass: the old selection moves to the "before" bit and every index is provisionally
    // selected. The changed bits are carried over, so once set they survive later choices.
    for (int i = 0; i < count; ++i) {
        int& word = words[i];
        const bool was = (word & kRedundSelected) != 0;
        word = (word & (kRedundChosen | kRedundChanged | kRedundCountChanged)) |
               (was ? kRedundSelectedBefore : 0) | kRedundSelected;
    }
    for (int i = 1; i <= count; ++i) {
        // Indices that end up beyond position r after the pivot interchanges are free and lose the
        // provisional selection.
        if (detail::finalPosition(i, r, pivots) > r) words[i - 1] &= ~kRedundSelected;
    }
    int before = 0, now = 0;
    for (int i = 0; i < count; ++i) {
        if ((words[i] & kRedundSelectedBefore) != 0) ++before;
        if ((words[i] & kRedundSelected) != 0) ++now;
    }
    constexpr int kLow = kRedundSelected | kRedundSelectedBefore | kRedundChosen;
    constexpr int kNewlySelected = kRedundChosen | kRedundSelected;
    constexpr int kNewlyDropped = kRedundChosen | kRedundSelectedBefore;
    for (int i = 0; i < count; ++i) {
        int& word = words[i];
        const int low = word & kLow;
        // Both patterns need kRedundChosen from an earlier call, so the very first choice is not
        // recorded as a change.
        if (low == kNewlySelected || low == kNewlyDropped) {
            word |= kRedundChanged | kRedundChosen;
            // Going from {1, 2} to {1, 3} marks words 2 and 3 as changed but not the count; going
            // to {1} marks word 2 with both bits.
            if (before != now) word |= kRedundCountChanged;
        } else {
            word |= kRedundChosen;
        }
    }
}

// Gathers in order; returns the number of selected rows.
int gatherRows(const double* P, int ldp, double* Q, int ldq, int M, int n, const int* status) {
    // k never exceeds i, so a row is written at or above the row being read. This ascending order
    // is what lets redundBuildSystem gather with P and Q as the same array.
    int k = 0;
    for (int i = 1; i <= M; ++i) {
        if ((status[i - 1] & kRedundSelected) == 0) continue;
        ++k;
        for (int j = 1; j <= n; ++j) {
            Q[(k - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldq] =
                P[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldp];
        }
    }
    return k;
}

int countSelectedRows(int M, const int* status) {
    int k = 0;
    for (int i = 0; i < M; ++i) k += (status[i] & kRedundSelected) != 0 ? 1 : 0;
    return k;
}

}  // namespace

// Makes a new choice: factor a copy of P, derive the rank, rewrite the status words, then
// optionally describe the free columns in S and xf. Status holds M row words followed by N column
// words, and its old contents must be valid because the change bits are derived from them.
void redundSelectFull(const double* P, double* Q, int ldp, int M, int N, int MSQ, int n, int* iw,
                      int* status, double* S, const double* x, double* xf) {
    const FullWork w{iw, n, M, N};
    const int K = std::min({M, n, N});
    const int info = factorChoice(P, Q, ldp, M, N, MSQ, K, w, w.rowPivots(), w.colPivots());
    if (leadingBlockLost(info, MSQ)) {
        char text[120];
        if (info < 1) {
            base::sprintfC(text, sizeof text, "Internal error for redundant system argument=%d\n",
                             info);
        } else {
            base::sprintfC(text, sizeof text,
                             "Redundant linear system was too singular, rank=%d\n", info - 1);
        }
        kernel::modelError(text);
    }
    const int r = rankOf(info, K);
    if (info > 0) {
        // Entries from the breakdown on are no true pivots. With info = 3 and n = 4, entries 3 and
        // 4 are cleared in both lists, so the next factorChoice finds just the two real ones in
        // its history.
        for (int i = info; i <= n; ++i) {
            w.rowPivots()[i - 1] = 0;
            w.colPivots()[i - 1] = 0;
        }
    }
    rewriteWords(status, M, r, w.rowPivots());
    rewriteWords(status + M, N, r, w.colPivots());
    if (S == nullptr) return;
    base::Mat1<double> s(S, std::max(N, 1), std::max(N - r, 0));
    int k = 0;
    // Each free column gives one unit vector in S, in ascending order. For N = 3 with column 2
    // free, S is the single column (0, 1, 0).
    for (int c = 1; c <= N; ++c) {
        if ((status[M + c - 1] & kRedundSelected) != 0) continue;
        ++k;
        for (int j = 1; j <= N; ++j) s(j, k) = j == c ? 1.0 : 0.0;
    }
    // xf becomes S'x, which picks the values of the free columns: x = (5, 7, 9) with column 2 free
    // gives xf = (7). The zero factor means xf needs no initial value.
    if (xf != nullptr && x != nullptr) {
        const int freeCount = N - r;
        constexpr double one = 1.0;
        constexpr double zero = 0.0;
        constexpr int unit = 1;
        const int lds = std::max(N, 1);
        dgemv_("T", &N, &freeCount, &one, S, &lds, x, &unit, &zero, xf, &unit, 1);
    }
}

// Returns 1 when the stored choice no longer suits P and 0 when it can stay. It factors afresh
// with the stored pivots as a start and compares the result with the status words, which it does
// not change; Q and the flag parts of iw are overwritten.
int redundCheckFull(const double* P, double* Q, int ldp, int M, int N, int MSQ, int n, int* iw,
                    const int* status) {
    // While a Jacobian is evaluated the choice is reported as still good without any test, so the
    // system keeps its form.
    if (evaluatingJacobian()) return 0;
    const FullWork w{iw, n, M, N};
    const int K = std::min({M, n, N});
    std::copy_n(w.rowPivots(), n, w.scratchRowPivots());
    std::copy_n(w.colPivots(), n, w.scratchColPivots());
    const int info =
        factorChoice(P, Q, ldp, M, N, MSQ, K, w, w.scratchRowPivots(), w.scratchColPivots());
    if (leadingBlockLost(info, MSQ)) return 1;
    const int r = rankOf(info, K);
    int unselected = 0;
    for (int i = 0; i < M; ++i) unselected += (status[i] & kRedundSelected) == 0 ? 1 : 0;
    // The rank must match as well: with M = 4 and r = 3 exactly one row may be unselected.
    if (unselected != M - r) return 1;
    for (int i = 1; i <= M; ++i) {
        // A row the new factorization leaves free must not be among the selected ones. Together
        // with the equal counts this compares the two row choices.
        if (detail::finalPosition(i, r, w.scratchRowPivots()) > r &&
            (status[i - 1] & kRedundSelected) != 0) {
            return 1;
        }
    }
    for (int c = 1; c <= N; ++c) {
        if (detail::finalPosition(c, r, w.scratchColPivots()) > r &&
            (status[M + c - 1] & kRedundSelected) != 0) {
            return 1;
        }
    }
    return 0;
}

// Completes the selected rows to a square n x n matrix with one unit row per free column. For n =
// 3, two selected rows and column 2 free, row 3 becomes (0, 1, 0), an equation that fixes x(2).
void redundGatherRows(const double* P, int ldp, double* Q, int ldq, int M, int n,
                      const int* status) {
    const int k = gatherRows(P, ldp, Q, ldq, M, n, status);
    // The column words follow the M row words; callers pass n = N here.
    int c = 0;
    for (int i = k + 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) Q[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ldq] = 0.0;
        // c is kept between rows, so each added row takes the next free column. The range test
        // stands before the status read and stops it at the last column word.
        do {
            ++c;
        } while (c <= n && (status[M + c - 1] & kRedundSelected) != 0);
        if (c <= n) Q[(i - 1) + static_cast<std::ptrdiff_t>(c - 1) * ldq] = 1.0;
    }
}

void redundGatherRowsTo(const double* P, double* Q, int ldp, int M, int n, const int* status) {
    redundGatherRows(P, ldp, Q, n, M, n, status);
}

// Turns A and b in place into the completed square system. A needs room for n rows and b for n
// elements even where M is smaller.
void redundBuildSystem(double* A, double* b, const double* xf, int lda, int M, int n,
                       const int* status) {
    const int k = countSelectedRows(M, status);
    if (k < n && xf == nullptr) kernel::modelError("Unexpected loss of rank for linear system.");
    redundGatherRows(A, lda, A, lda, M, n, status);
    int to = 0;
    for (int i = 0; i < M; ++i) {
        // The write index never passes i, so no element is lost before it has been read.
        if ((status[i] & kRedundSelected) != 0) b[to++] = b[i];
    }
    // The order of xf must be that of the unit rows, ascending by free column, as redundSelectFull
    // produces it.
    for (int i = k + 1; i <= n; ++i) b[i - 1] = xf[i - k - 1];
}

// Gives the residual of the completed system: the selected entries of res first, then S'x - cval
// for the added equations.
void redundResiduals(int M, int n, double* out, const int* status, const double* res,
                     const double* S, const double* x, const double* cval) {
    int k = 0;
    for (int i = 0; i < M; ++i) {
        if ((status[i] & kRedundSelected) != 0) out[k++] = res[i];
    }
    // Without S the entries after the selected ones are left as they were.
    if (S == nullptr) return;
    for (int i = k + 1; i <= n; ++i) {
        double sum = 0.0;
        for (int l = 1; l <= n; ++l) {
            // S is read with leading dimension n. For n = 3 and k = 2, i = 3 uses the first column
            // of S and cval[0].
            sum += S[(l - 1) + static_cast<std::ptrdiff_t>(i - k - 1) * n] * x[l - 1];
        }
        out[i - 1] = sum - cval[i - k - 1];
    }
}

}  // namespace solvers
