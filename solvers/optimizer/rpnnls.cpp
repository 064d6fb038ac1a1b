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

// One solve: the main loop moves the column with the largest positive dual
// component into the positive set; the inner loop goes back toward
// feasibility while a new coefficient is not positive.
class Nnls {
public:
    Nnls(double* A, const int* mda, int rows, int cols, double* b, double* x, double* w,
         double* z, int* index)
        : mda_(mda), rows_(rows), cols_(cols), z_(z), a_{A, *mda, cols}, bb_{b, rows},
          xx_{x, cols}, ww_{w, cols}, zz_{z, rows}, idx_{index, cols} {}

    // The residual norm; false after more than 3 N inner iterations.
    bool run(double& rnorm);

private:
    // W := the dual vector A^T (b - A x) of the zero set.
    void dualVector();
    // The zero-set column with the largest positive dual component that is
    // independent and gets a positive coefficient, moved into the positive
    // set by a Householder step; false when there is none.
    bool enterColumn();
    // The inner loop; false at the iteration limit.
    bool towardFeasibility();
    // Coefficients moved from the positive set to the zero set: the one at
    // jj that limited alpha, then any left non-positive by rounding.
    void dropColumns(int jj);

    const int* mda_;
    const int rows_;
    const int cols_;
    double* z_;
    base::Mat1<double> a_;
    base::Vec1<double> bb_;
    base::Vec1<double> xx_;
    base::Vec1<double> ww_;
    base::Vec1<double> zz_;
    base::Vec1<int> idx_;
    int iter_ = 0;
    int iz1_ = 1;
    int nsetp_ = 0;
    int npp1_ = 1;
};

bool Nnls::run(double& rnorm) {
    bool iterationLimit = false;
    for (int i = 1; i <= cols_; ++i) {
        xx_(i) = 0.0;
        idx_(i) = i;
    }
    while (iz1_ <= cols_ && nsetp_ < rows_) {
        dualVector();
        if (!enterColumn()) break;
        solveTriangular(nsetp_, a_, idx_, zz_);
        if (!towardFeasibility()) {
            iterationLimit = true;
            break;
        }
        for (int ip = 1; ip <= nsetp_; ++ip) xx_(idx_(ip)) = zz_(ip);
    }
    double sdot = 0.0;
    if (npp1_ <= rows_) {
        for (int i = npp1_; i <= rows_; ++i) sdot += bb_(i) * bb_(i);
    } else {
        for (int jc = 1; jc <= cols_; ++jc) ww_(jc) = 0.0;
    }
    rnorm = std::sqrt(sdot);
    return !iterationLimit;
}

void Nnls::dualVector() {
    for (int iz = iz1_; iz <= cols_; ++iz) {
        const int j = idx_(iz);
        double sm = 0.0;
        for (int l = npp1_; l <= rows_; ++l) sm += a_(l, j) * bb_(l);
        ww_(j) = sm;
    }
}

bool Nnls::enterColumn() {
    const int one = 1;
    const int rows = rows_;
    for (;;) {
        double wmax = 0.0;
        int izmax = 0;
        for (int iz = iz1_; iz <= cols_; ++iz) {
            const int jc = idx_(iz);
            if (ww_(jc) > wmax) {
                wmax = ww_(jc);
                izmax = iz;
            }
        }
        if (wmax <= 0.0) return false;
        const int j = idx_(izmax);
        const double asave = a_(npp1_, j);
        double up = 0.0;
        const int lp1 = npp1_ + 1;
        const int zero = 0;
        H12(&one, &npp1_, &lp1, &rows, a_.col(j), &one, &up, nullptr, &one, &one, &zero);
        double unorm = 0.0;
        for (int l = 1; l <= nsetp_; ++l) unorm += a_(l, j) * a_(l, j);
        unorm = std::sqrt(unorm);
        // The published independence test, computed in double arithmetic.
        const volatile double lifted = unorm + std::fabs(a_(npp1_, j)) * kFactor;
        if (lifted - unorm > 0.0) {
            for (int l = 1; l <= rows_; ++l) zz_(l) = bb_(l);
            const int two = 2;
            H12(&two, &npp1_, &lp1, &rows, a_.col(j), &one, &up, z_, &one, &one, &one);
            const double ztest = zz_(npp1_) / a_(npp1_, j);
            if (ztest > 0.0) {
                for (int l = 1; l <= rows_; ++l) bb_(l) = zz_(l);
                idx_(izmax) = idx_(iz1_);
                idx_(iz1_) = j;
                ++iz1_;
                nsetp_ = npp1_;
                ++npp1_;
                for (int jz = iz1_; jz <= cols_; ++jz) {
                    const int jj = idx_(jz);
                    H12(&two, &nsetp_, &npp1_, &rows, a_.col(j), &one, &up, a_.col(jj), &one,
                        mda_, &one);
                }
                for (int l = npp1_; l <= rows_; ++l) a_(l, j) = 0.0;
                ww_(j) = 0.0;
                return true;
            }
        }
        a_(npp1_, j) = asave;
        ww_(j) = 0.0;
    }
}

bool Nnls::towardFeasibility() {
    const int itmax = 3 * cols_;
    for (;;) {
        if (++iter_ > itmax) return false;
        double alpha = 2.0;
        int jj = 0;
        for (int ip = 1; ip <= nsetp_; ++ip) {
            const int l = idx_(ip);
            if (zz_(ip) <= 0.0) {
                const double t = -xx_(l) / (zz_(ip) - xx_(l));
                if (alpha > t) {
                    alpha = t;
                    jj = ip;
                }
            }
        }
        if (alpha == 2.0) return true;
        for (int ip = 1; ip <= nsetp_; ++ip) {
            const int l = idx_(ip);
            xx_(l) += alpha * (zz_(ip) - xx_(l));
        }
        dropColumns(jj);
        for (int l = 1; l <= rows_; ++l) zz_(l) = bb_(l);
        solveTriangular(nsetp_, a_, idx_, zz_);
    }
}

void Nnls::dropColumns(int jj) {
    int i = idx_(jj);
    for (;;) {
        xx_(i) = 0.0;
        if (jj != nsetp_) {
            for (int jr = jj + 1; jr <= nsetp_; ++jr) {
                const int ii = idx_(jr);
                idx_(jr - 1) = ii;
                double cc = 0.0;
                double ss = 0.0;
                G1(&a_(jr - 1, ii), &a_(jr, ii), &cc, &ss, &a_(jr - 1, ii));
                a_(jr, ii) = 0.0;
                for (int l = 1; l <= cols_; ++l) {
                    if (l != ii) G2(&cc, &ss, &a_(jr - 1, l), &a_(jr, l));
                }
                G2(&cc, &ss, &bb_(jr - 1), &bb_(jr));
            }
        }
        npp1_ = nsetp_;
        --nsetp_;
        --iz1_;
        idx_(iz1_) = i;
        int next = 0;
        for (int k = 1; k <= nsetp_; ++k) {
            if (xx_(idx_(k)) <= 0.0) {
                next = k;
                break;
            }
        }
        if (next == 0) return;
        jj = next;
        i = idx_(jj);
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
    if (!Nnls(A, mda, rows, cols, b, x, w, z, index).run(*rnorm)) {
        return detail::optimizerFailure(kTag, kNnlsIterationLimit,
                                        "Iteration count exceeded; more than 3*N iterations");
    }
    return 0;
}

}  // namespace solvers
