// Least distance under equalities and inequalities: the equalities are
// triangularized from the right by Householder steps, which fixes the first
// mc transformed unknowns; the rest is a least-distance problem in the
// remaining n - mc unknowns.

#include "base/one_based.h"
#include "solvers/optimizer/least_squares.h"
#include "solvers/optimizer/optimizer_impl.h"

namespace solvers {

int RPLDPC(double* C, const int* mcLd, const int* mc, const int* n, double* d, double* G,
           const int* mgLd, const int* mg, double* h, double* x, double* xnorm, double* w,
           int* jw) {
    constexpr std::string_view kTag = "RPLDPC";
    const int ne = *mc;
    const int ni = *mg;
    const int cols = *n;
    base::Vec1<double> xx{x, cols};
    for (int j = 1; j <= cols; ++j) xx(j) = 0.0;
    *xnorm = 0.0;
    if (ne <= 0) {
        if (ni <= 0) return 0;
        if (RPLDPI(G, mgLd, mg, n, h, x, xnorm, w, jw) != 0) return detail::passFailure(kTag);
        return 0;
    }
    constexpr std::string_view kSingular = "The matrix AE is singular";
    // More equalities than unknowns leave a pivot without a column.
    if (ne > cols) return detail::optimizerFailure(kTag, kLdpcSingular, kSingular);

    base::Mat1<double> c{C, *mcLd, cols};
    base::Mat1<double> g{G, *mgLd, cols};
    base::Vec1<double> dd{d, ne};
    base::Vec1<double> hh{h, ni > 0 ? ni : 0};
    double* ldpiWork = w + ne;
    double* up = ldpiWork + (static_cast<long long>(cols - ne) + 1) * ((ni > 0 ? ni : 0) + 2) +
                 2LL * (ni > 0 ? ni : 0);
    const int one = 1;
    const int constructMode = 1;
    const int applyMode = 2;

    for (int i = 1; i <= ne; ++i) {
        const int l1 = i + 1;
        const int rest = ne - i;
        double* next = i < ne ? &c(i + 1, 1) : nullptr;
        H12(&constructMode, &i, &l1, &cols, &c(i, 1), mcLd, &up[i - 1], next, mcLd, &one, &rest);
    }
    for (int j = 1; j <= ne; ++j) {
        if (c(j, j) == 0.0) return detail::optimizerFailure(kTag, kLdpcSingular, kSingular);
        double sm = dd(j);
        for (int k = 1; k < j; ++k) sm -= c(j, k) * xx(k);
        xx(j) = sm / c(j, j);
    }
    if (ni > 0) {
        for (int i = 1; i <= ne; ++i) {
            const int l1 = i + 1;
            H12(&applyMode, &i, &l1, &cols, &c(i, 1), mcLd, &up[i - 1], G, mgLd, &one, mg);
        }
        for (int r = 1; r <= ni; ++r) {
            for (int k = 1; k <= ne; ++k) hh(r) -= g(r, k) * xx(k);
        }
        const int free = cols - ne;
        double rest = 0.0;
        double* gRest = free > 0 ? g.col(ne + 1) : G;
        if (RPLDPI(gRest, mgLd, mg, &free, h, x + ne, &rest, ldpiWork, jw) != 0) {
            return detail::passFailure(kTag);
        }
    }
    // Multipliers of the equalities: L' lambda = z1 - G1' mu, back substitution.
    for (int i = ne; i >= 1; --i) {
        double sm = xx(i);
        for (int r = 1; r <= ni; ++r) sm -= g(r, i) * ldpiWork[r - 1];
        for (int k = i + 1; k <= ne; ++k) sm -= c(k, i) * w[k - 1];
        w[i - 1] = sm / c(i, i);
    }
    for (int i = ne; i >= 1; --i) {
        const int l1 = i + 1;
        H12(&applyMode, &i, &l1, &cols, &c(i, 1), mcLd, &up[i - 1], x, &one, &one, &one);
    }
    *xnorm = detail::norm2(cols, x);
    return 0;
}

}  // namespace solvers
