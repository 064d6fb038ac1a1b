// The two routines that generated model code uses for its small linear
// systems: clear before the model fills them, factor-check-solve after.

#include "solvers/linear/model_linear_systems.h"

#include <cstddef>
#include <string_view>

#include "numerics/linpack/linpack.h"
#include "solvers/printers.h"

namespace solvers {

namespace {

constexpr int kWarningUnit = 1;

void printLabel(std::string_view text) {
    printText(kWarningUnit, text.data(), static_cast<int>(text.size()));
}

}  // namespace

int dsClearMatrix(double* A, const int* LDA, const int* N, double* B, int* IERR) {
    const int lda = *LDA;
    const int n = *N;
    if (lda < n) {
        printLabel("--- Too large matrix. MaxMat in dsmodel needs to be increased.");
        *IERR = 1;
        return 0;
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) A[i + static_cast<std::ptrdiff_t>(j) * lda] = 0.0;
    }
    for (int i = 0; i < n; ++i) B[i] = 0.0;
    *IERR = 0;
    return 0;
}

int dsSolveChecked(double* A, const int* LDA, const int* N, double* B, double* Z, int* IPVT,
                   int* IERR) {
    *IERR = 0;
    double rcond = 0.0;
    numerics::DGECO(A, LDA, N, IPVT, &rcond, Z);
    // Written so that a NaN condition (NaN or Inf in the matrix) counts as
    // singular too, instead of handing back a NaN solution.
    if (!(1.0 + 0.01 * rcond > 1.0)) {
        printLabel("--- Error in Korvel model:");
        printLabel("---    System of equations is singular.");
        constexpr std::string_view condition = "---   Condition number = ";
        printTextReal(kWarningUnit, condition.data(), &rcond, static_cast<int>(condition.size()));
        *IERR = 1;
        return 0;
    }
    constexpr int kSolveAx = 0;
    numerics::DGESL(A, LDA, N, IPVT, B, &kSolveAx);
    return 0;
}

}  // namespace solvers
