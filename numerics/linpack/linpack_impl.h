#pragma once
// Helpers shared by the LINPACK routines of this folder.

#include <cmath>
#include <cstddef>

#include "numerics/linpack/fortran_entries.h"

namespace numerics::detail {

inline constexpr int kUnitStride = 1;

// Element (i, j), 1-based, of a column-major matrix with leading dimension ld.
inline double* at(double* a, int ld, int i, int j) {
    return a + (i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld;
}
inline const double* at(const double* a, int ld, int i, int j) {
    return a + (i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld;
}

// The vector operations of the factorizations and solves. A BLAS call costs
// more than an update of a few elements (a band of width 2 updates 2 to 4 a
// row), so vectors shorter than BlasFrom are done here, with the library's
// operations in the library's order: the same bits either way. BlasFrom 0
// sends every vector to the library.
inline constexpr int kBlasFrom = 16;
inline constexpr int kAlwaysBlas = 0;

template <int BlasFrom>
struct Vectors {
    // y := y + a x; nothing when a is 0 (0 * Inf would make a NaN).
    static void axpy(int n, double a, const double* x, double* y) {
        if (n >= BlasFrom) {
            daxpy_(&n, &a, x, &kUnitStride, y, &kUnitStride);
            return;
        }
        if (a == 0.0) return;
        for (int i = 0; i < n; ++i) y[i] = y[i] + a * x[i];
    }
    // x(1) y(1) + x(2) y(2) + ..., summed from the first term.
    static double dot(int n, const double* x, const double* y) {
        if (n >= BlasFrom) return ddot_(&n, x, &kUnitStride, y, &kUnitStride);
        double s = 0.0;
        for (int i = 0; i < n; ++i) s = s + x[i] * y[i];
        return s;
    }
    static void scal(int n, double a, double* x) {
        if (n >= BlasFrom) {
            dscal_(&n, &a, x, &kUnitStride);
            return;
        }
        for (int i = 0; i < n; ++i) x[i] = a * x[i];
    }
    // 1-based position of the first element of largest magnitude; 0 for n < 1.
    static int iamax(int n, const double* x) {
        if (n >= BlasFrom) return idamax_(&n, x, &kUnitStride);
        if (n < 1) return 0;
        int best = 1;
        double largest = std::fabs(x[0]);
        for (int i = 1; i < n; ++i) {
            if (std::fabs(x[i]) > largest) {
                best = i + 1;
                largest = std::fabs(x[i]);
            }
        }
        return best;
    }
};

// The routines with the vector operations of Vectors<BlasFrom>; DGEFA,
// DGESL, DGBFA and DGBSL are the kBlasFrom forms, kAlwaysBlas is there to
// compare against.
template <int BlasFrom>
int dgefaWith(double* A, const int* LDA, const int* N, int* IPVT, int* INFO);
template <int BlasFrom>
int dgeslWith(const double* A, const int* LDA, const int* N, const int* IPVT, double* B,
              const int* JOB);
template <int BlasFrom>
int dgbfaWith(double* ABD, const int* LDA, const int* N, const int* ML, const int* MU, int* IPVT,
              int* INFO);
template <int BlasFrom>
int dgbslWith(const double* ABD, const int* LDA, const int* N, const int* ML, const int* MU,
              const int* IPVT, double* B, const int* JOB);

}  // namespace numerics::detail
