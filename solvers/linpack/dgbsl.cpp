// DGBSL: solves A*x = b or A'*x = b with the band factors of DGBFA.
//
//   ABD   in      the factors in band storage, leading dimension LDA
//   N, ML, MU     as given to DGBFA
//   IPVT  in      the pivots of the factorization
//   B     in/out  right-hand side on entry, solution on return
//   JOB   in      0: A*x = b; otherwise A'*x = b
// A zero pivot is not tested for: it divides by zero.

#include <algorithm>

#include "solvers/linpack/fortran_entries.h"
#include "solvers/linpack/linpack.h"
#include "solvers/linpack/linpack_impl.h"

namespace solvers {

using detail::at;
using detail::kUnitStride;

int DGBSL(const double* ABD, const int* LDA, const int* N, const int* ML, const int* MU,
          const int* IPVT, double* B, const int* JOB) {
    const int lda = *LDA;
    const int n = *N;
    const int ml = *ML;
    const int m = *MU + ml + 1;
    if (*JOB == 0) {
        // L*y = b
        if (ml != 0) {
            for (int k = 1; k <= n - 1; ++k) {
                const int lm = std::min(ml, n - k);
                const int l = IPVT[k - 1];
                const double t = B[l - 1];
                if (l != k) {
                    B[l - 1] = B[k - 1];
                    B[k - 1] = t;
                }
                daxpy_(&lm, &t, at(ABD, lda, m + 1, k), &kUnitStride, &B[k], &kUnitStride);
            }
        }
        // U*x = y
        for (int k = n; k >= 1; --k) {
            B[k - 1] = B[k - 1] / *at(ABD, lda, m, k);
            const int lm = std::min(k, m) - 1;
            const int la = m - lm;
            const int lb = k - lm;
            const double t = -B[k - 1];
            daxpy_(&lm, &t, at(ABD, lda, la, k), &kUnitStride, &B[lb - 1], &kUnitStride);
        }
        return 0;
    }
    // U'*y = b
    for (int k = 1; k <= n; ++k) {
        const int lm = std::min(k, m) - 1;
        const int la = m - lm;
        const int lb = k - lm;
        const double t = ddot_(&lm, at(ABD, lda, la, k), &kUnitStride, &B[lb - 1], &kUnitStride);
        B[k - 1] = (B[k - 1] - t) / *at(ABD, lda, m, k);
    }
    // L'*x = y
    if (ml != 0) {
        for (int k = n - 1; k >= 1; --k) {
            const int lm = std::min(ml, n - k);
            B[k - 1] = B[k - 1] + ddot_(&lm, at(ABD, lda, m + 1, k), &kUnitStride, &B[k],
                                        &kUnitStride);
            const int l = IPVT[k - 1];
            if (l != k) {
                const double t = B[l - 1];
                B[l - 1] = B[k - 1];
                B[k - 1] = t;
            }
        }
    }
    return 0;
}

}  // namespace solvers
