// Trust-region building blocks of the nonlinear solver: Givens updates of the
// QR factors, the dogleg step, the QR factorization with its accumulation of
// Q, and a difference Jacobian that returns to the caller for every residual.

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "numerics/numeric_base.h"
#include "solvers/nonlinear/qornl_impl.h"

namespace solvers::detail {

// Any norm that is not finite, NaN or infinity, becomes kLargest, so comparisons with it keep a
// defined outcome; a NaN would make each of them false.
double finiteNorm(int n, const double* x) {
    const double norm = numerics::safeNorm2(n, x);
    return std::isfinite(norm) ? norm : kLargest;
}

// Unlike finiteNorm this replaces NaN and negative results but lets an infinite norm through
// unchanged.
double normOrLargest(int n, const double* x) {
    const double norm = numerics::safeNorm2(n, x);
    return std::isnan(norm) || norm < 0.0 ? kLargest : norm;
}

namespace {

// One Givens rotation (cos, sin) that zeroes b against a, and the number tau
// from which it is recovered.
struct Rotation {
    // With a = 3 and b = 4, cos = 0.6, sin = 0.8 and a * cos + b * sin = 5, while -a * sin + b *
    // cos = 0.
    double cos;
    double sin;
    // One number is enough because rotationFor leaves the larger of cos and sin positive: up to 1
    // in magnitude tau is sin, above 1 it is 1 / cos. The slot of the zeroed element can therefore
    // hold the whole rotation.
    double tau;
};

// At least one of a and b must be nonzero, else the quotient is 0 / 0; r1updt skips zero elements
// before it calls. Dividing by the larger of the two keeps the quotient within 1 and its square
// from overflowing.
Rotation rotationFor(double a, double b) {
    constexpr double giant = kLargest;
    Rotation r{};
    if (std::fabs(a) < std::fabs(b)) {
        const double cotan = a / b;
        r.sin = 0.5 / std::sqrt(0.25 + 0.25 * cotan * cotan);
        r.cos = r.sin * cotan;
        // Stands when 1 / cos would overflow; decode then reads sin = 1 and cos = 0, which differs
        // from the true rotation by a negligible cosine.
        r.tau = 1.0;
        if (std::fabs(r.cos) * giant > 1.0) r.tau = 1.0 / r.cos;
    } else {
        const double tan = b / a;
        r.cos = 0.5 / std::sqrt(0.25 + 0.25 * tan * tan);
        r.sin = r.cos * tan;
        r.tau = r.sin;
    }
    return r;
}

// Decodes a stored rotation number.
void decode(double t, double& cos, double& sin) {
    // Undoes the choice made in rotationFor: 1.6667 gives cos = 0.6 and sin = 0.8, while 0.6 gives
    // sin = 0.6 and cos = 0.8. A stored 0 decodes to the identity, so elements skipped by r1updt
    // need no flag.
    if (std::fabs(t) > 1.0) {
        cos = 1.0 / t;
        sin = std::sqrt(1.0 - cos * cos);
    } else {
        sin = t;
        cos = std::sqrt(1.0 - sin * sin);
    }
}

// P holds 1-based variable numbers by factorization position; without P both orders are the same.
int position(const int* P, int j) { return P != nullptr ? P[j - 1] : j; }

}  // namespace

// Multiplies the m by n matrix a from the right by the rotations that r1updt left in v and w, so
// that Q follows the change of R. Both sweeps must keep r1updt's order and signs, or the product
// of Q and R is no longer the updated matrix. With m = 1 it transforms a row vector such as Q^T f.
void r1mpyq(const int* m, const int* n, double* a, const int* lda, const double* v,
            const double* w) {
    const int nm1 = *n - 1;
    if (nm1 < 1) return;
    base::Mat1<double> A{a, *lda, *n};
    const base::Vec1<const double> V{v, *n};
    const base::Vec1<const double> W{w, *n};
    double cos = 0;
    double sin = 0;
    // The v rotations run from column n-1 down to 1, each in the plane of column j and the last
    // column.
    for (int nmj = 1; nmj <= nm1; ++nmj) {
        const int j = *n - nmj;
        decode(V(j), cos, sin);
        for (int i = 1; i <= *m; ++i) {
            const double temp = cos * A(i, j) - sin * A(i, *n);
            A(i, *n) = sin * A(i, j) + cos * A(i, *n);
            A(i, j) = temp;
        }
    }
    // The w rotations run upward from 1 to n-1, with the opposite sign of sin. Element n of v and
    // w holds no rotation and is not read.
    for (int j = 1; j <= nm1; ++j) {
        decode(W(j), cos, sin);
        for (int i = 1; i <= *m; ++i) {
            const double temp = cos * A(i, j) + sin * A(i, *n);
            A(i, *n) = -sin * A(i, j) + cos * A(i, *n);
            A(i, j) = temp;
        }
    }
}

// Restores the triangle after adding u v^T to s, which is lower trapezoidal and packed by columns;
// R packed by rows is the same storage seen as its transpose. u is in variable order, s and v in
// factorization order. On return the first n-1 elements of v and w hold rotation numbers for
// r1mpyq, and sing tells whether a diagonal element is exactly zero.
void r1updt(const int* m, const int* n, double* s, const int* ls, const double* u, double* v,
            double* w, int* sing, const int* P) {
    const int M = *m;
    const int N = *n;
    base::Vec1<double> S{s, *ls};
    const base::Vec1<const double> U{u, M};
    base::Vec1<double> V{v, N};
    base::Vec1<double> W{w, M};

    // Index of the last diagonal element: for M = N = 3 it is 6, and the steps below lead to 4 and
    // 1, the diagonals of columns 2 and 1.
    int jj = (N * (2 * M - N + 1)) / 2 - (M - N);
    int l = jj;
    // The last column is worked on in w, because both sweeps combine it with every other column
    // they rotate and it gains elements above its diagonal.
    for (int i = N; i <= M; ++i) W(i) = S(l++);

    // Rotate v into a multiple of the n-th unit vector; a spike appears in w.
    const int nm1 = N - 1;
    for (int nmj = 1; nmj <= nm1; ++nmj) {
        const int j = N - nmj;
        jj -= M - j + 1;
        W(j) = 0.0;
        // A zero is left in place and later decodes as the identity rotation.
        if (V(j) == 0.0) continue;
        const Rotation r = rotationFor(V(N), V(j));
        V(N) = r.sin * V(j) + r.cos * V(N);
        // The element is now zero, so its slot is free for the rotation number.
        V(j) = r.tau;
        l = jj;
        for (int i = j; i <= M; ++i) {
            const double temp = r.cos * S(l) - r.sin * W(i);
            W(i) = r.sin * S(l) + r.cos * W(i);
            S(l) = temp;
            ++l;
        }
    }

    // The spike of the rank-one change, its columns in factorization order.
    for (int i = 1; i <= M; ++i) W(i) += V(N) * U(position(i <= N ? P : nullptr, i));

    *sing = 0;
    // Second sweep: each spike element is rotated into the diagonal of its column, from the first
    // column on, since a rotation changes the rows of w below j but none above. jj has come back
    // to the first diagonal element.
    for (int j = 1; j <= nm1; ++j) {
        if (W(j) != 0.0) {
            const Rotation r = rotationFor(S(jj), W(j));
            l = jj;
            for (int i = j; i <= M; ++i) {
                const double temp = r.cos * S(l) + r.sin * W(i);
                W(i) = -r.sin * S(l) + r.cos * W(i);
                S(l) = temp;
                ++l;
            }
            W(j) = r.tau;
        }
        if (S(jj) == 0.0) *sing = 1;
        jj += M - j + 1;
    }
    l = jj;
    // The finished last column returns from w to packed storage; only its diagonal is left to test
    // for zero.
    for (int i = N; i <= M; ++i) S(l++) = W(i);
    if (S(jj) == 0.0) *sing = 1;
}

// Minimizes the linear model within the radius delta, measured with diag. r is upper triangular,
// packed by rows; r and qtb are in factorization order, diag and the resulting x in variable
// order. x solves R x = qtb without a sign change, so the caller negates it to get a step. A
// nonzero force returns the full Gauss-Newton step whatever its length.
void dogleg(const int* n, const double* r, const int* lr, const double* diag, const double* qtb,
            const double* delta, double* x, double* wa1, double* wa2, const int* P, int force) {
    const int N = *n;
    const base::Vec1<const double> R{r, *lr};
    const base::Vec1<const double> D{diag, N};
    const base::Vec1<const double> Q{qtb, N};
    base::Vec1<double> X{x, N};
    base::Vec1<double> A1{wa1, N};
    base::Vec1<double> A2{wa2, N};
    auto d = [&](int j) { return D(position(P, j)); };

    // Gauss-Newton direction by back substitution. A component beyond 1e200
    // scales the ones found so far, and every later right-hand side, by 1e-50,
    // so that the direction survives without overflow.
    constexpr double kGuard = 1e200;
    constexpr double kShrink = 1e-50;
    double rhsScale = 1.0;
    // One past the last element; row j has k elements, so subtracting k lands on its diagonal. For
    // N = 3 the diagonals come as 6, 4, 1.
    int jj = N * (N + 1) / 2 + 1;
    for (int k = 1; k <= N; ++k) {
        const int j = N - k + 1;
        jj -= k;
        int l = jj + 1;
        double sum = 0.0;
        for (int i = j + 1; i <= N; ++i) sum += R(l++) * X(i);
        double temp = R(jj);
        // A zero pivot is replaced by kEpsilon times the largest element of its column in R, or by
        // kEpsilon alone for a zero column, so the division yields a long but usable direction.
        if (temp == 0.0) {
            l = j;
            for (int i = 1; i <= j; ++i) {
                temp = std::max(temp, std::fabs(R(l)));
                l += N - i;
            }
            temp = kEpsilon * temp;
            if (temp == 0.0) temp = kEpsilon;
        }
        X(j) = (Q(j) * rhsScale - sum) / temp;
        if (std::fabs(X(j)) > kGuard) {
            for (int i = j; i <= N; ++i) X(i) *= kShrink;
            rhsScale *= kShrink;
        }
    }

    // Back into variable order through the permutation; wa2 is free here.
    auto finish = [&]() {
        // Until here x is in factorization order: with P = {3, 1, 2} the first component found
        // belongs to variable 3.
        if (P == nullptr) return;
        for (int j = 1; j <= N; ++j) A2(j) = X(j);
        for (int j = 1; j <= N; ++j) X(P[j - 1]) = A2(j);
    };

    for (int j = 1; j <= N; ++j) {
        A1(j) = 0.0;
        A2(j) = d(j) * X(j);
    }
    const double qnorm = numerics::safeNorm2(N, wa2);
    if (force != 0 || qnorm <= *delta) {
        finish();
        return;
    }

    // Scaled gradient direction.
    int l = 1;
    // Accumulates R^T qtb row by row. Column j is complete once row j is added, because later rows
    // have no element there, so it can be divided by its scale at once.
    for (int j = 1; j <= N; ++j) {
        const double temp = Q(j);
        for (int i = j; i <= N; ++i) A1(i) += R(l++) * temp;
        A1(j) /= d(j);
    }
    const double gnorm = numerics::safeNorm2(N, wa1);
    double sgnorm = 0.0;
    // Holds if the gradient vanishes: the Gauss-Newton direction is then simply cut to the radius.
    double alpha = *delta / qnorm;
    if (gnorm != 0.0) {
        // Normalized and divided by the scale a second time, the gradient becomes a direction in
        // the unscaled variables whose scaled length is 1.
        for (int j = 1; j <= N; ++j) A1(j) = (A1(j) / gnorm) / d(j);
        l = 1;
        for (int j = 1; j <= N; ++j) {
            double sum = 0.0;
            for (int i = j; i <= N; ++i) sum += R(l++) * A1(i);
            A2(j) = sum;
        }
        const double temp = numerics::safeNorm2(N, wa2);
        // Distance to the model's minimum along the gradient. Dividing twice avoids squaring temp,
        // which could overflow or underflow.
        sgnorm = (gnorm / temp) / temp;
        // If that minimum lies on or outside the radius, the step follows the gradient alone. For
        // N = 1, R = 2, qtb = 6, diag = 1 and delta = 1 the full step is 3, gnorm is 12, sgnorm is
        // 12 / 2 / 2 = 3, and x becomes 1.
        alpha = 0.0;
        if (sgnorm < *delta) {
            // The dogleg point between the gradient and the Gauss-Newton point.
            const double bnorm = numerics::safeNorm2(N, qtb);
            double t = (bnorm / gnorm) * (bnorm / qnorm) * (sgnorm / *delta);
            const double dq = *delta / qnorm;
            const double sd = sgnorm / *delta;
            // Solves for the alpha at which the blended step has scaled length delta. dq and sd
            // are both below 1 here, so the root's argument is positive.
            t = t - dq * sd * sd +
                std::sqrt((t - dq) * (t - dq) + (1.0 - dq * dq) * (1.0 - sd * sd));
            alpha = (dq * (1.0 - sd * sd)) / t;
        }
    }
    const double temp = (1.0 - alpha) * std::min(sgnorm, *delta);
    for (int j = 1; j <= N; ++j) X(j) = temp * A1(j) + alpha * X(j);
    finish();
}

// Expands the reflectors that qrfac leaves in the lower trapezoid of q into the full m by m
// orthogonal matrix. The part above the diagonal is cleared, so R must have been copied out before
// the call.
void qform(const int* m, const int* n, double* q, const int* ldq, double* wa) {
    const int M = *m;
    const int N = *n;
    base::Mat1<double> Qm{q, *ldq, *m};
    base::Vec1<double> W{wa, M};
    const int minmn = std::min(M, N);
    for (int j = 2; j <= minmn; ++j)
        for (int i = 1; i <= j - 1; ++i) Qm(i, j) = 0.0;
    for (int j = N + 1; j <= M; ++j) {
        for (int i = 1; i <= M; ++i) Qm(i, j) = 0.0;
        Qm(j, j) = 1.0;
    }
    // Applying the reflectors from last to first confines each one to the trailing block, as the
    // columns before k are still untouched.
    for (int l = 1; l <= minmn; ++l) {
        const int k = minmn - l + 1;
        for (int i = k; i <= M; ++i) {
            W(i) = Qm(i, k);
            Qm(i, k) = 0.0;
        }
        Qm(k, k) = 1.0;
        // qrfac leaves a zero column where there was nothing to eliminate; its reflector is the
        // identity.
        if (W(k) == 0.0) continue;
        const double reciprocal = 1.0 / W(k);
        for (int j = k; j <= M; ++j) {
            double sum = 0.0;
            for (int i = k; i <= M; ++i) sum += Qm(i, j) * W(i);
            const double temp = sum * reciprocal;
            for (int i = k; i <= M; ++i) Qm(i, j) -= temp * W(i);
        }
    }
}

namespace {

// Absolute threshold, used for the messages alone; it does not alter the factorization.
constexpr double kSmallPivot = 1e-9;

// The small-pivot texts of one factorization.
class SmallPivotReport {
public:
    SmallPivotReport(const char* const* names, const double* x, bool noSmallColumn)
            : names_(names), x_(x), noSmallColumn_(noSmallColumn) {}

