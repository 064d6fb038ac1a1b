// DGBFA: LU factorization of a band matrix by Gaussian elimination with
// partial pivoting.
//
//   ABD   in/out  band storage: column j of the matrix in column j, the
//                 diagonal in row M = ML+MU+1, rows 1..ML room for the fill-in;
//                 U (upper band of width ML+MU) and the negated multipliers
//                 below row M on return
//   LDA   in      leading dimension, >= 2*ML+MU+1
//   N     in      order
//   ML    in      band width below the diagonal, 0 <= ML < N
//   MU    in      band width above the diagonal, 0 <= MU < N
//   IPVT  out     pivot row of each step, IPVT(N) = N
//   INFO  out     0 normal; k: the pivot of step k was exactly 0.0

#include <algorithm>
#include <utility>

#include "numerics/linpack/linpack.h"
#include "numerics/linpack/linpack_impl.h"

namespace numerics {

namespace detail {

template <int BlasFrom>
int dgbfaWith(double* ABD, const int* LDA, const int* N, const int* ML, const int* MU, int* IPVT,
              int* INFO) {
    using V = Vectors<BlasFrom>;
    const int lda = *LDA;
    const int n = *N;
    const int ml = *ML;
    const int mu = *MU;
    const int m = ml + mu + 1;
    *INFO = 0;
    // An empty matrix has no pivot to write; IPVT(N) would be IPVT(0).
    if (n <= 0) return 0;

    // Zero the fill-in rows of the first columns.
    const int j0 = mu + 2;
    const int j1 = std::min(n, m) - 1;
    for (int jz = j0; jz <= j1; ++jz) {
        for (int i = m + 1 - jz; i <= ml; ++i) *at(ABD, lda, i, jz) = 0.0;
    }
    int jz = j1;
    int ju = 0;

    for (int k = 1; k <= n - 1; ++k) {
        // Zero the fill-in of the next column.
        ++jz;
        if (jz <= n) {
            for (int i = 1; i <= ml; ++i) *at(ABD, lda, i, jz) = 0.0;
        }
        const int lm = std::min(ml, n - k);
        const int len = lm + 1;
        int l = V::iamax(len, at(ABD, lda, m, k)) + m - 1;
        IPVT[k - 1] = l + k - m;
        if (*at(ABD, lda, l, k) == 0.0) {
            *INFO = k;
            continue;
        }
        if (l != m) std::swap(*at(ABD, lda, l, k), *at(ABD, lda, m, k));
        const double t = -1.0 / *at(ABD, lda, m, k);
        V::scal(lm, t, at(ABD, lda, m + 1, k));

        // Row elimination with column indexing.
        ju = std::min(std::max(ju, mu + IPVT[k - 1]), n);
        int mm = m;
        for (int j = k + 1; j <= ju; ++j) {
            --l;
            --mm;
            const double tj = *at(ABD, lda, l, j);
            if (l != mm) {
                *at(ABD, lda, l, j) = *at(ABD, lda, mm, j);
                *at(ABD, lda, mm, j) = tj;
            }
            V::axpy(lm, tj, at(ABD, lda, m + 1, k), at(ABD, lda, mm + 1, j));
        }
    }
    IPVT[n - 1] = n;
    if (*at(ABD, lda, m, n) == 0.0) *INFO = n;
    return 0;
}

template int dgbfaWith<kBlasFrom>(double*, const int*, const int*, const int*, const int*, int*,
                                  int*);
template int dgbfaWith<kAlwaysBlas>(double*, const int*, const int*, const int*, const int*, int*,
                                    int*);

}  // namespace detail

int DGBFA(double* ABD, const int* LDA, const int* N, const int* ML, const int* MU, int* IPVT,
          int* INFO) {
    return detail::dgbfaWith<detail::kBlasFrom>(ABD, LDA, N, ML, MU, IPVT, INFO);
}

}  // namespace numerics
