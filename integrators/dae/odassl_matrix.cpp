// The ODASSL iteration matrix by differences, with its row scaling and the
// factors of G1 and of S = G2 G1^-1 G2', and the corrector that solves with
// them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "integrators/common/input_errors.h"
#include "integrators/dae/dassl_core_impl.h"
#include "integrators/dae/dassl_linalg.h"
#include "integrators/dae/odassl.h"
#include "integrators/dae/odassl_state.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

// Solves the corrector equations of a BDF step for ny unknowns and ne residual rows, the rows past
// ny being constraints. RPDAC3 evaluates the residual, has RPDAC4 rebuild and factor the matrix
// when JCALC is -1, solves for a correction, moves Y, E and YPRIME by it and judges convergence
// from how fast the corrections shrink. RPDAC4 differences column by column against DELTA, which
// must already hold the residual at the unmoved point. Both work in WM, whose first ne entries are
// scratch and whose remaining blocks keep the factors, so later calls can reuse a matrix until CJ
// drifts or convergence fails.
constexpr int kColumnAttempts = 4;
// Starting at 100 makes a first correction pass only if 100 times its norm is within kConvergence;
// otherwise a second iteration must measure the real rate.
constexpr double kRateAfterNewMatrix = 100.0;

// Row r of a column-major matrix with leading dimension ld, scaled by 1/s
// after its norm s is taken; false when the norm is below the limit.
bool scaleRow(double* a, int ld, int r, int cols, double limit, double& s) {
    // A row (3, 4) gives s = 5 and becomes (0.6, 0.8). The negated test also turns down a NaN
    // norm, and a refused row is left unscaled.
    double sum = 0.0;
    for (int k = 0; k < cols; ++k) sum += a[(r - 1) + static_cast<std::int64_t>(k) * ld] *
                                          a[(r - 1) + static_cast<std::int64_t>(k) * ld];
    s = std::sqrt(sum);
    if (!(s >= limit)) return false;
    for (int k = 0; k < cols; ++k) a[(r - 1) + static_cast<std::int64_t>(k) * ld] /= s;
    return true;
}

// Whether the constraint rows of a DAE-form residual depend on Y': found
// once per problem (the step clears the mark) by one evaluation with every
// Y' moved by CJ times its column's increment. rc 1: fatal.
template <typename Increment>
bool constraintsOnDerivatives(int& known, int ne, int ny, double* X, double* Y, double* YPRIME,
                              const double* CJ, const double* DELTA, double* WM, int* CTX,
                              DaeResidualFn F, int* IRES, double* RPAR, int* IPAR,
                              const Increment& increment, int& evaluations, int& rc) {
    if (known >= 0) return known == 1;
    // Y' is put back from a copy because subtracting the moves again could leave rounding errors
    // in it.
    std::vector<double> saved(YPRIME, YPRIME + ny);
    for (int j = 1; j <= ny; ++j) {
        // Adding and subtracting Y leaves the increment that Y can really represent, the same
        // rounding the column loop applies; Y itself is not moved here.
        const double del = (Y[j - 1] + increment(j)) - Y[j - 1];
        YPRIME[j - 1] += *CJ * del;
    }
    const int ires = *IRES;
    *IRES = 0;
    ++evaluations;
    rc = F(CTX, X, Y, YPRIME, WM, IRES, RPAR, IPAR);
    std::copy(saved.begin(), saved.end(), YPRIME);
    const bool evaluated = rc != 1 && *IRES == 0;
    *IRES = ires;
    if (!evaluated) return false;  // not known yet: asked again at the next matrix
    known = 0;
    // The comparison is exact on purpose: X and Y are those of DELTA, so a constraint row without
    // Y' reproduces its value, and one differing row is enough to set the mark.
    for (int i = ny; i < ne; ++i)
        if (WM[i] != DELTA[i]) known = 1;
    return known == 1;
}

}  // namespace

