// Least-distance programming: min ||x|| subject to G x >= h, through the
// non-negative least-squares problem of its dual.

#include <cmath>

#include "base/one_based.h"
#include "solvers/optimizer/least_squares.h"
#include "solvers/optimizer/optimizer_impl.h"

namespace solvers {

int RPLDPI(const double* G, const int* mg, const int* m, const int* n, const double* h, double* x,
           double* xnorm, double* w, int* jw) {
    constexpr std::string_view kTag = "RPLDPI";
    const int cols = *n;
    if (cols < 0) {
        return detail::optimizerFailure(kTag, kLdpiDimensionError,
                                        "Dimension error: N is less or equal 0");
    }
    base::Vec1<double> xx{x, cols};
    for (int j = 1; j <= cols; ++j) xx(j) = 0.0;
    *xnorm = 0.0;
    const int rows = *m;
    if (rows == 0) return 0;
    const int n1 = cols + 1;
    if (rows < 0) {
        // The dual's own dimension check reports it, before any work is touched.
        double rnorm = 0.0;
        (void)RPNNLS(w, &n1, &n1, m, w, w, &rnorm, w, w, jw);
        return detail::passFailure(kTag);
    }

    // The dual: the (n+1) x m matrix of columns (G(i,:), h(i)) against the
    // right-hand side (0, ..., 0, 1).
    const base::Mat1<const double> g{G, *mg, cols};
    const base::Vec1<const double> hh{h, rows};
    const long long dualLength = static_cast<long long>(n1) * rows;
    double* e = w;
    double* f = w + dualLength;
    double* z = f + n1;
    double* u = z + n1;
    double* dual = u + rows;
    base::Mat1<double> ee{e, n1, rows};
    for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= cols; ++j) ee(j, i) = g(i, j);
        ee(n1, i) = hh(i);
    }
    for (int j = 0; j < cols; ++j) f[j] = 0.0;
    f[cols] = 1.0;
    double rnorm = 0.0;
    if (RPNNLS(e, &n1, &n1, m, f, u, &rnorm, dual, z, jw) != 0) return detail::passFailure(kTag);

    constexpr std::string_view kIncompatible = "The inequality constraints are incompatible";
    if (rnorm <= 0.0) return detail::optimizerFailure(kTag, kLdpiIncompatible, kIncompatible);
    double fac = 1.0;
    for (int i = 1; i <= rows; ++i) fac -= hh(i) * u[i - 1];
    // The published test, in double arithmetic: fac must survive being added to 1.
    const volatile double lifted = 1.0 + fac;
    if (lifted - 1.0 <= 0.0) return detail::optimizerFailure(kTag, kLdpiIncompatible, kIncompatible);
    fac = 1.0 / fac;
    for (int j = 1; j <= cols; ++j) {
        double sm = 0.0;
        for (int i = 1; i <= rows; ++i) sm += g(i, j) * u[i - 1];
        xx(j) = sm * fac;
    }
    *xnorm = detail::norm2(cols, x);
    // The multipliers overwrite the start of the dual matrix, which is done with.
    for (int i = 1; i <= rows; ++i) w[i - 1] = u[i - 1] * fac;
    return 0;
}

}  // namespace solvers
