// One step of the fixed-leading-coefficient BDF method: predictor from the
// modified divided differences, modified Newton corrector, local error test,
// order and step-size choice, recovery after a failed step.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "integrators/dae/dassl_core.h"
#include "integrators/dae/dassl_impl.h"
#include "kernel/diagnostics.h"
#include "kernel/integrator_codes.h"
#include "kernel/kernel_state.h"
#include "kernel/numbered_messages.h"

namespace integrators {

namespace {

constexpr int kMaxIterations = 4;
constexpr double kXRate = 0.25;
constexpr double kRateLimit = 0.9;
constexpr double kConvergence = 0.33;
constexpr double kRateAfterNewMatrix = 100.0;
constexpr int kFtypeDae = 1;

// Outcome of the corrector.
enum class Corrector { kConverged, kFailed };

int fatal() {
    kernel::traceRoutine("RPDAZ5", 6);
    return 1;
}

void updateSlowConvergence(kernel::FurtherIntegratorGroup& slow) {
    slow.slowConvergence =
        slow.orderOneTestCount >= 4 && 4 * slow.slowRateCount >= slow.orderOneTestCount ? 1 : 0;
}

}  // namespace

int RPDAZ5(double* X, double* Y, double* YPRIME, const int* NEQ, int* CTX, DaeResidualFn RES,
           DaeJacobianFn JAC, double* H, double* HUSED, double* WT, int* JSTART, int* IDID,
           double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
           double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
           double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
           int* JCALC, int* K, int* KOLD, int* NS, const int* NONNEG, const std::int64_t* NTEMP) {
    const int neq = *NEQ;
    Vec1<int> iwm{IWM, kIwPivots - 1 + std::int64_t{neq}};
    const int maxord = iwm(kIwMaxOrd);
    Vec1<double> y{Y, neq};
    Vec1<double> yp{YPRIME, neq};
    Vec1<double> delta{DELTA, neq};
    Vec1<double> e{E, neq};
    Vec1<const double> wt{WT, neq};
    Mat1<double> phi{PHI, neq, maxord + 1};
    Vec1<double> alpha{ALPHA, 6}, beta{BETA, 6}, gamma{GAMMA, 6}, psi{PSI, 6}, sigma{SIGMA, 6};
    kernel::KernelState& st = kernel::currentKernelState();
    kernel::FurtherIntegratorGroup& slow = st.integrators;
    const bool daeForm = st.dims.ftype == kFtypeDae;

    int nef = 0;
    int ncf = 0;
    int nsf = 0;
    int ier = 0;
    int ires = 0;

    // Block 1: the first step of a problem.
    if (*JSTART == 0) {
        iwm(kIwErrorFails) = 0;
        iwm(kIwCorrectorFails) = 0;
        *K = 1;
        *KOLD = 0;
        *HOLD = 0.0;
        *JSTART = 1;
        psi(1) = *H;
        *CJOLD = 1.0 / *H;
        *CJ = *CJOLD;
        *S = kRateAfterNewMatrix;
        *JCALC = -1;
        *IPHASE = 0;
        *NS = 0;
    }

    for (;;) {
        // Block 2: coefficients of this step.
        const int k = *K;
        const int kp1 = k + 1;
        const int kp2 = k + 2;
        const int km1 = k - 1;
        const double xold = *X;
        if (*H != *HOLD || k != *KOLD) *NS = 0;
        *NS = std::min(*NS + 1, *KOLD + 2);
        const int nsp1 = *NS + 1;
        if (kp1 >= *NS) {
            beta(1) = 1.0;
            alpha(1) = 1.0;
            double temp1 = *H;
            gamma(1) = 0.0;
            sigma(1) = 1.0;
            for (int i = 2; i <= kp1; ++i) {
                const double temp2 = psi(i - 1);
                psi(i - 1) = temp1;
                beta(i) = beta(i - 1) * psi(i - 1) / temp2;
                temp1 = temp2 + *H;
                alpha(i) = *H / temp1;
                sigma(i) = (i - 1) * sigma(i - 1) * alpha(i);
                gamma(i) = gamma(i - 1) + alpha(i - 1) / *H;
            }
            psi(kp1) = temp1;
        }
        double alphas = 0.0;
        double alpha0 = 0.0;
        for (int i = 1; i <= k; ++i) {
            alphas -= 1.0 / i;
            alpha0 -= alpha(i);
        }
        const double cjlast = *CJ;
        *CJ = -alphas / *H;
        const double ck = std::max(std::fabs(alpha(kp1) + alphas - alpha0), alpha(kp1));
        const double lowRatio = (1.0 - kXRate) / (1.0 + kXRate);
        const double highRatio = 1.0 / lowRatio;
        if (*CJ / *CJOLD < lowRatio || *CJ / *CJOLD > highRatio) *JCALC = -1;
        if (*CJ != cjlast) *S = kRateAfterNewMatrix;
        for (int j = nsp1; j <= kp1; ++j)
            for (int i = 1; i <= neq; ++i) phi(i, j) *= beta(j);
        *X += *H;

        // Block 3: predictor and corrector.
        Corrector outcome = Corrector::kFailed;
        for (;;) {
            for (int i = 1; i <= neq; ++i) {
                y(i) = phi(i, 1);
                yp(i) = 0.0;
            }
            for (int j = 2; j <= kp1; ++j)
                for (int i = 1; i <= neq; ++i) {
                    y(i) += phi(i, j);
                    yp(i) += gamma(j) * phi(i, j);
                }
            const double pnorm = DDANRM(NEQ, Y, WT, RPAR, IPAR);

            iwm(kIwResiduals) += 1;
            ires = 0;
            if (RES(CTX, X, Y, YPRIME, DELTA, &ires, RPAR, IPAR) == 1) return fatal();
            if (ires < 0) break;
            if (*JCALC == -1) {
                iwm(kIwJacobians) += 1;
                *JCALC = 0;
                if (RPDAZ8(NEQ, X, Y, YPRIME, DELTA, CJ, H, &ier, WT, E, WM, IWM, CTX, RES, &ires,
                           UROUND, JAC, RPAR, IPAR, NTEMP) == 1)
                    return fatal();
                *CJOLD = *CJ;
                *S = kRateAfterNewMatrix;
                if (ires < 0 || ier != 0) break;
                nsf = 0;
            }
            std::fill(E, E + neq, 0.0);

            bool rateFailure = false;
            bool converged = false;
            double oldnrm = 0.0;
            for (int m = 0;;) {
                const double scale = 2.0 / (1.0 + *CJ / *CJOLD);
                for (int i = 1; i <= neq; ++i) delta(i) *= scale;
                DDASLV(NEQ, DELTA, WM, IWM);
                for (int i = 1; i <= neq; ++i) {
                    y(i) -= delta(i);
                    e(i) -= delta(i);
                    yp(i) -= *CJ * delta(i);
                }
                const double delnrm = DDANRM(NEQ, DELTA, WT, RPAR, IPAR);
                if (delnrm <= 100.0 * *UROUND * pnorm) {
                    converged = true;
                    break;
                }
                bool sTest = true;
                if (m == 0) {
                    oldnrm = delnrm;
                } else {
                    const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
                    if (rate <= kRateLimit) {
                        *S = rate / (1.0 - rate);
                    } else {
                        if (m == 1 && k == 1) slow.slowRateCount += 1;
                        // A slow corrector is tolerated only once the slow
                        // convergence is known and the first correction was small.
                        if (!(oldnrm <= 0.01 && slow.slowConvergence == 1)) {
                            rateFailure = true;
                            break;
                        }
                        if (m > 1 && oldnrm <= 1.0e-4 && rate < 1.1) {
                            converged = true;
                            break;
                        }
                        sTest = false;
                    }
                }
                if (sTest && *S * delnrm <= kConvergence &&
                    !(slow.slowConvergence == 1 && m == 0)) {
                    converged = true;
                    break;
                }
                ++m;
                if (m >= kMaxIterations) {
                    rateFailure = true;
                    break;
                }
                iwm(kIwResiduals) += 1;
                ires = 0;
                if (RES(CTX, X, Y, YPRIME, DELTA, &ires, RPAR, IPAR) == 1) return fatal();
                if (ires < 0) break;
            }
            if (rateFailure && *JCALC != 0) {
                kernel::dsDiagnosticsStep(xold, *H, k, 2, neq, WT, E, 0.0, 0.0, 1);
                *JCALC = -1;
                continue;
            }
            if (converged && *NONNEG != 0) {
                for (int i = 1; i <= neq; ++i) delta(i) = std::fmin(y(i), 0.0);
                if (DDANRM(NEQ, DELTA, WT, RPAR, IPAR) <= kConvergence) {
                    for (int i = 1; i <= neq; ++i) e(i) -= delta(i);
                } else {
                    converged = false;
                }
            }
            if (converged) outcome = Corrector::kConverged;
            break;
        }
        *JCALC = 1;

        // Block 4: error estimates at orders K, K-1, K-2 and the error test.
        int knew = k;
        double est = 0.0;
        double terk = 0.0;
        double terkm1 = 0.0;
        double erkm1 = 0.0;
        bool passed = false;
        if (outcome == Corrector::kConverged) {
            const double enorm = DDANRM(NEQ, E, WT, RPAR, IPAR);
            const double erk = sigma(k + 1) * enorm;
            terk = (k + 1) * erk;
            est = erk;
            if (k > 1) {
                for (int i = 1; i <= neq; ++i) delta(i) = phi(i, kp1) + e(i);
                erkm1 = sigma(k) * DDANRM(NEQ, DELTA, WT, RPAR, IPAR);
                terkm1 = k * erkm1;
                bool lower = false;
                if (k > 2) {
                    for (int i = 1; i <= neq; ++i) delta(i) = phi(i, k) + delta(i);
                    const double erkm2 = sigma(k - 1) * DDANRM(NEQ, DELTA, WT, RPAR, IPAR);
                    const double terkm2 = (k - 1) * erkm2;
                    lower = std::max(terkm1, terkm2) <= terk;
                } else {
                    lower = terkm1 <= 0.5 * terk;
                }
                if (lower) {
                    knew = km1;
                    est = erkm1;
                }
            }
            const double err = ck * enorm;
            passed = err <= 1.0;
            kernel::dsDiagnosticsStep(xold, *H, k, passed ? 0 : 1, neq, WT, E, err,
                                      ck * std::sqrt(1.0 / neq), 1);
            if (k == 1) slow.orderOneTestCount += 1;
            updateSlowConvergence(slow);
        } else {
            kernel::dsDiagnosticsStep(xold, *H, k, 2, neq, WT, E, 0.0, 0.0, 1);
        }

        if (passed) {
            // Block 5: the step is accepted.
            detail::afterAcceptedStep(*X);
            *IDID = kernel::idid::kStep;
            iwm(kIwSteps) += 1;
            const int kdiff = k - *KOLD;
            *KOLD = k;
            *HOLD = *H;
            *HUSED = *H;
            if (knew == km1 || k == maxord) *IPHASE = 1;
            if (*IPHASE == 0) {
                *K = kp1;
                *H *= 2.0;
            } else {
                if (knew == km1) {
                    *K = km1;
                    est = erkm1;
                } else if (k != maxord && kp1 < *NS && kdiff != 1) {
                    for (int i = 1; i <= neq; ++i) delta(i) = e(i) - phi(i, kp2);
                    const double erkp1 = (1.0 / (k + 2)) * DDANRM(NEQ, DELTA, WT, RPAR, IPAR);
                    const double terkp1 = (k + 2) * erkp1;
                    bool raise = false;
                    if (k == 1) {
                        raise = terkp1 < 0.5 * terk;
                    } else if (terkm1 <= std::min(terk, terkp1)) {
                        *K = km1;
                        est = erkm1;
                    } else {
                        raise = terkp1 < terk && k != maxord;
                    }
                    if (raise) {
                        *K = kp1;
                        est = erkp1;
                        if (*K >= 3) slow.slowRateCount = slow.orderOneTestCount =
                            slow.slowConvergence = 0;
                    }
                }
                const double p = (*K == 1 && slow.slowConvergence == 1) ? 20.0 : *K + 1.0;
                const double r = std::pow(2.0 * est + 0.0001, -1.0 / p);
                if (r >= 2.0) {
                    *H *= 2.0;
                } else if (!(r > 1.0)) {
                    *H *= limitFactor(r, 0.5, 0.9);
                }
            }
            if (*KOLD != maxord)
                for (int i = 1; i <= neq; ++i) phi(i, kp2) = e(i);
            for (int i = 1; i <= neq; ++i) phi(i, kp1) += e(i);
            for (int j = kp1 - 1; j >= 1; --j)
                for (int i = 1; i <= neq; ++i) phi(i, j) += phi(i, j + 1);
            return 0;
        }

        // Block 6: the step failed; back to its start.
        *IPHASE = 1;
        *X = xold;
        for (int j = nsp1; j <= kp1; ++j) {
            const double temp1 = 1.0 / beta(j);
            for (int i = 1; i <= neq; ++i) phi(i, j) *= temp1;
        }
        for (int i = 2; i <= kp1; ++i) psi(i - 1) = psi(i) - *H;

        int failure = 0;
        if (outcome == Corrector::kConverged) {
            iwm(kIwErrorFails) += 1;
            ++nef;
            if (nef == 1) {
                *K = knew;
                const double r = 0.9 * std::pow(2.0 * est + 0.0001, -1.0 / (*K + 1));
                *H *= limitFactor(r, 0.25, 0.9);
            } else if (nef == 2) {
                *K = knew;
                *H *= 0.25;
            } else {
                *K = 1;
                *H *= 0.25;
            }
            if (!(std::fabs(*H) >= *HMIN)) failure = kernel::idid::kErrorTest;
        } else {
            iwm(kIwCorrectorFails) += 1;
            if (ier != 0) {
                ++nsf;
                *H *= 0.25;
                if (nsf >= 3 || !(std::fabs(*H) >= *HMIN)) failure = kernel::idid::kSingularMatrix;
            } else if (ires <= -2) {
                failure = kernel::idid::kResidualFailed;
            } else {
                ++ncf;
                *H *= 0.25;
                if (ncf >= 10 || !(std::fabs(*H) >= *HMIN)) {
                    failure = kernel::idid::kCorrector;
                    if (daeForm)
                        kernel::dsReportCorrectorFailure(*X, neq, WT, E,
                                                         DDANRM(NEQ, E, WT, RPAR, IPAR), 1);
                    if (ires < 0) failure = kernel::idid::kResidualRetry;
                    if (nef >= 3) failure = kernel::idid::kCorrectorAfterErrorTest;
                }
            }
        }
        if (failure != 0) {
            *IDID = failure;
            DDATRP(X, X, Y, YPRIME, NEQ, K, PHI, PSI);
            return 0;
        }
    }
}

}  // namespace integrators
