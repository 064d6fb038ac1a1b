// DGBSL: solves A*x = b or A'*x = b with the band factors of DGBFA.
//
//   ABD   in      the factors in band storage, leading dimension LDA
//   N, ML, MU     as given to DGBFA
//   IPVT  in      the pivots of the factorization
//   B     in/out  right-hand side on entry, solution on return
//   JOB   in      0: A*x = b; otherwise A'*x = b
// A zero pivot is not tested for: it divides by zero.

#include <algorithm>

#include "numerics/linpack/linpack.h"
#include "numerics/linpack/linpack_impl.h"

namespace numerics {

namespace detail {

namespace {

// A*x = b when every update is short. The value the next step starts from
// (the next pivot, the next row to divide) is carried in a register as well
// as stored: the same operations in the same order, but the next step does
// not wait for its own input to come back from memory.
void solveShortBand(const double* ABD, int lda, int n, int ml, int m, const int* IPVT, double* B) {
    // L*y = b
    if (ml != 0 && n > 1) {
        double t = B[IPVT[0] - 1];
        for (int k = 1; k <= n - 1; ++k) {
            const int lm = std::min(ml, n - k);
            const int l = IPVT[k - 1];
            if (l != k) {
                B[l - 1] = B[k - 1];
                B[k - 1] = t;
            }
            const double* a = at(ABD, lda, m + 1, k);
            double* y = &B[k];
            // The next pivot, IPVT(k+1) >= k+1, read before this update.
            const int next = k < n - 1 ? IPVT[k] - 1 - k : 0;
            double carried = y[next];
            if (t != 0.0) {  // the library skips an update by 0
                for (int i = 0; i < lm; ++i) y[i] = y[i] + t * a[i];
                if (next < lm) carried = carried + t * a[next];
            }
            t = carried;
        }
    }
    // U*x = y; row k-1, the next to divide, is the last one row k updates.
    double x = B[n - 1];
    for (int k = n; k >= 1; --k) {
        x = x / *at(ABD, lda, m, k);
        B[k - 1] = x;
        const int lm = std::min(k, m) - 1;
        const double t = -x;
        double carried = k > 1 ? B[k - 2] : 0.0;
        if (t != 0.0 && lm > 0) {
            const double* a = at(ABD, lda, m - lm, k);
            double* y = &B[k - lm - 1];
            for (int i = 0; i < lm; ++i) y[i] = y[i] + t * a[i];
            carried = carried + t * a[lm - 1];
        }
        x = carried;
    }
}

}  // namespace

template <int BlasFrom>
int dgbslWith(const double* ABD, const int* LDA, const int* N, const int* ML, const int* MU,
              const int* IPVT, double* B, const int* JOB) {
    using V = Vectors<BlasFrom>;
    const int lda = *LDA;
    const int n = *N;
    const int ml = *ML;
    const int m = *MU + ml + 1;
    if (*JOB == 0) {
        if (m - 1 < BlasFrom) {
            if (n > 0) solveShortBand(ABD, lda, n, ml, m, IPVT, B);
            return 0;
        }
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
                V::axpy(lm, t, at(ABD, lda, m + 1, k), &B[k]);
            }
        }
        // U*x = y
        for (int k = n; k >= 1; --k) {
            B[k - 1] = B[k - 1] / *at(ABD, lda, m, k);
            const int lm = std::min(k, m) - 1;
            const int la = m - lm;
            const int lb = k - lm;
            const double t = -B[k - 1];
            V::axpy(lm, t, at(ABD, lda, la, k), &B[lb - 1]);
        }
        return 0;
    }
    // U'*y = b
    for (int k = 1; k <= n; ++k) {
        const int lm = std::min(k, m) - 1;
        const int la = m - lm;
        const int lb = k - lm;
        const double t = V::dot(lm, at(ABD, lda, la, k), &B[lb - 1]);
        B[k - 1] = (B[k - 1] - t) / *at(ABD, lda, m, k);
    }
    // L'*x = y
    if (ml != 0) {
        for (int k = n - 1; k >= 1; --k) {
            const int lm = std::min(ml, n - k);
            B[k - 1] = B[k - 1] + V::dot(lm, at(ABD, lda, m + 1, k), &B[k]);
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

template int dgbslWith<kBlasFrom>(const double*, const int*, const int*, const int*, const int*,
                                  const int*, double*, const int*);
template int dgbslWith<kAlwaysBlas>(const double*, const int*, const int*, const int*,
                                    const int*, const int*, double*, const int*);

}  // namespace detail

int DGBSL(const double* ABD, const int* LDA, const int* N, const int* ML, const int* MU,
          const int* IPVT, double* B, const int* JOB) {
    return detail::dgbslWith<detail::kBlasFrom>(ABD, LDA, N, ML, MU, IPVT, B, JOB);
}

}  // namespace numerics
