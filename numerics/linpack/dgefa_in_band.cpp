// DGEFA and DGESL for a matrix in full storage whose nonzeros lie within a
// band: the same operations on the band's elements, in the same order, and
// none on the zeros outside it, which DGEFA would update by exact zeros.
// Pivoting keeps the factors within the band: the multipliers within ML
// rows below the diagonal, U within ML + MU columns right of it.

#include <algorithm>
#include <utility>

#include "numerics/linpack/linpack.h"
#include "numerics/linpack/linpack_impl.h"

namespace numerics {

int dgefaInBand(double* A, const int* LDA, const int* N, const int* ML, const int* MU, int* IPVT,
                int* INFO) {
    using V = detail::Vectors<detail::kBlasFrom>;
    using detail::at;
    const int lda = *LDA;
    const int n = *N;
    const int ml = *ML;
    const int width = *ML + *MU;
    *INFO = 0;
    if (n <= 0) return 0;
    for (int k = 1; k <= n - 1; ++k) {
        const int below = std::min(ml, n - k);
        const int l = V::iamax(below + 1, at(A, lda, k, k)) + k - 1;
        IPVT[k - 1] = l;
        if (*at(A, lda, l, k) == 0.0) {
            *INFO = k;
            continue;
        }
        if (l != k) std::swap(*at(A, lda, l, k), *at(A, lda, k, k));
        const double t = -1.0 / *at(A, lda, k, k);
        V::scal(below, t, at(A, lda, k + 1, k));
        const int last = std::min(n, k + width);
        for (int j = k + 1; j <= last; ++j) {
            const double tj = *at(A, lda, l, j);
            if (l != k) {
                *at(A, lda, l, j) = *at(A, lda, k, j);
                *at(A, lda, k, j) = tj;
            }
            V::axpy(below, tj, at(A, lda, k + 1, k), at(A, lda, k + 1, j));
        }
    }
    IPVT[n - 1] = n;
    if (*at(A, lda, n, n) == 0.0) *INFO = n;
    return 0;
}

int dgeslInBand(const double* A, const int* LDA, const int* N, const int* ML, const int* MU,
                const int* IPVT, double* B, const int* JOB) {
    using V = detail::Vectors<detail::kBlasFrom>;
    using detail::at;
    const int lda = *LDA;
    const int n = *N;
    const int ml = *ML;
    const int width = *ML + *MU;
    if (*JOB == 0) {
        for (int k = 1; k <= n - 1; ++k) {
            const int l = IPVT[k - 1];
            const double t = B[l - 1];
            if (l != k) {
                B[l - 1] = B[k - 1];
                B[k - 1] = t;
            }
            V::axpy(std::min(ml, n - k), t, at(A, lda, k + 1, k), &B[k]);
        }
        for (int k = n; k >= 1; --k) {
            B[k - 1] = B[k - 1] / *at(A, lda, k, k);
            const double t = -B[k - 1];
            const int above = std::min(width, k - 1);
            V::axpy(above, t, at(A, lda, k - above, k), &B[k - 1 - above]);
        }
        return 0;
    }
    for (int k = 1; k <= n; ++k) {
        const int above = std::min(width, k - 1);
        const double t = V::dot(above, at(A, lda, k - above, k), &B[k - 1 - above]);
        B[k - 1] = (B[k - 1] - t) / *at(A, lda, k, k);
    }
    for (int k = n - 1; k >= 1; --k) {
        B[k - 1] = B[k - 1] + V::dot(std::min(ml, n - k), at(A, lda, k + 1, k), &B[k]);
        const int l = IPVT[k - 1];
        if (l != k) std::swap(B[l - 1], B[k - 1]);
    }
    return 0;
}

}  // namespace numerics
