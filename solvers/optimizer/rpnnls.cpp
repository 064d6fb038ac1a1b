// Non-negative least squares by the active-set method of Lawson and Hanson:
// columns move into the positive set by Householder steps, the inner loop
// interpolates back toward feasibility and drops columns with Givens
// rotations.

#include <cmath>

#include "base/one_based.h"
#include "solvers/optimizer/least_squares.h"
#include "solvers/optimizer/optimizer_impl.h"

namespace solvers {

namespace {

using base::Mat1;
using base::Vec1;

// A column enters only when it lifts the triangular part's norm by at least
// this share of its new diagonal element.
constexpr double kFactor = 0.01;

// zz(1..nsetp) := the solution of the triangular system of the positive set.
void solveTriangular(int nsetp, const base::Mat1<double>& a, const base::Vec1<int>& index, base::Vec1<double>& zz) {
    int jj = 0;
    for (int l = 1; l <= nsetp; ++l) {
        const int ip = nsetp + 1 - l;
        if (l != 1) {
            for (int ii = 1; ii <= ip; ++ii) zz(ii) -= a(ii, jj) * zz(ip + 1);
        }
        jj = index(ip);
        zz(ip) /= a(ip, jj);
    }
}

}  // namespace

int RPNNLS(double* A, const int* mda, const int* m, const int* n, double* b, double* x,
           double* rnorm, double* w, double* z, int* index) {
    constexpr std::string_view kTag = "RPNNLS";
    const int rows = *m;
    const int cols = *n;
    if (rows <= 0 || cols <= 0) {
        return detail::optimizerFailure(kTag, kNnlsDimensionError,
                                        "Dimension error: M.le.0 or N.le.0");
    }
    base::Mat1<double> a{A, *mda, cols};
    base::Vec1<double> bb{b, rows};
    base::Vec1<double> xx{x, cols};
    base::Vec1<double> ww{w, cols};
    base::Vec1<double> zz{z, rows};
    base::Vec1<int> idx{index, cols};

    const int itmax = 3 * cols;
    int iter = 0;
    bool iterationLimit = false;
    for (int i = 1; i <= cols; ++i) {
        xx(i) = 0.0;
        idx(i) = i;
    }
    int iz1 = 1;
    const int iz2 = cols;
    int nsetp = 0;
    int npp1 = 1;
    const int one = 1;

    // Main loop: move the column with the largest positive dual component
    // into the positive set.
    while (iz1 <= iz2 && nsetp < rows) {
        for (int iz = iz1; iz <= iz2; ++iz) {
            const int j = idx(iz);
            double sm = 0.0;
            for (int l = npp1; l <= rows; ++l) sm += a(l, j) * bb(l);
            ww(j) = sm;
        }
        int izmax = 0;
        int j = 0;
        for (;;) {
            double wmax = 0.0;
            for (int iz = iz1; iz <= iz2; ++iz) {
                const int jc = idx(iz);
                if (ww(jc) > wmax) {
                    wmax = ww(jc);
                    izmax = iz;
                }
            }
            if (wmax <= 0.0) {
                izmax = 0;
                break;
            }
            j = idx(izmax);
            const double asave = a(npp1, j);
            double up = 0.0;
            const int lp1 = npp1 + 1;
            const int zero = 0;
            H12(&one, &npp1, &lp1, &rows, a.col(j), &one, &up, nullptr, &one, &one, &zero);
            double unorm = 0.0;
            for (int l = 1; l <= nsetp; ++l) unorm += a(l, j) * a(l, j);
            unorm = std::sqrt(unorm);
            // The published independence test, computed in double arithmetic.
            const volatile double lifted = unorm + std::fabs(a(npp1, j)) * kFactor;
            if (lifted - unorm > 0.0) {
                for (int l = 1; l <= rows; ++l) zz(l) = bb(l);
                const int two = 2;
                H12(&two, &npp1, &lp1, &rows, a.col(j), &one, &up, z, &one, &one, &one);
                const double ztest = zz(npp1) / a(npp1, j);
                if (ztest > 0.0) {
                    for (int l = 1; l <= rows; ++l) bb(l) = zz(l);
                    idx(izmax) = idx(iz1);
                    idx(iz1) = j;
                    ++iz1;
                    nsetp = npp1;
                    ++npp1;
                    for (int jz = iz1; jz <= iz2; ++jz) {
                        const int jj = idx(jz);
                        H12(&two, &nsetp, &npp1, &rows, a.col(j), &one, &up, a.col(jj), &one,
                            mda, &one);
                    }
                    for (int l = npp1; l <= rows; ++l) a(l, j) = 0.0;
                    ww(j) = 0.0;
                    break;
                }
            }
            a(npp1, j) = asave;
            ww(j) = 0.0;
        }
        if (izmax == 0) break;

        solveTriangular(nsetp, a, idx, zz);
        // Inner loop: back toward feasibility while a new coefficient is not positive.
        for (;;) {
            if (++iter > itmax) {
                iterationLimit = true;
                break;
            }
            double alpha = 2.0;
            int jj = 0;
            for (int ip = 1; ip <= nsetp; ++ip) {
                const int l = idx(ip);
                if (zz(ip) <= 0.0) {
                    const double t = -xx(l) / (zz(ip) - xx(l));
                    if (alpha > t) {
                        alpha = t;
                        jj = ip;
                    }
                }
            }
            if (alpha == 2.0) break;
            for (int ip = 1; ip <= nsetp; ++ip) {
                const int l = idx(ip);
                xx(l) += alpha * (zz(ip) - xx(l));
            }
            // Move coefficients from the positive set to the zero set, the one
            // that limited alpha first, then any left non-positive by rounding.
            int i = idx(jj);
            for (;;) {
                xx(i) = 0.0;
                if (jj != nsetp) {
                    for (int jr = jj + 1; jr <= nsetp; ++jr) {
                        const int ii = idx(jr);
                        idx(jr - 1) = ii;
                        double cc = 0.0;
                        double ss = 0.0;
                        G1(&a(jr - 1, ii), &a(jr, ii), &cc, &ss, &a(jr - 1, ii));
                        a(jr, ii) = 0.0;
                        for (int l = 1; l <= cols; ++l) {
                            if (l != ii) G2(&cc, &ss, &a(jr - 1, l), &a(jr, l));
                        }
                        G2(&cc, &ss, &bb(jr - 1), &bb(jr));
                    }
                }
                npp1 = nsetp;
                --nsetp;
                --iz1;
                idx(iz1) = i;
                int next = 0;
                for (int k = 1; k <= nsetp; ++k) {
                    if (xx(idx(k)) <= 0.0) {
                        next = k;
                        break;
                    }
                }
                if (next == 0) break;
                jj = next;
                i = idx(jj);
            }
            for (int l = 1; l <= rows; ++l) zz(l) = bb(l);
            solveTriangular(nsetp, a, idx, zz);
        }
        if (iterationLimit) break;
        for (int ip = 1; ip <= nsetp; ++ip) xx(idx(ip)) = zz(ip);
    }

    double sdot = 0.0;
    if (npp1 <= rows) {
        for (int i = npp1; i <= rows; ++i) sdot += bb(i) * bb(i);
    } else {
        for (int jc = 1; jc <= cols; ++jc) ww(jc) = 0.0;
    }
    *rnorm = std::sqrt(sdot);
    if (iterationLimit) {
        return detail::optimizerFailure(kTag, kNnlsIterationLimit,
                                        "Iteration count exceeded; more than 3*N iterations");
    }
    return 0;
}

}  // namespace solvers