    void pivot(int variable, double norm, bool last) {
        char line[600];
        // The introduction is printed once per report, before the first variable.
        if (!started_) {
            started_ = true;
            kernel::messageLine(
                "The non-linear system is difficult to solve, this could either be\n"
                "due to a dependency between equations, or due to bad start-values.");
            if (noSmallColumn_)
                kernel::messageLine(
                    "Note: None of the columns are small on their own - the problem only "
                    "occurred after eliminating other dependencies between variables.");
        }
        const char* name = "?";
        if (names_ != nullptr && names_[variable - 1] != nullptr) name = names_[variable - 1];
        const double value = x_ != nullptr ? x_[variable - 1] : 0.0;
        base::sprintfC(line, sizeof line,
                         "Variable %d(%.400s)=%g has small pivot %g and is hard to solve%s",
                         variable, name, value, norm, last ? "." : ",");
        kernel::messageLine(line);
    }

private:
    const char* const* names_;
    const double* x_;
    bool noSmallColumn_;
    bool started_ = false;
};

}  // namespace

// Householder QR of a, with column exchanges when pivot is nonzero. On return the part of a above
// the diagonal holds R, the rest holds the reflectors for qform, and the diagonal of R is in
// rdiag. ipvt gives the original column at each position.
void qrfac(const int* m, const int* n, double* a, const int* lda, int pivot, int* ipvt,
           const int* /*lipvt*/, double* rdiag, double* acnorm, double* wa,
           const char* const* names, const double* x, int flags) {
    const int M = *m;
    const int N = *n;
    base::Mat1<double> A{a, *lda, *n};
    base::Vec1<double> Rd{rdiag, N};
    base::Vec1<double> Ac{acnorm, N};
    base::Vec1<double> W{wa, N};

    bool anySmallColumn = false;
    for (int j = 1; j <= N; ++j) {
        // acnorm stays in the original column order; rdiag and wa serve as running norms of the
        // remaining columns, the latter as the last norm computed in full.
        Ac(j) = numerics::safeNorm2(M, A.col(j));
        Rd(j) = Ac(j);
        W(j) = Rd(j);
        if (pivot != 0) ipvt[j - 1] = j;
        if (Ac(j) < kSmallPivot) anySmallColumn = true;
    }
    SmallPivotReport report{names, x, !anySmallColumn};
    const bool diagnose = pivot != 0 && (flags & kFlagDebug) != 0;

    const int minmn = std::min(M, N);
    for (int j = 1; j <= minmn; ++j) {
        if (pivot != 0) {
            int kmax = j;
            for (int k = j; k <= N; ++k)
                if (Rd(k) > Rd(kmax)) kmax = k;
            if (kmax != j) {
                for (int i = 1; i <= M; ++i) std::swap(A(i, j), A(i, kmax));
                Rd(kmax) = Rd(j);
                W(kmax) = W(j);
                std::swap(ipvt[j - 1], ipvt[kmax - 1]);
            }
            if (diagnose && Rd(j) < kSmallPivot) report.pivot(ipvt[j - 1], Rd(j), j == minmn);
        }

        double ajnorm = numerics::safeNorm2(M - j + 1, &A(j, j));
        if (ajnorm != 0.0) {
            // Taking the sign of the diagonal element makes its quotient nonnegative, so adding 1
            // cannot cancel. Column (3, 4) gives ajnorm = 5, the reflector (1.6, 0.8) and the
            // diagonal -5 of R.
            if (A(j, j) < 0.0) ajnorm = -ajnorm;
            for (int i = j; i <= M; ++i) A(i, j) /= ajnorm;
            A(j, j) += 1.0;
            for (int k = j + 1; k <= N; ++k) {
                double sum = 0.0;
                for (int i = j; i <= M; ++i) sum += A(i, j) * A(i, k);
                const double temp = sum / A(j, j);
                for (int i = j; i <= M; ++i) A(i, k) -= temp * A(i, j);
                // A zero remaining norm needs no update and would be a divisor in the next line.
                if (pivot == 0 || Rd(k) == 0.0) continue;
                const double t = A(j, k) / Rd(k);
                // Removes the row just eliminated from the column's norm without summing again;
                // the maximum guards against a slightly negative value from rounding.
                Rd(k) *= std::sqrt(std::max(0.0, 1.0 - t * t));
                const double ratio = Rd(k) / W(k);
                // Once the norm has shrunk to rounding level against the last full one, the
                // updated value has lost its digits and is computed afresh from the rows below j.
                if (0.05 * ratio * ratio <= kEpsilon) {
                    Rd(k) = j < M ? numerics::safeNorm2(M - j, &A(j + 1, k)) : 0.0;
                    W(k) = Rd(k);
                }
            }
        }
        Rd(j) = -ajnorm;
    }
}

namespace {

// Directions of a dense difference column.
constexpr int kForward = 0;
// The forward quotient already stands in J and is to be averaged with the backward one.
constexpr int kBackwardAfterForward = 1;
// The forward point could not be evaluated, so the column rests on the backward quotient.
constexpr int kBackwardOnly = 2;

// Each format must take its arguments in this order: column, name, row, two values and the sum.
// The formats cut names to 400 characters to fit the buffer.
void compareTexts(const char* format, int j, const char* name, int i, double a, double b,
                  double sum) {
    char line[700];
    base::sprintfC(line, sizeof line, format, j, name, i, a, b, sum);
    kernel::messageLine(line);
}

}  // namespace

// Each call consumes the residual at the point requested before and either moves x to the next
// point, returning kJacEvaluated, or ends with kJacDone or kJacFailed. The caller starts with
// kJacStart and f at x in fvec, then passes back kJacFailed when an evaluation failed. At either
// end x and fvec are back at the base point.
void fdjacRev(int* status, const int* n, double* x, double* fvec, double* fjac, const int* ldfjac,
              const int* ml, const int* mu, const double* nominal, double* fsave, double* xsave,
              double* savedDoubles, int* savedInts, int central, int checkTexts,
              const char* const* names, int compare, double unit) {
    const int N = *n;
    base::Vec1<double> X{x, N};
    base::Vec1<double> F{fvec, N};
    base::Vec1<double> Fs{fsave, N};
    base::Vec1<double> Xs{xsave, N};
    base::Mat1<double> J{fjac, *ldfjac, *n};
    // The state between calls lives in the caller's arrays, so these and fsave, xsave and x must
    // come back unchanged.
    double& saved = savedDoubles[0];
    double& h = savedDoubles[1];
    double& w = savedDoubles[2];
    int& column = savedInts[0];
    int& direction = savedInts[1];
    const int msum = *ml + *mu + 1;
    const int incoming = *status;

    auto name = [&](int j) -> const char* {
        if (names == nullptr || names[j - 1] == nullptr) return "";
        return names[j - 1];
    };
    auto restoreBase = [&]() {
        for (int i = 1; i <= N; ++i) F(i) = Fs(i);
    };

    if (incoming == kJacStart) {
        for (int i = 1; i <= N; ++i) Fs(i) = F(i);
        // Relative step: two-sided differences have a smaller truncation error and allow a larger
        // step against rounding.
        w = central != 0 ? 1e-6 : kSqrtEpsilon;
        column = 1;
        direction = kForward;
    }

    // Columns msum apart share no row of the band, so one evaluation serves them all. With N = 5
    // and ml = mu = 1 the groups are columns 1 and 4, 2 and 5, and 3; column counts groups here.
    if (msum < N) {
        // Banded: every column of a group moves at once.
        if (incoming != kJacStart) {
            const bool failed = incoming == kJacFailed;
            for (int j = column; j <= N; j += msum) {
                X(j) = Xs(j);
                // The loop still runs on after a failure so that every moved variable of the group
                // is put back.
                if (failed) continue;
                // Must repeat the formula that moved the variable, taken from the saved value,
                // since the group's steps are not stored.
                const double hj = w * std::fabs(Xs(j)) != 0.0 ? w * std::fabs(Xs(j)) : w;
                for (int i = 1; i <= N; ++i)
                    J(i, j) = (i >= j - *mu && i <= j + *ml) ? (F(i) - Fs(i)) / hj : 0.0;
            }
            if (failed) {
                restoreBase();
                *status = kJacFailed;
                return;
            }
            ++column;
        }
        if (column > msum) {
            restoreBase();
            *status = kJacDone;
            return;
        }
        for (int j = column; j <= N; j += msum) {
            Xs(j) = X(j);
            const double hj = w * std::fabs(X(j)) != 0.0 ? w * std::fabs(X(j)) : w;
            X(j) += hj;
        }
        *status = kJacEvaluated;
        return;
    }

    // Dense, column by column.
    auto startColumn = [&]() {
        if (column > N) {
            restoreBase();
            *status = kJacDone;
            return;
        }
        const int j = column;
        // The floor keeps the step useful for a variable near 0: at x = 0 with a nominal value of
        // 100 and central differences, h = 1e-6 * 100 = 1e-4.
        const double scale = nominal != nullptr ? std::max(std::fabs(X(j)), nominal[j - 1])
                                                : std::max(std::fabs(X(j)), unit);
        h = w * scale;
        // Both x and the floor can be 0, and h is a divisor later.
        if (h == 0.0) h = w;
        saved = X(j);
        direction = kForward;
        X(j) = saved + h;
        *status = kJacEvaluated;
    };
    auto nextColumn = [&]() {
        // The variable returns to its saved value before the next one moves, so each column
        // differs from the base point in one variable.
        X(column) = saved;
        ++column;
        startColumn();
    };
    auto moveBackward = [&](int dir) {
        direction = dir;
        X(column) = saved - h;
        *status = kJacEvaluated;
    };

    if (incoming == kJacStart) {
        startColumn();
        return;
    }
    const int j = column;
    const bool failed = incoming == kJacFailed;
    switch (direction) {
        case kForward:
            // A failed forward point may lie outside the model's domain, so the other side is
            // tried before giving up.
            if (failed) {
                moveBackward(kBackwardOnly);
                return;
            }
            // J still holds the caller's analytic column here, and the quotients overwrite it
            // right after. A difference above a thousandth of the column's absolute sum is
            // reported.
            if (checkTexts != 0 && compare != 0 && central == 0) {
                double sum = 0.0;
                for (int i = 1; i <= N; ++i) sum += std::fabs(J(i, j));
                for (int i = 1; i <= N; ++i) {
                    const double quotient = (F(i) - Fs(i)) / h;
                    if (std::fabs(J(i, j) - quotient) > 0.001 * sum)
                        compareTexts(
                            "Jacobian element(%d %.400s,%d)= is %g [analytic] or %g [sum=%g]", j,
                            name(j), i, J(i, j), quotient, sum);
                }
            }
            for (int i = 1; i <= N; ++i) J(i, j) = (F(i) - Fs(i)) / h;
            if (central != 0) {
                moveBackward(kBackwardAfterForward);
                return;
            }
            nextColumn();
            return;
        case kBackwardOnly:
            // Neither side could be evaluated, so the whole Jacobian is given up with x and fvec
            // restored.
            if (failed) {
                X(j) = saved;
                restoreBase();
                *status = kJacFailed;
                return;
            }
            for (int i = 1; i <= N; ++i) J(i, j) = -(F(i) - Fs(i)) / h;
            nextColumn();
            return;
        default: {  // backward after forward
            // If only the backward point fails, the forward quotient already in J stands for the
            // column.
            if (!failed) {
                double sum = 0.0;
                for (int i = 1; i <= N; ++i) sum += std::fabs(J(i, j));
                for (int i = 1; i <= N; ++i) {
                    const double b = -(F(i) - Fs(i)) / h;
                    // A clear gap between the two one-sided quotients points to a kink, a jump or
                    // strong curvature near x.
                    if (checkTexts != 0 && std::fabs(b - J(i, j)) > 0.001 * sum)
                        compareTexts("Jacobian element(%d %.400s,%d)= is %g or %g [sum=%g]", j,
                                     name(j), i, J(i, j), b, sum);
                    // The mean of both quotients is (f(x + h) - f(x - h)) / (2h); halving each
                    // before adding avoids overflow of the sum.
                    J(i, j) = 0.5 * J(i, j) + 0.5 * b;
                }
            }
            nextColumn();
            return;
        }
    }
}

}  // namespace solvers::detail
