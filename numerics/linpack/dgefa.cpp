// DGEFA: LU factorization of a dense matrix by Gaussian elimination with
// partial pivoting. Row interchanges are applied to the columns still to be
// eliminated only; the multipliers of earlier steps stay where they were.
//
//   A     in/out  N columns of leading dimension LDA; U and the negated
//                 multipliers on return
//   LDA   in      leading dimension, >= N
//   N     in      order
//   IPVT  out     pivot row of each step, IPVT(N) = N
//   INFO  out     0 normal; k: the pivot of step k was exactly 0.0

#include <algorithm>
#include <utility>

#include "numerics/linpack/linpack.h"
#include "numerics/linpack/linpack_impl.h"

namespace numerics {

namespace detail {

// The elimination for nonzeros within ML rows below and ML + MU columns right
// of the diagonal (a full matrix: ML = WIDTH = N - 1). Pivoting keeps the
// factors within that band, so the zeros outside it, which the full loop
// would update by exact zeros, are left alone: the same operations in the
// same order on every element that can be nonzero. The full matrix's form
// (InBand false) takes its lengths from N alone.
template <int BlasFrom, bool InBand>
int dgefaBand(double* A, int lda, int n, int ml, int width, int* IPVT, int* INFO) {
    using V = Vectors<BlasFrom>;
    *INFO = 0;
    // An empty matrix has no pivot to write; IPVT(N) would be IPVT(0).
    if (n <= 0) return 0;
    for (int k = 1; k <= n - 1; ++k) {
        const int below = InBand ? std::min(ml, n - k) : n - k;
        const int l = V::iamax(below + 1, at(A, lda, k, k)) + k - 1;
        IPVT[k - 1] = l;
        if (*at(A, lda, l, k) == 0.0) {
            *INFO = k;
            continue;
        }
        if (l != k) std::swap(*at(A, lda, l, k), *at(A, lda, k, k));
        const double t = -1.0 / *at(A, lda, k, k);
        V::scal(below, t, at(A, lda, k + 1, k));
        const int last = InBand ? std::min(n, k + width) : n;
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

template <int BlasFrom>
int dgefaWith(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
    return dgefaBand<BlasFrom, false>(A, *LDA, *N, *N - 1, *N - 1, IPVT, INFO);
}

template int dgefaWith<kBlasFrom>(double*, const int*, const int*, int*, int*);
template int dgefaWith<kAlwaysBlas>(double*, const int*, const int*, int*, int*);

}  // namespace detail

int DGEFA(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
    return detail::dgefaWith<detail::kBlasFrom>(A, LDA, N, IPVT, INFO);
}

int dgefaInBand(double* A, const int* LDA, const int* N, const int* ML, const int* MU, int* IPVT,
                int* INFO) {
    return detail::dgefaBand<detail::kBlasFrom, true>(A, *LDA, *N, *ML, *ML + *MU, IPVT, INFO);
}

}  // namespace numerics
