// QORLIN: a linear system that the caller can only evaluate. The matrix is
// built from residuals at the origin and the unit vectors (exact for an affine
// residual), then solved with the LU attempt first and the minimum-norm path
// for singular systems.

#include <algorithm>
#include <cstddef>

#include "solvers/linear/linear_systems.h"
#include "solvers/linear/linear_systems_impl.h"

namespace solvers {

namespace {

constexpr int kSolveMode = 0;

void wrongCall(int* InvRev, int* error) {
    detail::printWarningInt("... Wrong input argument of QORLIN, InvRev = ", *InvRev);
    *InvRev = kQorlinDone;
    *error = 1;
}

void unitVector(double* x, int n, int k) {
    std::fill(x, x + n, 0.0);
    if (k >= 1 && k <= n) x[k - 1] = 1.0;
}

}  // namespace

int QORLIN(int* InvRev, const int* n, double* x, const double* f, double* A, const int* lda,
           double* w, int* iwork, const double* time, const int* reportSwitch,
           const int* flagsWord, const int* systemNumber, int* error) {
    *error = 0;
    const int size = std::max(*n, 0);
    if (*InvRev < 0) {
        std::fill(x, x + size, 0.0);
        *InvRev = kQorlinEvaluateAtOrigin;
        return 0;
    }
    if (*InvRev == kQorlinEvaluateAtOrigin) {
        for (int i = 0; i < size; ++i) w[i] = -f[i];
        iwork[0] = 1;
        unitVector(x, size, 1);
        *InvRev = kQorlinEvaluateColumn;
        return 0;
    }
    if (*InvRev != kQorlinEvaluateColumn) {
        wrongCall(InvRev, error);
        return 0;
    }
    // A counter the start did not set, or a matrix too small for its columns,
    // would write outside A: the wrong call. An empty system has one step.
    const int k = iwork[0];
    if (k < 1 || k > std::max(size, 1) || *lda < std::max(1, size)) {
        wrongCall(InvRev, error);
        return 0;
    }
    if (k <= size) {
        double* column = A + static_cast<std::ptrdiff_t>(k - 1) * *lda;
        for (int i = 0; i < size; ++i) column[i] = f[i] + w[i];
    }
    iwork[0] = k + 1;
    if (k + 1 <= size) {
        unitVector(x, size, k + 1);
        *InvRev = kQorlinEvaluateColumn;
        return 0;
    }
    linSolveReport(systemNumber, &kSolveMode, A, lda, n, w, time, reportSwitch, flagsWord,
                   w + size, iwork, error);
    std::copy_n(w, size, x);
    *InvRev = kQorlinDone;
    return 0;
}

}  // namespace solvers
