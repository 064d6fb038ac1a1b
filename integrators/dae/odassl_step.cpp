// One ODASSL step: the fixed-leading-coefficient BDF step on the NY
// solution components with the overdetermined corrector, the local error
// test, order and step-size choice and the recovery after a failed step.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "integrators/dae/dassl_impl.h"
#include "integrators/dae/odassl.h"
#include "integrators/dae/odassl_state.h"
#include "kernel/files/diagnostics.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/numbered_messages.h"

namespace integrators {

namespace {

constexpr int kMaxIterations = 4;
constexpr double kXRate = 0.25;
constexpr double kRateAfterNewMatrix = 100.0;
namespace idid = kernel::idid;

// Both entries share this body; they differ only in where the row-scaling
// flag comes from and in the tag they trace.
int odasslStep(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
               DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* JSTART, int* IDID,
               double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM,
               int* IWM, double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA,
               double* CJ, double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND,
               int* IPHASE, int* JCALC, int* K, int* KOLD, int* NS, int rowscale,
               const char* tag) {
    const int ne = *NE;
    const int ny = *NY;
    base::Vec1<int> iwm{IWM, kOwPivots - 1 + std::int64_t{ne}};
    const int maxord = iwm(kOwMaxOrd);
    base::Vec1<double> y{Y, ny};
    base::Vec1<double> yp{YPRIME, ny};
    base::Vec1<double> delta{DELTA, ne};
    base::Vec1<double> e{E, ny};
    base::Mat1<double> phi{PHI, ny, maxord + 1};
    base::Vec1<double> alpha{ALPHA, 6}, beta{BETA, 6}, gamma{GAMMA, 6}, psi{PSI, 6}, sigma{SIGMA, 6};
    OdasslGroup& og = odasslGroup();
    auto fatal = [tag]() {
        kernel::traceRoutine(tag, 6);
        return 1;
    };

    og.nc = ne - ny;
    og.ldc = std::max(1, og.nc);
    const int nc = og.nc;
    const int ldc = og.ldc;
    int nef = 0;
    int ncf = 0;
    int ires = 0;
    int convflag = 0;
    const int maxit = kMaxIterations;

    if (*JSTART == 0) {
        iwm(kOwErrorFails) = 0;
        iwm(kOwCorrectorFails) = 0;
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
        // The coefficients of this step.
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
            for (int i = 1; i <= ny; ++i) phi(i, j) *= beta(j);
        *X += *H;

        // Predictor, then the corrector.
        for (int i = 1; i <= ny; ++i) {
            y(i) = phi(i, 1);
            yp(i) = 0.0;
        }
        for (int j = 2; j <= kp1; ++j)
            for (int i = 1; i <= ny; ++i) {
                y(i) += phi(i, j);
                yp(i) += gamma(j) * phi(i, j);
            }
        if (RPDAC3(NE, NY, &nc, &ldc, X, Y, YPRIME, RPAR, IPAR, JCALC, H, CJ, CJOLD, UROUND,
                   &iwm(kOwResiduals), &iwm(kOwJacobians), &maxit, CTX, F, WT, &iwm(kOwMType),
                   &rowscale, &iwm(kOwIrow1), &iwm(kOwIrow2), E, DELTA, WM, &iwm(kOwPivots),
                   &convflag, &ires, JAC) == 1)
            return fatal();
        const bool converged = convflag == kCorrectorConverged && ires == 0;

        // Error estimates at orders K, K-1, K-2 and the error test.
        int knew = k;
        double est = 0.0;
        double terk = 0.0;
        double terkm1 = 0.0;
        double erkm1 = 0.0;
        bool passed = false;
        if (converged) {
            const double enorm = DDANRM(NY, E, WT, RPAR, IPAR);
            const double erk = sigma(k + 1) * enorm;
            terk = (k + 1) * erk;
            est = erk;
            if (k > 1) {
                for (int i = 1; i <= ny; ++i) delta(i) = phi(i, kp1) + e(i);
                erkm1 = sigma(k) * DDANRM(NY, DELTA, WT, RPAR, IPAR);
                terkm1 = k * erkm1;
                bool lower = false;
                if (k > 2) {
                    for (int i = 1; i <= ny; ++i) delta(i) = phi(i, k) + delta(i);
                    const double erkm2 = sigma(k - 1) * DDANRM(NY, DELTA, WT, RPAR, IPAR);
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
            kernel::dsDiagnosticsStep(xold, *H, k, passed ? 0 : 1, ny, WT, E, err,
                                      std::sqrt(1.0 / ny) * ck, 1);
        } else {
            kernel::dsDiagnosticsStep(xold, *H, k, 2, ny, WT, E, 0.0, 0.0, 1);
        }

        if (passed) {
            *IDID = idid::kStep;
            iwm(kOwSteps) += 1;
            const int kdiff = k - *KOLD;
            *KOLD = k;
            *HOLD = *H;
            if (knew == km1 || k == maxord) *IPHASE = 1;
            if (*IPHASE == 0) {
                *K = kp1;
                *H *= 2.0;
            } else {
                if (knew == km1) {
                    *K = km1;
                    est = erkm1;
                } else if (k != maxord && kp1 < *NS && kdiff != 1) {
                    for (int i = 1; i <= ny; ++i) delta(i) = e(i) - phi(i, kp2);
                    const double erkp1 = (1.0 / (k + 2)) * DDANRM(NY, DELTA, WT, RPAR, IPAR);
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
                    }
                }
                const double r = std::pow(2.0 * est + 0.0001, -1.0 / (*K + 1.0));
                if (r >= 2.0) {
                    *H *= 2.0;
                } else if (!(r > 1.0)) {
                    *H *= limitFactor(r, 0.5, 0.9);
                }
            }
            if (*KOLD != maxord)
                for (int i = 1; i <= ny; ++i) phi(i, kp2) = e(i);
            for (int i = 1; i <= ny; ++i) phi(i, kp1) += e(i);
            for (int j = kp1 - 1; j >= 1; --j)
                for (int i = 1; i <= ny; ++i) phi(i, j) += phi(i, j + 1);
            return 0;
        }

        // The step failed; back to its start.
        *IPHASE = 1;
        *X = xold;
        for (int j = nsp1; j <= kp1; ++j) {
            const double temp1 = 1.0 / beta(j);
            for (int i = 1; i <= ny; ++i) phi(i, j) *= temp1;
        }
        for (int i = 2; i <= kp1; ++i) psi(i - 1) = psi(i) - *H;

        int failure = 0;
        if (converged) {
            iwm(kOwErrorFails) += 1;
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
            if (!(std::fabs(*H) >= *HMIN)) failure = idid::kErrorTest;
        } else {
            iwm(kOwCorrectorFails) += 1;
            if (convflag >= kCorrectorSingular) {
                *H *= 0.25;
                if (convflag == kCorrectorSingularAgain || !(std::fabs(*H) >= *HMIN)) failure = idid::kSingularMatrix;
            } else if (ires <= -2) {
                failure = idid::kResidualFailed;
            } else {
                ++ncf;
                *H *= 0.25;
                if (ncf >= 10 || !(std::fabs(*H) >= *HMIN)) {
                    failure = idid::kCorrector;
                    if (ires < 0) failure = idid::kResidualRetry;
                    if (nef >= 3) failure = idid::kCorrectorAfterErrorTest;
                }
            }
        }
        if (failure != 0) {
            *IDID = failure;
            DDATRP(X, X, Y, YPRIME, NY, K, PHI, PSI);
            return 0;
        }
    }
}

}  // namespace

int RPDAC2(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
           DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* INFO, int* IDID,
           double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
           double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
           double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
           int* JCALC, int* K, int* KOLD, int* NS) {
    return odasslStep(X, Y, YPRIME, NE, NY, CTX, F, JAC, H, WT, INFO, IDID, RPAR, IPAR, PHI,
                      DELTA, E, WM, IWM, ALPHA, BETA, GAMMA, PSI, SIGMA, CJ, CJOLD, HOLD, S, HMIN,
                      UROUND, IPHASE, JCALC, K, KOLD, NS,
                      odasslGroup().rowscale, "RPDAC2");
}

int RPDAC2R(double* X, double* Y, double* YPRIME, const int* NE, const int* NY, int* CTX,
            DaeResidualFn F, DaeJacobianFn JAC, double* H, double* WT, int* INFO, int* IDID,
            double* RPAR, int* IPAR, double* PHI, double* DELTA, double* E, double* WM, int* IWM,
            double* ALPHA, double* BETA, double* GAMMA, double* PSI, double* SIGMA, double* CJ,
            double* CJOLD, double* HOLD, double* S, double* HMIN, double* UROUND, int* IPHASE,
            int* JCALC, int* K, int* KOLD, int* NS, double* /*UNUSED*/, const int* ROWSCALE) {
    return odasslStep(X, Y, YPRIME, NE, NY, CTX, F, JAC, H, WT, INFO, IDID, RPAR, IPAR, PHI,
                      DELTA, E, WM, IWM, ALPHA, BETA, GAMMA, PSI, SIGMA, CJ, CJOLD, HOLD, S, HMIN,
                      UROUND, IPHASE, JCALC, K, KOLD, NS, ROWSCALE != nullptr ? *ROWSCALE : 0,
                      "RPDAC2R");
}

}  // namespace integrators
