// DGEFF2: unblocked LU with complete pivoting, weighted flags and a leading
// block of rows that is eliminated before any other row may pivot.

#include <algorithm>
#include <cmath>
#include <utility>

#include "numerics/linpack/fortran_entries.h"
#include "numerics/linpack/linpack_impl.h"
#include "numerics/linpack/weighted_lu.h"

namespace numerics {

using detail::at;
using detail::kUnitStride;

namespace {

constexpr double kFlagWeight = 0.9;
constexpr double kBothFlagsWeight = 0.81;
// Outside the leading block a pivot must exceed this times the largest
// coefficient of the matrix in magnitude: relative, so that the unit of the
// equations decides nothing (the value itself where that coefficient is 1).
constexpr double kMinimumPivot = 1e-8;

double weight(const int* rowFlags, const int* colFlags, int r, int c) {
    const bool row = rowFlags != nullptr && rowFlags[r - 1] != 0;
    const bool col = colFlags != nullptr && colFlags[c - 1] != 0;
    if (row && col) return kBothFlagsWeight;
    return row || col ? kFlagWeight : 1.0;
}

}  // namespace

int DGEFF2(const int* M, const int* N, const int* MSQ, const int* K, double* A, const int* LDA,
           int* IPIV, int* JPIV, int* rowFlags, int* colFlags, int* INFO) {
    const int m = *M;
    const int n = *N;
    const int msq = *MSQ;
    const int k = *K;
    const int lda = *LDA;
    *INFO = 0;
    if (m < 0) {
        *INFO = -1;
    } else if (n < 0) {
        *INFO = -2;
    } else if (k < 0 || k > m || k > n) {
        *INFO = -3;
    } else if (lda < std::max(1, m)) {
        *INFO = -5;
    }
    if (*INFO != 0) {
        const int arg = -*INFO;
        xerbla_("DGEFF2", &arg, 6);
        return 0;
    }
    if (m == 0 || n == 0 || k == 0) return 0;

    double largest = 0.0;
    for (int c = 1; c <= n; ++c)
        for (int r = 1; r <= m; ++r) largest = std::max(largest, std::fabs(*at(A, lda, r, c)));
    const double minimumPivot = kMinimumPivot * largest;
    const int steps = std::min(m, n);
    constexpr double minusOne = -1.0;
    for (int i = 1; i <= k; ++i) {
        // A leading block larger than the matrix ends at its last row.
        const int lastRow = i <= msq ? std::min(msq, m) : m;
        int p = i;
        int q = i;
        double best = -1.0;
        for (int r = i; r <= lastRow; ++r) {
            for (int c = i; c <= n; ++c) {
                const double v = std::fabs(*at(A, lda, r, c)) * weight(rowFlags, colFlags, r, c);
                if (v > best) {
                    best = v;
                    p = r;
                    q = c;
                }
            }
        }
        IPIV[i - 1] = p;
        JPIV[i - 1] = q;
        if (rowFlags != nullptr) std::swap(rowFlags[i - 1], rowFlags[p - 1]);
        if (colFlags != nullptr) std::swap(colFlags[i - 1], colFlags[q - 1]);

        const double pivot = *at(A, lda, p, q);
        const bool acceptable = i <= msq ? pivot != 0.0 : std::fabs(pivot) > minimumPivot;
        if (acceptable) {
            if (p != i) dswap_(&n, at(A, lda, i, 1), &lda, at(A, lda, p, 1), &lda);
            if (q != i) dswap_(&m, at(A, lda, 1, i), &kUnitStride, at(A, lda, 1, q), &kUnitStride);
            if (i < m) {
                const int below = m - i;
                const double rec = 1.0 / *at(A, lda, i, i);
                dscal_(&below, &rec, at(A, lda, i + 1, i), &kUnitStride);
            }
        } else if (*INFO == 0) {
            *INFO = i;
        }
        if (i < steps) {
            const int rows = m - i;
            const int cols = n - i;
            dger_(&rows, &cols, &minusOne, at(A, lda, i + 1, i), &kUnitStride,
                  at(A, lda, i, i + 1), &lda, at(A, lda, i + 1, i + 1), &lda);
        }
    }
    return 0;
}

}  // namespace numerics
