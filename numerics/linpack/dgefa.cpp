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

#include <utility>

#include "numerics/linpack/linpack.h"
#include "numerics/linpack/linpack_impl.h"

namespace numerics {

namespace detail {

template <int BlasFrom>
int dgefaWith(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
    using V = Vectors<BlasFrom>;
    const int lda = *LDA;
    const int n = *N;
    *INFO = 0;
    // An empty matrix has no pivot to write; IPVT(N) would be IPVT(0).
    if (n <= 0) return 0;
    for (int k = 1; k <= n - 1; ++k) {
        const int len = n - k + 1;
        const int l = V::iamax(len, at(A, lda, k, k)) + k - 1;
        IPVT[k - 1] = l;
        if (*at(A, lda, l, k) == 0.0) {
            *INFO = k;
            continue;
        }
        if (l != k) std::swap(*at(A, lda, l, k), *at(A, lda, k, k));
        const double t = -1.0 / *at(A, lda, k, k);
        const int below = n - k;
        V::scal(below, t, at(A, lda, k + 1, k));
        for (int j = k + 1; j <= n; ++j) {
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

template int dgefaWith<kBlasFrom>(double*, const int*, const int*, int*, int*);
template int dgefaWith<kAlwaysBlas>(double*, const int*, const int*, int*, int*);

}  // namespace detail

int DGEFA(double* A, const int* LDA, const int* N, int* IPVT, int* INFO) {
    return detail::dgefaWith<detail::kBlasFrom>(A, LDA, N, IPVT, INFO);
}

}  // namespace numerics
