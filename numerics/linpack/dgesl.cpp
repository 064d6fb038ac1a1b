// DGESL: solves A*x = b or A'*x = b with the factors of DGEFA or DGECO.
//
//   A     in      the factors, N columns of leading dimension LDA
//   IPVT  in      the pivots of the factorization
//   B     in/out  right-hand side on entry, solution on return
//   JOB   in      0: A*x = b; otherwise A'*x = b
// A zero pivot is not tested for: it divides by zero.

#include <algorithm>
#include <utility>

#include "numerics/linpack/linpack.h"
#include "numerics/linpack/linpack_impl.h"

namespace numerics {

namespace detail {

// The solve with factors within a band (see dgefaBand). The full matrix's
// form (InBand false) takes its vectors' lengths from N alone, as a small
// system's solve is called most often.
template <int BlasFrom, bool InBand>
int dgeslBand(const double* A, int lda, int n, int ml, int width, const int* IPVT, double* B,
              int job) {
    using V = Vectors<BlasFrom>;
    if (job == 0) {
        // L*y = b
        for (int k = 1; k <= n - 1; ++k) {
            const int l = IPVT[k - 1];
            const double t = B[l - 1];
            if (l != k) {
                B[l - 1] = B[k - 1];
                B[k - 1] = t;
            }
            V::axpy(InBand ? std::min(ml, n - k) : n - k, t, at(A, lda, k + 1, k), &B[k]);
        }
        // U*x = y
        for (int k = n; k >= 1; --k) {
            B[k - 1] = B[k - 1] / *at(A, lda, k, k);
            const double t = -B[k - 1];
            const int above = InBand ? std::min(width, k - 1) : k - 1;
            V::axpy(above, t, at(A, lda, k - above, k), &B[k - 1 - above]);
        }
        return 0;
    }
    // U'*y = b
    for (int k = 1; k <= n; ++k) {
        const int above = InBand ? std::min(width, k - 1) : k - 1;
        const double t = V::dot(above, at(A, lda, k - above, k), &B[k - 1 - above]);
        B[k - 1] = (B[k - 1] - t) / *at(A, lda, k, k);
    }
    // L'*x = y
    for (int k = n - 1; k >= 1; --k) {
        const int below = InBand ? std::min(ml, n - k) : n - k;
        B[k - 1] = B[k - 1] + V::dot(below, at(A, lda, k + 1, k), &B[k]);
        const int l = IPVT[k - 1];
        if (l != k) std::swap(B[l - 1], B[k - 1]);
    }
    return 0;
}

template <int BlasFrom>
int dgeslWith(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
              const int* JOB) {
    return dgeslBand<BlasFrom, false>(A, *LDA, *N, *N - 1, *N - 1, IPVT, B, *JOB);
}

template int dgeslWith<kBlasFrom>(const double*, const int*, const int*, const int*, double*,
                                  const int*);
template int dgeslWith<kAlwaysBlas>(const double*, const int*, const int*, const int*, double*,
                                    const int*);

}  // namespace detail

int DGESL(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
          const int* JOB) {
    return detail::dgeslWith<detail::kBlasFrom>(A, LDA, N, IPVT, B, JOB);
}

int dgeslInBand(const double* A, const int* LDA, const int* N, const int* ML, const int* MU,
                const int* IPVT, double* B, const int* JOB) {
    return detail::dgeslBand<detail::kBlasFrom, true>(A, *LDA, *N, *ML, *ML + *MU, IPVT, B, *JOB);
}

}  // namespace numerics