// Returns 1 when the residual asks for a fatal stop and 0 otherwise. After a 0 the caller must
// look at IER (a row too small to scale, or a failed factorization) and at IRES (a column that
// could not be evaluated), since in both cases the factors are unusable.
int RPDAC4(const int* NE, const int* NY, const int* NC, const int* LDC, double* X, double* Y,
           double* YPRIME, double* RPAR, int* IPAR, int* CTX, DaeResidualFn F, double* DELTA,
           const double* UROUND, const double* CJ, const double* H, const double* WT, double* WM,
           double* G1, double* G2, double* G2T, double* S, double* scales, const int* /*MTYPE*/,
           const int* rowscale, const int* IROW1, const int* IROW2, int* IPVT1, int* IPVT2,
           int* IRES, int* IER, DaeJacobianFn /*JAC*/, const DasslMatrixModel* MODEL, int* NRE) {
    const int ne = *NE, ny = *NY, nc = *NC, ldc = *LDC;
    base::Mat1<double> g1{G1, ny, ny};
    base::Mat1<double> g2{G2, ldc, ny};
    base::Mat1<double> g2t{G2T, ny, std::max(nc, 1)};
    base::Vec1<double> y{Y, ny};
    base::Vec1<double> yp{YPRIME, ny};
    base::Vec1<double> delta{DELTA, ne};
    base::Vec1<double> scratch{WM, ne};
    base::Vec1<double> scale{scales, ne};
    const bool dae = detail::daeForm(MODEL);
    // Outside the DAE form only the rows F_1 - Y' depend on Y'.
    const int derivativeRows =
        MODEL != nullptr ? detail::leadingCount(MODEL->derivativeRows, ny) : ny;
    detail::setEvaluationState(MODEL, kernel::kEvaluationJacobian);
    // The exits below go through leave, so the model is back in its normal evaluation state
    // whichever way the matrix ends.
    auto leave = [MODEL](int result) {
        detail::setEvaluationState(MODEL, kernel::kEvaluationNormal);
        return result;
    };
    *IRES = 0;
    *IER = 0;
    const double squr = std::sqrt(*UROUND);
    int uncounted = 0;
    int& evaluations = NRE != nullptr ? *NRE : uncounted;
    auto increment = [&](int j) {
        // The square root of the roundoff balances truncation against cancellation. With UROUND
        // 1e-16, y = 4, H*y' = 1 and a weight of 0.001 the size is 1e-8 * 4 = 4e-8; the weight
        // keeps the increment from vanishing when y and y' are both 0.
        const double del = squr * std::max({std::fabs(y(j)), std::fabs(*H * yp(j)), std::fabs(WT[j - 1])});
        return withSignOf(del, *H * yp(j));
    };
    int rc = 0;
    // The order of the tests matters: MODEL is dereferenced only after dae and nc > 0 hold. DELTA
    // and the increments must be those of the unmoved point, so this runs before the column loop.
    const bool derivativeConstraints =
        dae && nc > 0 &&
        constraintsOnDerivatives(odasslGroup(*MODEL->states).derivativeConstraints, ne, ny, X, Y,
                                 YPRIME, CJ, DELTA, WM, CTX, F, IRES, RPAR, IPAR, increment,
                                 evaluations, rc);
    if (rc == 1) {
        kernel::traceRoutine("RPDAC4", 6);
        return leave(1);
    }

    for (int j = 1; j <= ny; ++j) {
        const double ysave = y(j);
        const double ypsave = yp(j);
        double del = increment(j);
        for (int attempt = 1;; ++attempt) {
            y(j) = ysave + del;
            // The quotient must divide by the change that was really made, so del is taken again
            // from the rounded y(j). In the DAE form Y' moves along by CJ times that change, which
            // puts the CJ dF/dY' part into the same difference.
            del = y(j) - ysave;
            if (dae) yp(j) = ypsave + *CJ * del;
            *IRES = 0;
            ++evaluations;
            if (F(CTX, X, Y, YPRIME, WM, IRES, RPAR, IPAR) == 1) {
                y(j) = ysave;
                yp(j) = ypsave;
                kernel::traceRoutine("RPDAC4", 6);
                return leave(1);
            }
            if (*IRES == 0) break;
            y(j) = ysave;
            yp(j) = ypsave;
            if (attempt == kColumnAttempts) return leave(0);
            reportJacobianColumnRetry();
            // A refused point is retried on the other side at a fifth of the distance: 1e-8,
            // -2e-9, 4e-10, -8e-11. After the fourth refusal the routine leaves with IRES still
            // nonzero.
            del /= -5.0;
        }
        for (int i = 1; i <= ny; ++i) g1(i, j) = (scratch(i) - delta(i)) / del;
        // Y' stayed fixed in this form, so the derivative of -Y'(j), which is -1 times CJ, is
        // added by hand on the diagonal.
        if (!dae && j <= derivativeRows) g1(j, j) -= *CJ;
        for (int i = 1; i <= nc; ++i) g2(i, j) = (scratch(ny + i) - delta(ny + i)) / del;
        y(j) = ysave;
        yp(j) = ypsave;
        // The main block's column lost in rounding (detail::incrementLost):
        // both blocks' columns formed again at the raised increment; a
        // failed evaluation leaves them to the factorization.
        if (detail::incrementLost(&g1(1, j), ny, del, WT[j - 1])) {
            const detail::RaisedColumn raised = detail::evaluateRaised(
                j, detail::raisedIncrement(WT[j - 1], *H * ypsave), dae ? *CJ : 0.0, X, Y,
                YPRIME, WM, CTX, F, IRES, RPAR, IPAR, evaluations);
            if (raised.rc == 1) {
                kernel::traceRoutine("RPDAC4", 6);
                return leave(1);
            }
            if (raised.formed) {
                for (int i = 1; i <= ny; ++i) g1(i, j) = (scratch(i) - delta(i)) / raised.del;
                for (int i = 1; i <= nc; ++i)
                    g2(i, j) = (scratch(ny + i) - delta(ny + i)) / raised.del;
            }
        }
        for (int i = 1; i <= nc; ++i) g2t(j, i) = g2(i, j);
        if (derivativeConstraints) {
            // Constraint rows that depend on Y' correct along their gradient
            // in Y alone: with the CJ dF2/dY' part in it the correction would
            // push the main block off its own algebraic rows at a rate that
            // grows with the step (the rows of F2 stay met either way).
            const detail::RaisedColumn inY = detail::evaluateRaised(
                j, del, 0.0, X, Y, YPRIME, WM, CTX, F, IRES, RPAR, IPAR, evaluations);
            if (inY.rc == 1) {
                kernel::traceRoutine("RPDAC4", 6);
                return leave(1);
            }
            // If this evaluation fails, column j keeps the full gradient copied from G2 just
            // above.
            if (inY.formed)
                for (int i = 1; i <= nc; ++i) g2t(j, i) = (scratch(ny + i) - delta(ny + i)) / inY.del;
        }
    }

    if (derivativeConstraints) {
        // A row whose gradient in Y is lost against its Y' part (a variable
        // at 0 in it) keeps the whole gradient: the direction in Y would
        // leave the correction no room for it.
        for (int i = 1; i <= nc; ++i) {
            double inY = 0.0, whole = 0.0;
            for (int k = 1; k <= ny; ++k) {
                inY += g2t(k, i) * g2t(k, i);
                whole += g2(i, k) * g2(i, k);
            }
            // With UROUND 1e-16, squared norms of 1e-18 in Y and 1 overall make the row fall back
            // to its whole gradient. The negated test sends NaN the same way.
            if (!(inY >= *UROUND * whole))
                for (int k = 1; k <= ny; ++k) g2t(k, i) = g2(i, k);
        }
    }

    if (*rowscale == 1) {
        // IROW1 and IROW2 count over the ne rows together. For ny = 3 and the range 2 to 5 this
        // loop scales rows 2 and 3 of G1, and the next one rows 1 and 2 of G2. Scaling has to come
        // before the factorization, which overwrites G1.
        for (int r = std::max(*IROW1, 1); r <= std::min(ny, *IROW2); ++r) {
            double s = 0.0;
            if (!scaleRow(G1, ny, r, ny, *UROUND, s)) {
                *IER = 1;
                return leave(0);
            }
            scale(r) = s;
        }
        for (int i = std::max(*IROW1, ny + 1) - ny; i <= *IROW2 - ny; ++i) {
            double s = 0.0;
            if (!scaleRow(G2, ldc, i, ny, *UROUND, s)) {
                *IER = 1;
                return leave(0);
            }
            // The transposed copy is divided by the norm of the G2 row, not by its own, so entry
            // (i, j) of S is scaled by both constraint norms.
            for (int k = 1; k <= ny; ++k) g2t(k, i) /= s;
            scale(ny + i) = s;
        }
    }

    detail::denseFactor(G1, NY, NY, IPVT1, IER);
    if (*IER != 0) return leave(0);
    if (nc > 0) {
        const int job = 0;
        // The solves work in place: from here on g2t holds Z = G1^-1 G2', which RPDAC3 reads under
        // the name z, and no longer the gradients.
        for (int i = 1; i <= nc; ++i) detail::denseSolve(G1, NY, NY, IPVT1, g2t.col(i), &job);
        base::Mat1<double> s{S, ldc, nc};
        for (int j = 1; j <= nc; ++j)
            for (int i = 1; i <= nc; ++i) {
                double sum = 0.0;
                for (int k = 1; k <= ny; ++k) sum += g2(i, k) * g2t(k, j);
                s(i, j) = sum;
            }
        detail::denseFactor(S, LDC, NC, IPVT2, IER);
    }
    return leave(0);
}

