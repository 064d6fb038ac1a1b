// A consistent initial derivative: one damped backward Euler step from the
// start point, shortened until its corrector converges and its error passes.

#include <cmath>
#include <cstdint>

#include "integrators/dae/dassl_core.h"
#include "integrators/dae/dassl_core_impl.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

// Iterations stop when m reaches 10. Since m == 10 leaves the loop before the new-matrix test, one
// attempt forms at most two matrices, at m = 0 and m = 5.
constexpr int kMaxIterations = 10;
constexpr int kNewMatrixEvery = 5;
// Each residual is scaled by this before the solve, so an iteration takes three quarters of the
// full Newton correction.
constexpr double kDamping = 0.75;
// With a factor this large the first iteration passes the convergence test only when its
// correction is tiny. From the second iteration on, the measured rate replaces it.
constexpr double kRateAfterNewMatrix = 1.0e6;

int fatal() {
    kernel::traceRoutine("RPDAZ3", 6);
    return 1;
}

// The two forms: DASSL's, and IDASSL's copy, which leaves the slow-convergence
// state alone and forms its matrix with RPDAZ8I (all components solved for
// the solution, coefficient H: the same matrix dG/dY + dG/dYPRIME/H).
int initialDerivative(bool inlineCopy, double* X, double* Y, double* YPRIME, const int* NEQ,
                      int* CTX, DaeResidualFn RES, DaeJacobianFn JAC, double* H, double* WT,
                      int* IDID, double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E,
                      double* WM, int* IWM, double* HMIN, double* UROUND, const int* NONNEG,
                      const std::int64_t* NTEMP, const DasslMatrixModel* MODEL) {
    const int neq = *NEQ;
    base::Vec1<double> y{Y, neq};
    base::Vec1<double> yp{YPRIME, neq};
    base::Vec1<double> delta{DELTA, neq};
    base::Vec1<double> e{E, neq};
    // Column 1 keeps the starting Y and column 2 the starting YPRIME. Every failed attempt is
    // undone from them, and the error is measured against column 1.
    base::Mat1<double> phi{PHI, neq, 2};
    base::Vec1<int> iwm{IWM, kIwPivots - 1 + std::int64_t{neq}};

    *IDID = kernel::idid::kStep;
    int nef = 0;
    int ncf = 0;
    int nsf = 0;
    if (!inlineCopy) {
        SlowConvergence& slow = slowConvergence(*MODEL->states);
        slow.slowRateCount = slow.orderOneTestCount = slow.slowConvergence = 0;
    }
    const double xold = *X;
    // The norm is taken once at the start point and sets the rounding level for the corrections of
    // all attempts.
    const double ynorm = DDANRM(NEQ, Y, WT, RPAR, IPAR);
    for (int i = 1; i <= neq; ++i) {
        phi(i, 1) = y(i);
        phi(i, 2) = yp(i);
    }

    for (;;) {
        // One backward Euler step.
        double cj = 1.0 / *H;
        *X += *H;
        // The predictor moves Y along the unchanged YPRIME, so Y - PHI(1) = H * YPRIME holds from
        // here. Later corrections change Y by d and YPRIME by d/H, which keeps that relation.
        for (int i = 1; i <= neq; ++i) y(i) += *H * yp(i);
        // A value of -1 asks for a new matrix. The residual is evaluated first because the
        // difference quotients use DELTA as their base value.
        int jcalc = -1;
        int m = 0;
        int ires = 0;
        int ier = 0;
        bool converged = false;
        double oldnrm = 0.0;
        double s = 0.0;
        for (;;) {
            iwm(kIwResiduals) += 1;
            ires = 0;
            if (RES(CTX, X, Y, YPRIME, DELTA, &ires, RPAR, IPAR) == 1) return fatal();
            if (ires < 0) break;
            if (jcalc == -1) {
                iwm(kIwJacobians) += 1;
                jcalc = 0;
                const int rc =
                    inlineCopy ? RPDAZ8I(NEQ, NEQ, X, Y, YPRIME, DELTA, H, H, &ier, WT, E, WM,
                                         IWM, CTX, RES, &ires, UROUND, JAC, RPAR, IPAR, NTEMP,
                                         MODEL)
                               : RPDAZ8(NEQ, X, Y, YPRIME, DELTA, &cj, H, &ier, WT, E, WM, IWM,
                                        CTX, RES, &ires, UROUND, JAC, RPAR, IPAR, NTEMP, MODEL);
                if (rc == 1) return fatal();
                s = kRateAfterNewMatrix;
                // Either result ends the attempt: a negative ires means the model could not be
                // evaluated, a nonzero ier that the matrix could not be factored.
                if (ires < 0 || ier != 0) break;
                // A factored matrix resets the count, so only consecutive attempts with a singular
                // matrix add up to the limit of three.
                nsf = 0;
            }
            for (int i = 1; i <= neq; ++i) delta(i) *= kDamping;
            DDASLV(NEQ, DELTA, WM, IWM);
            for (int i = 1; i <= neq; ++i) {
                y(i) -= delta(i);
                yp(i) -= cj * delta(i);
            }
            const double delnrm = DDANRM(NEQ, DELTA, WT, RPAR, IPAR);
            // A correction at rounding level counts as converged without looking at the rate,
            // which would be noise here.
            if (delnrm <= 100.0 * *UROUND * ynorm) {
                converged = true;
                break;
            }
            if (m == 0) {
                oldnrm = delnrm;
            } else {
                // oldnrm stays the norm of the first correction, also after a new matrix, so the
                // quotient spans m corrections. The negated test below also stops on a NaN rate.
                const double rate = meanRate(delnrm / oldnrm, m);
                if (!(rate <= kRateLimit)) break;
                // This estimates the sum of the corrections still to come as a geometric series: a
                // rate of 0.5 gives s = 1, a rate of 0.8 gives s = 4.
                s = rate / (1.0 - rate);
            }
            if (s * delnrm <= kConvergence) {
                converged = true;
                break;
            }
            ++m;
            if (m >= kMaxIterations) break;
            if (m % kNewMatrixEvery == 0) jcalc = -1;
        }

        double err = 0.0;
        if (converged && *NONNEG != 0) {
            // DELTA holds just the negative parts. If their norm is small they are removed, which
            // sets those components to zero; otherwise the attempt counts as not converged.
            for (int i = 1; i <= neq; ++i) delta(i) = std::fmin(y(i), 0.0);
            if (DDANRM(NEQ, DELTA, WT, RPAR, IPAR) <= kConvergence) {
                for (int i = 1; i <= neq; ++i) {
                    y(i) -= delta(i);
                    yp(i) -= cj * delta(i);
                }
            } else {
                converged = false;
            }
        }
        if (converged) {
            // The error estimate is the whole change of Y over the step, so a NaN norm or one
            // above 1 rejects it.
            for (int i = 1; i <= neq; ++i) e(i) = y(i) - phi(i, 1);
            err = DDANRM(NEQ, E, WT, RPAR, IPAR);
            const bool passed = err <= 1.0;
            detail::servicesOf(MODEL).diagnosticsStep(xold, *H, 1, passed ? 0 : 1, neq, WT, E, err,
                                                      std::sqrt(1.0 / neq), 1);
            if (passed) return 0;
        } else {
            detail::servicesOf(MODEL).diagnosticsStep(xold, *H, 1, 2, neq, WT, E, 0.0, 0.0, 1);
        }

        *X = xold;
        // The start point is restored before deciding whether to retry, so giving up also leaves
        // X, Y and YPRIME as they came in, with H already reduced. The fatal returns above skip
        // this.
        for (int i = 1; i <= neq; ++i) {
            y(i) = phi(i, 1);
            yp(i) = phi(i, 2);
        }
        if (converged) {
            // The next factor follows from the error: err = 2 gives 0.9 / 4.0001, about 0.225,
            // while err = 10 gives 0.045, raised to 0.1.
            ++nef;
            *H *= limitFactor(0.9 / (2.0 * err + 0.0001), 0.1, 0.5);
            // The comparison is negated so that a NaN step also ends the search.
            if (!(std::fabs(*H) >= *HMIN) || nef >= 10) {
                *IDID = kernel::idid::kInitialDerivative;
                return 0;
            }
        } else if (ier != 0) {
            ++nsf;
            *H *= 0.25;
            if (nsf >= 3 || !(std::fabs(*H) >= *HMIN)) {
                *IDID = kernel::idid::kInitialDerivative;
                return 0;
            }
        } else {
            // An ires of -2 or below gives up at once; -1 only leads to a shorter step.
            if (ires <= -2) {
                *IDID = kernel::idid::kInitialDerivative;
                return 0;
            }
            // This count is not reset between attempts. It covers a poor rate, too many
            // iterations, a failed evaluation and a rejected nonnegativity correction.
            ++ncf;
            *H *= 0.25;
            if (ncf >= 10 || !(std::fabs(*H) >= *HMIN)) {
                *IDID = kernel::idid::kInitialDerivative;
                return 0;
            }
        }
    }
}

}  // namespace

