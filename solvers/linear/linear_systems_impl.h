#pragma once
// The pieces both linear-system cores share: the rank test on a column-
// pivoted QR factor and the minimum-norm back substitution, both in the
// manner of LAPACK's DGELSX for one square system with one right-hand side.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace solvers::detail {

inline constexpr double kLinEps = 2.220446049250313e-16;  // 2^-52

// Not finite for the checks: NaN, or a magnitude of the largest double or more.
inline bool notFinite(double v) {
    return std::isnan(v) || std::fabs(v) >= std::numeric_limits<double>::max();
}

// Within the tolerance; NaN never is.
inline bool within(double v, double tol) { return std::fabs(v) <= tol; }

// The largest magnitude of n values (NaN counts as larger than any).
inline double largestMagnitude(const double* v, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(v[i])) return std::numeric_limits<double>::infinity();
        m = std::max(m, std::fabs(v[i]));
    }
    return m;
}

// The infinity norm (largest row sum) of an n x n matrix of leading dimension lda.
double matrixInfNorm(const double* a, int lda, int n);

// What a solution may leave unexplained: tol times the size of the system,
// the larger of |b| and |A|*|x| (infinity norms); tol itself where both are 1.
inline double unexplainedBound(double tol, double bNorm, double aNorm, double xNorm) {
    return tol * std::max(bNorm, aNorm * xNorm);
}

// The rounding of A*x in the residual of a solve of order n (infinity norms).
inline double roundingLevel(double aNorm, double xNorm, int n) {
    return 10.0 * n * kLinEps * aNorm * xNorm;
}
// What a residual-tested solve of linSolveEquilibrated may leave unexplained:
// tol times |b|, or where more, the rounding of its own size. A solution that
// is large only because the kept columns are ill-conditioned buys no
// tolerance with its size.
inline double residualBound(double tol, double bNorm, double aNorm, double xNorm, int n) {
    return std::max(tol * bNorm, roundingLevel(aNorm, xNorm, n));
}

struct RankEstimate {
    int rank = 0;     // leading columns that pass the test with tol
    int rankEps = 0;  // columns that pass it with tolEps (the loop's length)
};

// Incremental condition estimation on R (N x N, upper triangle of a, leading
// dimension lda): a column is passed while sminpr >= smaxpr*tolEps and counts
// in rank only in the leading run that also passes sminpr >= smaxpr*tol. A
// zero R(1,1) gives rank 0: nothing can be passed then. vmin and vmax hold N
// doubles each (the singular-vector estimates).
RankEstimate estimateRank(const double* a, int lda, int n, double tol, double tolEps,
                          double* vmin, double* vmax);

// After x := Q'*b with x(rank+1..n) already zero: reduces [R11 R12] to
// [T11 0]*Z when rank < n (DTZRQF; reduce = false when that was done at
// factoring time), solves T11 and applies Z', then undoes the column
// permutation jpvt, moving flags with their components. tau2: rank doubles;
// work: 1 double; marks: n doubles. Does nothing for rank 0.
void minNormBackSolve(double* a, int lda, int n, int rank, bool reduce, double* tau2,
                      const int* jpvt, double* x, int* flags, double* work, double* marks);

// Q'*x by the Householder vectors of a column-pivoted QR factorization.
void applyQTransposed(double* a, int lda, int n, const double* tau, double* x, double* work);

// One unit-1 line of the numerical printers.
void printWarningText(std::string_view text);
void printWarningReal(std::string_view label, double value);
void printWarningInt(std::string_view label, int value);
void logInfoInt(std::string_view label, int value);

}  // namespace solvers::detail