// JCALC steers the matrix: -1 asks for a new one, 0 means it was built during this correction, 1
// that it comes from an earlier one. At most one rebuild happens per call. A return of 1 is fatal;
// after 0 the caller must test both CONVFLAG and IRES, because a refused residual leaves CONVFLAG
// at converged.
int RPDAC3(const int* NE, const int* NY, const int* NC, const int* LDC, double* X, double* Y,
           double* YPRIME, double* RPAR, int* IPAR, int* JCALC, const double* H, const double* CJ,
           double* CJOLD, const double* UROUND, int* NRE, int* NJE, const int* MAXIT, int* CTX,
           DaeResidualFn F, const double* WT, const int* MTYPE, const int* rowscale,
           const int* IROW1, const int* IROW2, double* E, double* DELTA, double* WM, int* IPVT,
           int* CONVFLAG, int* IRES, DaeJacobianFn JAC, const DasslMatrixModel* MODEL) {
    const int ne = *NE, ny = *NY, nc = *NC, ldc = *LDC;
    // For ny = 3, nc = 1 and ne = 4 the blocks of WM start at 4 (G1), 13 (G2), 16 (Z), 19 (scales)
    // and 23 (S). The 64-bit product keeps ny * ny from overflowing int.
    const std::int64_t a = ne + static_cast<std::int64_t>(ny) * ny;  // 0-based start of G2
    const std::int64_t b = a + static_cast<std::int64_t>(nc) * ny;
    const std::int64_t r = b + static_cast<std::int64_t>(nc) * ny;
    const std::int64_t q = r + ne;
    double* g1 = WM + ne;
    double* g2 = WM + a;
    double* z = WM + b;
    double* scales = WM + r;
    double* s = WM + q;
    int* ipvt1 = IPVT;
    int* ipvt2 = IPVT + ny;
    base::Vec1<double> y{Y, ny};
    base::Vec1<double> yp{YPRIME, ny};
    base::Vec1<double> e{E, ny};
    base::Vec1<double> delta{DELTA, ne};
    base::Vec1<double> w{WM, ne};
    base::Mat1<double> g2m{g2, ldc, ny};
    base::Mat1<double> zm{z, ny, std::max(nc, 1)};
    int& singular = odasslGroup(*MODEL->states).singularCount;
    auto fatal = []() {
        kernel::traceRoutine("RPDAC3", 6);
        return 1;
    };

    std::fill(E, E + ny, 0.0);
    *CONVFLAG = kCorrectorConverged;
    *IRES = 0;
    int m = 0;
    // The norms run over the components under error control.
    const int controlled = detail::controlledOf(MODEL, ny);
    // Taken once from the predicted Y, this norm sets the roundoff floor of the convergence test.
    const double ynorm = DDANRM(&controlled, Y, WT, RPAR, IPAR);
    double rate = kRateAfterNewMatrix;
    double oldnrm = 0.0;
    for (;;) {
        *NRE += 1;
        if (F(CTX, X, Y, YPRIME, DELTA, IRES, RPAR, IPAR) == 1) return fatal();
        if (*IRES != 0) return 0;
        if (*JCALC == -1) {
            *JCALC = 0;
            *NJE += 1;
            int ier = 0;
            // The differences are written to WM, so DELTA still holds the residual at Y and is
            // used for the solve right after the build.
            if (RPDAC4(NE, NY, NC, LDC, X, Y, YPRIME, RPAR, IPAR, CTX, F, DELTA, UROUND, CJ, H, WT,
                       WM, g1, g2, z, s, scales, MTYPE, rowscale, IROW1, IROW2, ipvt1, ipvt2,
                       IRES, &ier, JAC, MODEL, NRE) == 1)
                return fatal();
            *CJOLD = *CJ;
            rate = kRateAfterNewMatrix;
            if (ier != 0) {
                // Two singular matrices in a row are reported as plain singular, which lets the
                // step retry with a smaller H; the third in succession gives the code that ends
                // it.
                singular += 1;
                *CONVFLAG = singular > 2 ? kCorrectorSingularAgain : kCorrectorSingular;
                return 0;
            }
            singular = 0;
            if (*IRES != 0) return 0;
        }
        if (*CJ != *CJOLD) {
            // The factors belong to CJOLD, so the residual is damped or enlarged to make up for
            // it: CJ/CJOLD = 1.5 gives a factor of 0.8. Right after a rebuild the two are equal
            // and this is skipped.
            const double factor = 2.0 / (1.0 + *CJ / *CJOLD);
            for (int i = 1; i <= ne; ++i) delta(i) *= factor;
        }
        if (*rowscale == 1)
            for (int i = std::max(*IROW1, 1); i <= std::min(*IROW2, ne); ++i)
                delta(i) /= WM[r + i - 1];

        const int job = 0;
        if (nc == 0) {
            detail::denseSolve(g1, NY, NY, ipvt1, DELTA, &job);
        } else {
            // w = G1^-1 F1; mu = S^-1 (F2 - G2 w); D = w + Z mu, which is
            // G1^-1 (F1 + G2' mu) since Z = G1^-1 G2'.
            for (int i = 1; i <= ny; ++i) w(i) = delta(i);
            detail::denseSolve(g1, NY, NY, ipvt1, WM, &job);
            // Since S = G2 Z, the finished correction satisfies G2 D = G2 w + S mu = F2, so the
            // linearized constraints are met in full and the main rows take up the mismatch.
            for (int i = 1; i <= nc; ++i) {
                double sum = 0.0;
                for (int k = 1; k <= ny; ++k) sum += g2m(i, k) * w(k);
                delta(ny + i) -= sum;
            }
            detail::denseSolve(s, LDC, NC, ipvt2, DELTA + ny, &job);
            for (int i = 1; i <= ny; ++i) {
                double sum = w(i);
                for (int k = 1; k <= nc; ++k) sum += zm(i, k) * delta(ny + k);
                delta(i) = sum;
            }
        }
        // Y, E and Y' must move together: Y minus E stays the predicted value and Y' differs from
        // its prediction by CJ*E, which the retreat below relies on.
        for (int i = 1; i <= ny; ++i) {
            y(i) -= delta(i);
            e(i) -= delta(i);
            yp(i) -= *CJ * delta(i);
        }
        const double delnrm = DDANRM(&controlled, DELTA, WT, RPAR, IPAR);
        bool converged = delnrm <= 100.0 * *UROUND * ynorm;
        bool failed = false;
        if (!converged) {
            if (m == 0) {
                oldnrm = delnrm;
            } else {
                // The m-th root gives the mean contraction per iteration: norms 1 and then 0.01 at
                // m = 2 give ratio 0.1 and rate 0.111, the factor that estimates the error still
                // left. A NaN ratio counts as failure.
                const double ratio = std::pow(delnrm / oldnrm, 1.0 / m);
                if (!(ratio <= kRateLimit))
                    failed = true;
                else
                    rate = ratio / (1.0 - ratio);
            }
            if (!failed) {
                if (rate * delnrm <= kConvergence) {
                    converged = true;
                } else {
                    m += 1;
                    if (m >= *MAXIT) failed = true;
                }
            }
        }
        if (converged) {
            *CONVFLAG = kCorrectorConverged;
            *JCALC = 1;
            return 0;
        }
        if (!failed) continue;
        // With a matrix built during this correction another rebuild would change nothing, so the
        // step size has to be cut instead.
        if (*JCALC == 0) {
            *CONVFLAG = kCorrectorNotConverged;
            return 0;
        }
        *JCALC = -1;
        // Taking E back returns to the predicted values, and E must restart at 0 because the error
        // test reads it as the whole correction. The iteration count restarts too, as oldnrm
        // belongs to the old matrix.
        for (int i = 1; i <= ny; ++i) {
            y(i) -= e(i);
            yp(i) -= *CJ * e(i);
            e(i) = 0.0;
        }
        m = 0;
        rate = kRateAfterNewMatrix;
    }
}

}  // namespace integrators