// Returns 1 only for a fatal model or matrix failure. Otherwise it returns 0 and IDID tells
// whether a derivative was found; on success X, Y and YPRIME are at the end of the step taken.
int RPDAZ3(double* X, double* Y, double* YPRIME, const int* NEQ, int* CTX, DaeResidualFn RES,
           DaeJacobianFn JAC, double* H, double* WT, int* IDID, double* RPAR, int* IPAR,
           double* PHI, double* DELTA, double* E, double* WM, int* IWM, double* HMIN,
           double* UROUND, const int* NONNEG, const std::int64_t* NTEMP,
           const DasslMatrixModel* MODEL) {
    return initialDerivative(false, X, Y, YPRIME, NEQ, CTX, RES, JAC, H, WT, IDID, RPAR, IPAR, PHI,
                             DELTA, E, WM, IWM, HMIN, UROUND, NONNEG, NTEMP, MODEL);
}

int RPDAZ3I(double* X, double* Y, double* YPRIME, const int* NEQ, int* CTX, DaeResidualFn RES,
            DaeJacobianFn JAC, double* H, double* WT, int* IDID, double* RPAR, int* IPAR,
            double* PHI, double* DELTA, double* E, double* WM, int* IWM, double* HMIN,
            double* UROUND, const int* NONNEG, const std::int64_t* NTEMP,
            const DasslMatrixModel* MODEL) {
    return initialDerivative(true, X, Y, YPRIME, NEQ, CTX, RES, JAC, H, WT, IDID, RPAR, IPAR, PHI,
                             DELTA, E, WM, IWM, HMIN, UROUND, NONNEG, NTEMP, MODEL);
}

}  // namespace integrators
