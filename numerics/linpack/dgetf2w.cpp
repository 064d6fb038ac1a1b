// DGETF2W: unblocked LU with partial pivoting in which flagged rows compete
// with 0.9 of their magnitude. The arithmetic is DGETF2's (the column scaled
// by the reciprocal of the pivot, the same BLAS calls), so without flags the
// factors agree with it bit for bit.

#include <algorithm>
#include <cmath>
#include <utility>

#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/linpack_impl.h"
#include "numerics/linpack/weighted_lu.h"
#include "numerics/linpack/weighted_lu_impl.h"

namespace numerics {

using detail::at;
using detail::kUnitStride;

namespace {
constexpr double kFlagWeight = 0.9;
}

int DGETF2W(const int* M, const int* N, double* A, const int* LDA, int* IPIV, int* rowFlags,
            int* INFO) {
    const int m = *M;
    const int n = *N;
    const int lda = *LDA;
    if (detail::checkWeightedLuArguments(m, n, lda, "DGETF2", INFO) != 0) return 0;
    if (m == 0 || n == 0) return 0;

    const int steps = std::min(m, n);
    constexpr double minusOne = -1.0;
    for (int j = 1; j <= steps; ++j) {
        // The first row with the strictly largest weighted magnitude; row j
        // when the whole column is zero.
        int p = j;
        double best = -1.0;
        const double* col = at(A, lda, 1, j);
        for (int i = j; i <= m; ++i) {
            double v = std::fabs(col[i - 1]);
            if (rowFlags != nullptr && rowFlags[i - 1] != 0) v *= kFlagWeight;
            if (v > best) {
                best = v;
                p = i;
            }
        }
        IPIV[j - 1] = p;
        if (rowFlags != nullptr) std::swap(rowFlags[j - 1], rowFlags[p - 1]);

        if (*at(A, lda, p, j) != 0.0) {
            if (p != j) dswap_(&n, at(A, lda, j, 1), &lda, at(A, lda, p, 1), &lda);
            if (j < m) {
                const int below = m - j;
                const double r = 1.0 / *at(A, lda, j, j);
                dscal_(&below, &r, at(A, lda, j + 1, j), &kUnitStride);
            }
        } else if (*INFO == 0) {
            *INFO = j;
        }
        if (j < steps) {
            const int rows = m - j;
            const int cols = n - j;
            dger_(&rows, &cols, &minusOne, at(A, lda, j + 1, j), &kUnitStride,
                  at(A, lda, j, j + 1), &lda, at(A, lda, j + 1, j + 1), &lda);
        }
    }
    return 0;
}

}  // namespace numerics
