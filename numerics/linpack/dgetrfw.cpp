// DGETRFW: the blocked form of DGETF2W, in DGETRF's panels: each panel is
// factored by DGETF2W with the flags of its rows, its interchanges are applied
// to the columns on both sides, the block row of U is formed by a triangular
// solve and the trailing matrix is updated by one matrix product.

#include <algorithm>

#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/linpack_impl.h"
#include "numerics/linpack/weighted_lu.h"
#include "numerics/linpack/weighted_lu_impl.h"

namespace numerics {

using detail::at;
using detail::kUnitStride;

int DGETRFW(const int* M, const int* N, double* A, const int* LDA, int* IPIV, int* rowFlags,
            int* INFO) {
    const int m = *M;
    const int n = *N;
    const int lda = *LDA;
    if (detail::checkWeightedLuArguments(m, n, lda, "DGETRF", INFO) != 0) return 0;
    if (m == 0 || n == 0) return 0;

    constexpr int blockSizeQuery = 1;
    constexpr int unused = -1;
    const int nb = ilaenv_(&blockSizeQuery, "DGETRF", " ", M, N, &unused, &unused, 6, 1);
    const int steps = std::min(m, n);
    if (nb <= 1 || nb >= steps) return DGETF2W(M, N, A, LDA, IPIV, rowFlags, INFO);

    constexpr double one = 1.0;
    constexpr double minusOne = -1.0;
    for (int j = 1; j <= steps; j += nb) {
        const int jb = std::min(steps - j + 1, nb);
        const int panelRows = m - j + 1;
        int panelInfo = 0;
        DGETF2W(&panelRows, &jb, at(A, lda, j, j), LDA, IPIV + (j - 1),
                rowFlags != nullptr ? rowFlags + (j - 1) : nullptr, &panelInfo);
        if (*INFO == 0 && panelInfo > 0) *INFO = panelInfo + j - 1;
        const int last = std::min(m, j + jb - 1);
        for (int i = j; i <= last; ++i) IPIV[i - 1] += j - 1;

        const int left = j - 1;
        dlaswp_(&left, A, LDA, &j, &last, IPIV, &kUnitStride);
        if (j + jb <= n) {
            const int right = n - j - jb + 1;
            dlaswp_(&right, at(A, lda, 1, j + jb), LDA, &j, &last, IPIV, &kUnitStride);
            dtrsm_("Left", "Lower", "No transpose", "Unit", &jb, &right, &one, at(A, lda, j, j),
                   LDA, at(A, lda, j, j + jb), LDA, 4, 5, 12, 4);
            if (j + jb <= m) {
                const int below = m - j - jb + 1;
                dgemm_("No transpose", "No transpose", &below, &right, &jb, &minusOne,
                       at(A, lda, j + jb, j), LDA, at(A, lda, j, j + jb), LDA, &one,
                       at(A, lda, j + jb, j + jb), LDA, 12, 12);
            }
        }
    }
    return 0;
}

}  // namespace numerics
