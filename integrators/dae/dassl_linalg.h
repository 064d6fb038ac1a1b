#pragma once
// The LU routines the DASSL core factors and solves its iteration matrix with.

#include <cstddef>

#include "numerics/dense_lu/dense_lu.h"
#include "numerics/linpack/linpack.h"

namespace integrators::detail {

inline int denseFactor(double* a, const int* lda, const int* n, int* ipvt, int* info) {
    return numerics::denseLuFactor(a, lda, n, ipvt, info);
}
inline int denseSolve(double* a, const int* lda, const int* n, int* ipvt, double* b,
                      const int* job) {
    return numerics::denseLuSolve(a, lda, n, ipvt, b, job);
}
inline int bandFactor(double* abd, const int* lda, const int* n, const int* ml, const int* mu,
                      int* ipvt, int* info) {
    return numerics::DGBFA(abd, lda, n, ml, mu, ipvt, info);
}
inline int bandSolve(double* abd, const int* lda, const int* n, const int* ml, const int* mu,
                     int* ipvt, double* b, const int* job) {
    return numerics::DGBSL(abd, lda, n, ml, mu, ipvt, b, job);
}

// B := A^-1 B with the factors of denseFactor, as denseSolve computes it
// (the same operations in the same order), without a library call per
// column: the small systems of the integrators spend more in the calls than
// in the arithmetic.
inline void smallDenseSolve(const double* a, int n, const int* ipvt, double* b) {
    for (int k = 1; k <= n - 1; ++k) {
        const int l = ipvt[k - 1];
        const double t = b[l - 1];
        if (l != k) {
            b[l - 1] = b[k - 1];
            b[k - 1] = t;
        }
        if (t == 0.0) continue;  // as the library's update, which skips a zero factor
        const double* col = a + static_cast<std::ptrdiff_t>(k - 1) * n;
        for (int i = k; i < n; ++i) b[i] += t * col[i];
    }
    for (int k = n; k >= 1; --k) {
        const double* col = a + static_cast<std::ptrdiff_t>(k - 1) * n;
        b[k - 1] = b[k - 1] / col[k - 1];
        const double t = -b[k - 1];
        if (t == 0.0) continue;
        for (int i = 0; i < k - 1; ++i) b[i] += t * col[i];
    }
}
inline constexpr int kSmallSystem = 32;
// smallDenseSolve reads DGEFA's layout of the factors.
static_assert(kSmallSystem < numerics::kBlockedLuFrom);

}  // namespace integrators::detail
