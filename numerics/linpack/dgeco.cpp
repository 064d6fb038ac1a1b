// DGECO: factors a dense matrix with DGEFA and estimates its reciprocal
// condition number in the 1-norm.
//
//   A      in/out  N columns of leading dimension LDA; the factors on return
//   IPVT   out     the pivots of DGEFA
//   RCOND  out     the estimate of 1/cond(A); 0.0 when the 1-norm of A is 0.
//                  1 + RCOND = 1 means singular to working precision.
//   Z      out     work; an approximate null vector when A is close to singular
//
// The estimate solves A'*y = e with the signs of e chosen to make y large,
// then A*z = y, and takes |A| |z| / |y| with the growth of each solve damped.

#include <algorithm>
#include <cmath>
#include <utility>

#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/linpack.h"
#include "numerics/linpack/linpack_impl.h"

namespace numerics {

using detail::at;
using detail::kUnitStride;

namespace {

// |a| with the sign of b.
double withSignOf(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Scales z(1..n) to unit 1-norm and returns the factor.
double scaleToUnitSum(int n, double* z) {
    const double s = 1.0 / dasum_(&n, z, &kUnitStride);
    dscal_(&n, &s, z, &kUnitStride);
    return s;
}

}  // namespace

int DGECO(double* A, const int* LDA, const int* N, int* IPVT, double* RCOND, double* Z) {
    const int lda = *LDA;
    const int n = *N;
    // An empty matrix has no condition to estimate; DGEFA would write IPVT(0).
    if (n <= 0) {
        *RCOND = 0.0;
        return 0;
    }

    double anorm = 0.0;
    for (int j = 1; j <= n; ++j) anorm = std::max(anorm, dasum_(&n, at(A, lda, 1, j), &kUnitStride));

    int info = 0;
    DGEFA(A, LDA, N, IPVT, &info);

    // Solve U'*w = e, choosing the signs of e.
    double ek = 1.0;
    for (int j = 1; j <= n; ++j) Z[j - 1] = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double akk = *at(A, lda, k, k);
        if (Z[k - 1] != 0.0) ek = withSignOf(ek, -Z[k - 1]);
        if (std::fabs(ek - Z[k - 1]) > std::fabs(akk)) {
            const double s = std::fabs(akk) / std::fabs(ek - Z[k - 1]);
            dscal_(&n, &s, Z, &kUnitStride);
            ek = s * ek;
        }
        double wk = ek - Z[k - 1];
        double wkm = -ek - Z[k - 1];
        double s = std::fabs(wk);
        double sm = std::fabs(wkm);
        if (akk != 0.0) {
            wk = wk / akk;
            wkm = wkm / akk;
        } else {
            wk = 1.0;
            wkm = 1.0;
        }
        if (k + 1 <= n) {
            for (int j = k + 1; j <= n; ++j) {
                const double akj = *at(A, lda, k, j);
                sm = sm + std::fabs(Z[j - 1] + wkm * akj);
                Z[j - 1] = Z[j - 1] + wk * akj;
                s = s + std::fabs(Z[j - 1]);
            }
            if (s < sm) {
                const double t = wkm - wk;
                wk = wkm;
                for (int j = k + 1; j <= n; ++j) Z[j - 1] = Z[j - 1] + t * *at(A, lda, k, j);
            }
        }
        Z[k - 1] = wk;
    }
    scaleToUnitSum(n, Z);

    // Solve L'*y = w.
    for (int k = n; k >= 1; --k) {
        if (k < n) {
            const int below = n - k;
            Z[k - 1] = Z[k - 1] + ddot_(&below, at(A, lda, k + 1, k), &kUnitStride, &Z[k],
                                        &kUnitStride);
        }
        if (std::fabs(Z[k - 1]) > 1.0) {
            const double s = 1.0 / std::fabs(Z[k - 1]);
            dscal_(&n, &s, Z, &kUnitStride);
        }
        const int l = IPVT[k - 1];
        std::swap(Z[l - 1], Z[k - 1]);
    }
    scaleToUnitSum(n, Z);

    double ynorm = 1.0;

    // Solve L*v = y.
    for (int k = 1; k <= n; ++k) {
        const int l = IPVT[k - 1];
        std::swap(Z[l - 1], Z[k - 1]);
        const double t = Z[k - 1];
        if (k < n) {
            const int below = n - k;
            daxpy_(&below, &t, at(A, lda, k + 1, k), &kUnitStride, &Z[k], &kUnitStride);
        }
        if (std::fabs(Z[k - 1]) > 1.0) {
            const double s = 1.0 / std::fabs(Z[k - 1]);
            dscal_(&n, &s, Z, &kUnitStride);
            ynorm = s * ynorm;
        }
    }
    ynorm = scaleToUnitSum(n, Z) * ynorm;

    // Solve U*z = v.
    for (int k = n; k >= 1; --k) {
        const double akk = *at(A, lda, k, k);
        if (std::fabs(Z[k - 1]) > std::fabs(akk)) {
            const double s = std::fabs(akk) / std::fabs(Z[k - 1]);
            dscal_(&n, &s, Z, &kUnitStride);
            ynorm = s * ynorm;
        }
        if (akk != 0.0) Z[k - 1] = Z[k - 1] / akk;
        if (akk == 0.0) Z[k - 1] = 1.0;
        const double t = -Z[k - 1];
        const int above = k - 1;
        daxpy_(&above, &t, at(A, lda, 1, k), &kUnitStride, &Z[0], &kUnitStride);
    }
    // Make znorm = 1.
    ynorm = scaleToUnitSum(n, Z) * ynorm;

    *RCOND = anorm != 0.0 ? ynorm / anorm : 0.0;
    return 0;
}

}  // namespace numerics
