// linSolveMinNorm: LU with a condition check, and for a singular system the
// minimum-norm solution by QR with column pivoting, incremental rank
// estimation and the RZ reduction; linSolveReport adds the default tolerance
// and the singular-system lines.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernel/codes/dsblock_layout.h"
#include "numerics/linpack/fortran_entries.h"
#include "solvers/linear/linear_systems.h"
#include "solvers/linear/linear_systems_impl.h"

namespace solvers {

namespace {

using detail::within;

constexpr int kModeLuFirst = 0;
constexpr int kModeSingular = 1;
constexpr int kOneColumn = 1;

// Real work of N*N + 4N doubles (0-based offsets).
struct MinNormWork {
    double* base;
    std::size_t nn;
    int n;
    double* luCopy() const { return base; }
    double* luScratch() const { return base + nn; }  // 4N: norm and condition
    // The singular path, which works on A itself:
    double* tau() const { return base; }                // N
    double* qrScratch() const { return base + n; }      // 3N, while DGEQPF runs
    double* tau2() const { return base + n; }           // N, after the rank test
    double* smallest() const { return base + n; }       // N, during the rank test
    double* largest() const { return base + 2 * n; }    // N, during the rank test
    double* marks() const { return base + 2 * n; }      // N, the permutation
    double* oneElement() const { return base + 3 * n; }  // DORM2R and DLATZM
    double* unexplained() const { return base + 3 * n + 1; }  // N - rank, the test
};

bool allFinite(const double* v, int n) {
    return std::none_of(v, v + n, [](double e) { return detail::notFinite(e); });
}

// LU factors of a copy accepted when rcond > tol; x solved then.
bool solveByLu(const double* A, int lda, int n, double* x, double tol, int* pivots, int* scratch,
               const MinNormWork& w) {
    double* lu = w.luCopy();
    for (int j = 0; j < n; ++j) {
        std::copy_n(A + static_cast<std::ptrdiff_t>(j) * lda, n,
                    lu + static_cast<std::ptrdiff_t>(j) * n);
    }
    int info = 0;
    dgetrf_(&n, &n, lu, &n, pivots, &info);
    if (info != 0) return false;
    // The norm of the factored copy as stored, by choice: it is what the
    // condition estimate has always seen.
    const double anorm = dlange_("1", &n, &n, lu, &n, w.luScratch(), 1);
    double rcond = 0.0;
    dgecon_("1", &n, lu, &n, &anorm, &rcond, w.luScratch(), scratch, &info, 1);
    if (info != 0 || !(rcond > tol)) return false;
    dgetrs_("No transpose", &n, &kOneColumn, lu, &n, pivots, x, &n, &info, 12);
    return true;
}

}  // namespace

int linSolveMinNorm(const int* mode, double* A, const int* LDA, const int* N, double* x,
                    const double* tol, int* flags, double* rwork, int* iwork, int* status) {
    const int n = *N;
    const int lda = *LDA;
    *status = 0;
    if (n < 0 || lda < std::max(1, n)) {
        // Sizes LAPACK would refuse leave nothing to factor: refused.
        *status = 2;
        return 0;
    }
    std::fill(flags, flags + n, 0);
    if (n == 0 || (*mode != kModeLuFirst && *mode != kModeSingular)) return 0;
    // A non-finite matrix or right-hand side has no solution to report.
    for (int j = 0; j < n; ++j) {
        if (!allFinite(A + static_cast<std::ptrdiff_t>(j) * lda, n)) {
            *status = 2;
            return 0;
        }
    }
    if (!allFinite(x, n)) {
        *status = 2;
        return 0;
    }
    const MinNormWork w{rwork, static_cast<std::size_t>(n) * n, n};
    int* pivots = iwork;
    int* scratch = iwork + n;
    if (*mode == kModeLuFirst && solveByLu(A, lda, n, x, *tol, pivots, scratch, w)) return 0;

    *status = 1;
    // The sizes the consistency test is relative to, before A and b are overwritten.
    const double aNorm = detail::matrixInfNorm(A, lda, n);
    const double bNorm = detail::largestMagnitude(x, n);
    std::fill(pivots, pivots + n, 0);
    int info = 0;
    dgeqpf_(&n, &n, A, &lda, pivots, w.tau(), w.qrScratch(), &info);
    detail::applyQTransposed(A, lda, n, w.tau(), x, w.oneElement());

    const int rank =
        detail::estimateRank(A, lda, n, *tol, *tol, w.smallest(), w.largest()).rank;
    if (rank == n) *status = 0;
    double* unexplained = w.unexplained();
    for (int i = rank + 1; i <= n; ++i) {
        unexplained[i - rank - 1] = x[i - 1];
        flags[i - 1] = 1;
        x[i - 1] = 0.0;
    }
    detail::minNormBackSolve(A, lda, n, rank, true, w.tau2(), pivots, x, flags, w.oneElement(),
                             w.marks());
    // What the equations cannot explain must be within tol of the system's
    // size; a NaN never is. x then holds no solution.
    const double bound = detail::unexplainedBound(*tol, bNorm, aNorm, detail::largestMagnitude(x, n));
    for (int k = 0; k < n - rank; ++k) {
        if (!within(unexplained[k], bound)) {
            *status = 2;
            return 0;
        }
    }
    return 0;
}

int linSolveReport(const int* systemNumber, const int* mode, double* A, const int* LDA,
                   const int* N, double* x, const double* time, const int* reportSwitch,
                   const int* flagsWord, double* rwork, int* iwork, int* error) {
    const double tol = kLinearSystemTolerance;
    *error = 0;
    int status = 0;
    const int n = std::max(*N, 0);
    int* flags = iwork;
    linSolveMinNorm(mode, A, LDA, N, x, &tol, flags, rwork, iwork + n, &status);
    if (status == 1 && *reportSwitch == 1 && (*flagsWord & kernel::kFlagLogSingular) != 0) {
        detail::printWarningReal("... System of equations is singular at Time = ", *time);
        detail::printWarningInt("...    Linear system of equations number = ", *systemNumber);
        detail::printWarningText("...    Variables X(i) which cannot be uniquely computed:");
        for (int i = 1; i <= n; ++i) {
            if (flags[i - 1] != 0) detail::printWarningInt("...     ", i);
        }
        detail::printWarningText("... Simulation continues with minimum norm solution.");
    } else if (status == 2) {
        detail::printWarningText(" ");
        detail::printWarningReal("LINEAR SYSTEM OF EQUATIONS IS SINGULAR AT TIME = ", *time);
        detail::printWarningInt("   linear system of equations number = ", *systemNumber);
        detail::printWarningText(" ");
        *error = 1;
    }
    return 0;
}

}  // namespace solvers
