// The DASSL driver: argument checks, work-array partition, first step size,
// the stepping loop with its stop tests, the event query and the statistics.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "integrators/common/input_errors.h"
#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_impl.h"
#include "kernel/dsblock_layout.h"
#include "kernel/integrator_codes.h"
#include "kernel/kernel_state.h"
#include "kernel/numbered_messages.h"

namespace integrators {

namespace {

namespace idid = kernel::idid;
namespace info = kernel::info;
namespace options = kernel::options;
namespace request = kernel::request;
namespace rpderr = kernel::rpderr;
namespace start = kernel::start;
namespace stats = kernel::stats;

constexpr int kStepsPerCall = 500;
constexpr double kUround = 1.0e-14;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

DasslLayout dasslLayout(int neq, int maxord, std::int64_t lenpd) {
    DasslLayout l;
    const std::int64_t n = neq;
    l.e = l.delta + n;
    l.wt = l.e + n;
    l.phi = l.wt + n;
    l.wm = l.phi + (maxord + 1) * n;
    l.ntemp = lenpd + 1;
    return l;
}

int RPDAA1(DaeResidualFn F, int* NEQ, double* T, double* Y, double* YPRIME, double* TOUT,
           int* INFO, double* RTOL, double* ATOL, double* OPTIONS, int* STATS, int* IDID,
           double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR,
           DaeJacobianFn JAC) {
    Vec1<int> info{INFO, kernel::info::kLength};
    Vec1<double> options{OPTIONS, kernel::options::kLength};
    Vec1<int> stats{STATS, kernel::stats::kLength};
    Vec1<double> rwork{RWORK, std::max(*LRW, 0)};
    Vec1<int> iwork{IWORK, std::max(*LIW, 0)};
    int ctx[request::kLength] = {0, 0, 0};
    bool firstStepOfCall = true;

    auto fatalReturn = [&]() {
        kernel::traceRoutine("RPDAA1", 6);
        info(info::kStart) = start::kFailed;
        *IDID = idid::kRefused;
        return 1;
    };
    auto refuse = [&](int number, std::initializer_list<double> doubles,
                      std::initializer_list<int> ints) {
        reportIllegalInput(number, doubles, ints);
        return fatalReturn();
    };

    *IDID = idid::kRefused;
    if (F == nullptr) return fatalReturn();  // nothing to integrate with
    if (*LRW >= kRwTstop) rwork(kRwTstop) = options(options::kTstop);

    const int neq = *NEQ;
    if (info(info::kStart) == start::kNewProblem) {
        const int ml = stats(stats::kLowerBandwidth);
        const int mu = stats(stats::kUpperBandwidth);
        const int maxordIn = stats(stats::kMaxOrder);
        for (int i = info::kVectorTolerances; i <= info::kConsistentStart; ++i)
            if (info(i) != 0 && info(i) != 1) return refuse(rpderr::kInfoNotZeroOne, {}, {});
        if (info(info::kStopAtEvents) != 0 && info(info::kStopAtEvents) != 1)
            return refuse(rpderr::kInfoNotZeroOne, {}, {});
        if (neq <= 0) return refuse(rpderr::kNeqNotPositive, {}, {neq});
        int maxord = kDasslMaxOrder;
        if (info(info::kMaxOrder) == 1) {
            maxord = maxordIn;
            if (maxord < 1 || maxord > kDasslMaxOrder)
                return refuse(rpderr::kMaxOrderRange, {}, {maxord});
        }
        if (info(info::kBanded) == 1) {
            if (ml < 0 || ml >= neq) return refuse(rpderr::kLowerBandwidthRange, {}, {ml});
            if (mu < 0 || mu >= neq) return refuse(rpderr::kUpperBandwidthRange, {}, {mu});
        }
        const bool sparse = kernel::currentKernelState().cosim.sparseSolver != nullptr;
        const DasslNeeds needs =
            dasslNeeds(neq, maxord, info(info::kBanded) == 1, info(info::kJacobian) == 1, ml, mu,
                       sparse && info(info::kBanded) != 1);
        // A need beyond the int range can never be met; it is printed clamped.
        if (needs.lrw > *LRW)
            return refuse(rpderr::kRealWorkShort, {}, {clampToInt(needs.lrw), *LRW});
        if (needs.liw > *LIW)
            return refuse(rpderr::kIntegerWorkShort, {}, {clampToInt(needs.liw), *LIW});
        iwork(kIwML) = ml;
        iwork(kIwMU) = mu;
        iwork(kIwMaxOrd) = maxord;
        iwork(kIwMType) = needs.mtype;
        iwork(kIwMatrixSize) = clampToInt(needs.lenpd);
        rwork(kRwHmax) = options(options::kHmax);
        rwork(kRwH) = options(options::kH0);
        if (*TOUT == *T) return refuse(rpderr::kToutEqualsT, {*T}, {});
        if (info(info::kHmax) == 1 && !(rwork(kRwHmax) > 0.0))
            return refuse(rpderr::kHmaxNotPositive, {rwork(kRwHmax)}, {});
        iwork(kIwStepsAtCall) = 0;
        iwork(kIwSteps) = 0;
        iwork(kIwResiduals) = 0;
        iwork(kIwJacobians) = 0;
        *IDID = idid::kStep;
    } else if (info(info::kStart) == start::kContinue) {
        iwork(kIwStepsAtCall) = iwork(kIwSteps);
    } else if (info(info::kStart) == start::kFailed) {
        return refuse(rpderr::kInfoMinusOne, {*T}, {});
    } else {
        return refuse(rpderr::kInfoNotZeroOne, {}, {});
    }

    // Tolerances, on every call.
    {
        bool anyPositive = false;
        for (int i = 0; i < neq; ++i) {
            const double r = info(info::kVectorTolerances) == 1 ? RTOL[i] : RTOL[0];
            const double a = info(info::kVectorTolerances) == 1 ? ATOL[i] : ATOL[0];
            if (r > 0.0 || a > 0.0) anyPositive = true;
            if (r < 0.0) return refuse(rpderr::kRtolNegative, {}, {});
            if (a < 0.0) return refuse(rpderr::kAtolNegative, {}, {});
        }
        if (!anyPositive) return refuse(rpderr::kTolerancesZero, {}, {});
    }

    const int maxord = iwork(kIwMaxOrd);
    const DasslLayout lay = dasslLayout(neq, maxord, iwork(kIwMatrixSize));
    double* delta = &rwork(lay.delta);
    double* e = &rwork(lay.e);
    double* wt = &rwork(lay.wt);
    double* phi = &rwork(lay.phi);
    double* wm = RWORK + (lay.wm - 1);  // empty with a sparse-solver handle
    double* psi = &rwork(kRwPsi);
    Vec1<double> y{Y, neq};
    Mat1<double> phiM{phi, neq, maxord + 1};

    double tn = 0.0;
    double h = 0.0;
    double uround = 0.0;
    double tstop = rwork(kRwTstop);
    double hmin = 0.0;
    double hused = 0.0;
    const double hmax = rwork(kRwHmax);
    auto limitByHmax = [&](double& step) {
        const double rh = std::fabs(step) / hmax;
        if (rh > 1.0) step /= rh;
    };
    auto interpolate = [&](double xout) {
        DDATRP(&tn, &xout, Y, YPRIME, NEQ, &iwork(kIwKOld), phi, psi);
    };
    auto statistics = [&]() {
        stats(stats::kLastOrder) = iwork(kIwKOld);
        stats(stats::kNextOrder) = iwork(kIwK);
        stats(stats::kEvaluations) = iwork(kIwResiduals);
        stats(stats::kJacobians) = iwork(kIwJacobians);
        stats(stats::kSteps) = iwork(kIwSteps);
        stats(stats::kErrorTestFailures) = iwork(kIwErrorFails);
        stats(stats::kCorrectorFailures) = iwork(kIwCorrectorFails);
        options(options::kLastStep) = rwork(kRwHold);
        options(options::kNextStep) = rwork(kRwH);
        options(options::kTime) = rwork(kRwTn);
    };
    auto errorReturn = [&]() {
        info(info::kStart) = start::kFailed;
        *T = tn;
        rwork(kRwTn) = tn;
        rwork(kRwH) = h;
        statistics();
        return 0;
    };
    // IDID 1, 2, 3 or 5. Result 1 when the event query failed fatally.
    auto regularReturn = [&]() {
        rwork(kRwTn) = tn;
        rwork(kRwH) = h;
        if (*IDID <= idid::kToutReached && info(info::kStopAtEvents) == 1) {
            iwork(kIwEventCheckPending) = 0;
            int ires = 0;
            ctx[request::kAccepted] = 1;
            if (F(ctx, T, Y, YPRIME, delta, &ires, RPAR, IPAR) == 1) return fatalReturn();
            if (ctx[request::kAccepted] == 1) *IDID = idid::kEventStop;
        }
        statistics();
        return 0;
    };
    auto returnAt = [&](double xout, int code) {
        interpolate(xout);
        *T = xout;
        *IDID = code;
        return regularReturn();
    };
    auto nearTstop = [&]() {
        return std::fabs(tn - tstop) <= 100.0 * uround * (std::fabs(tn) + std::fabs(h));
    };

    if (info(info::kStart) == start::kContinue) {
        tn = rwork(kRwTn);
        h = rwork(kRwH);
        uround = rwork(kRwUround);
        if (info(info::kHmax) == 1) limitByHmax(h);
        if (*TOUT == *T) return refuse(rpderr::kToutEqualsT, {*T}, {});
        if ((*T - *TOUT) * h > 0.0) return refuse(rpderr::kToutBehindT, {*TOUT, *T}, {});
        if (info(info::kTstop) == 1) {
            tstop = rwork(kRwTstop);
            if ((tn - tstop) * h > 0.0) return refuse(rpderr::kTstopBehindT, {tstop, *T}, {});
            if ((tstop - *TOUT) * h < 0.0)
                return refuse(rpderr::kTstopBeforeTout, {tstop, *TOUT}, {});
        }
        if (info(info::kIntermediateOutput) == 0) {
            if ((tn - *TOUT) * h >= 0.0) return returnAt(*TOUT, idid::kToutReached);
        } else if ((tn - *T) * h > 0.0) {
            if ((tn - *TOUT) * h > 0.0) return returnAt(*TOUT, idid::kToutReached);
            return returnAt(tn, idid::kStep);
        }
        if (info(info::kTstop) == 1) {
            if (nearTstop()) return returnAt(tstop, idid::kTstopReached);
            if ((tn + h - tstop) * h > 0.0) {
                h = tstop - tn;
                rwork(kRwH) = h;
            }
        }
    } else {
        tn = *T;
        *IDID = idid::kStep;
        iwork(kIwEventCheckPending) = 0;
        DDAWTS(NEQ, &info(info::kVectorTolerances), RTOL, ATOL, Y, wt);
        for (int i = 0; i < neq; ++i)
            if (!(wt[i] > 0.0)) return refuse(rpderr::kWeightNotPositive, {}, {});
        uround = kUround;
        rwork(kRwUround) = uround;
        hmin = 4.0 * uround * std::max(std::fabs(*T), std::fabs(*TOUT));
        if (std::fabs(*TOUT - *T) < hmin) return refuse(rpderr::kToutTooClose, {*TOUT, *T}, {});
        double h0 = 0.0;
        if (info(info::kH0) == 1) {
            h0 = rwork(kRwH);
            if ((*TOUT - *T) * h0 < 0.0) return refuse(rpderr::kToutBehindT, {*TOUT, *T}, {});
            if (h0 == 0.0) return refuse(rpderr::kH0Zero, {}, {});
        } else {
            h0 = 0.001 * std::fabs(*TOUT - *T);
            const double ypnorm = DDANRM(NEQ, YPRIME, wt, RPAR, IPAR);
            if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
            h0 = withSignOf(h0, *TOUT - *T);
        }
        if (info(info::kHmax) == 1) limitByHmax(h0);
        if (info(info::kTstop) == 1) {
            tstop = rwork(kRwTstop);
            if ((tstop - *T) * h0 < 0.0) return refuse(rpderr::kTstopBehindT, {tstop, *T}, {});
            if ((*T + h0 - tstop) * h0 > 0.0) h0 = tstop - *T;
            if ((tstop - *TOUT) * h0 < 0.0)
                return refuse(rpderr::kTstopBeforeTout, {tstop, *TOUT}, {});
        }
        if (info(info::kConsistentStart) == 1) {
            if (RPDAZ3(&tn, Y, YPRIME, NEQ, ctx, F, JAC, &h0, wt, IDID, RPAR, IPAR, phi, delta, e,
                       wm, IWORK, &hmin, &uround, &info(info::kNonNegative), &lay.ntemp) == 1)
                return fatalReturn();
            if (*IDID < 0) {
                h = h0;
                return errorReturn();
            }
        }
        h = h0;
        rwork(kRwH) = h;
        for (int i = 1; i <= neq; ++i) {
            phiM(i, 1) = y(i);
            phiM(i, 2) = h * YPRIME[i - 1];
        }
    }

    // The stepping loop.
    iwork(kIwEventCheckPending) = 0;
    for (;;) {
        if (*IDID == idid::kInitialDerivative) return errorReturn();
        if (iwork(kIwSteps) - iwork(kIwStepsAtCall) >= kStepsPerCall) {
            *IDID = idid::kManySteps;
            return errorReturn();
        }
        if (iwork(kIwEventCheckPending) == 1) {
            if (info(info::kStopAtEvents) == 1) {
                iwork(kIwEventCheckPending) = 0;
                int ires = 0;
                ctx[request::kAccepted] = 1;
                if (F(ctx, T, Y, YPRIME, delta, &ires, RPAR, IPAR) == 1) return fatalReturn();
                if (ctx[request::kAccepted] == 1) {
                    *T = tn;
                    *IDID = idid::kEventStop;
                    return regularReturn();
                }
            }
            ctx[request::kFlag] = 0;
            ctx[request::kAccepted] = 0;
        }
        DDAWTS(NEQ, &info(info::kVectorTolerances), RTOL, ATOL, phi, wt);
        for (int i = 0; i < neq; ++i)
            if (!(wt[i] > 0.0)) {
                *IDID = idid::kWeightNotPositive;
                return errorReturn();
            }
        const double r = DDANRM(NEQ, phi, wt, RPAR, IPAR) * 100.0 * uround;
        if (r > 1.0) {
            const int n = info(info::kVectorTolerances) == 1 ? neq : 1;
            for (int i = 0; i < n; ++i) {
                RTOL[i] *= r;
                ATOL[i] *= r;
            }
            *IDID = idid::kToleranceRaised;
            return errorReturn();
        }
        hmin = 4.0 * uround * std::max(std::fabs(tn), std::fabs(*TOUT));
        kernel::savePreviousOutputs(tn);

        if (RPDAZ5(&tn, Y, YPRIME, NEQ, ctx, F, JAC, &h, &hused, wt, &info(info::kStart), IDID,
                   RPAR, IPAR, phi, delta, e, wm, IWORK, &rwork(kRwAlpha), &rwork(kRwBeta),
                   &rwork(kRwGamma), psi, &rwork(kRwSigma), &rwork(kRwCj), &rwork(kRwCjOld),
                   &rwork(kRwHold), &rwork(kRwS), &hmin, &uround, &iwork(kIwIPhase),
                   &iwork(kIwJCalc), &iwork(kIwK), &iwork(kIwKOld), &iwork(kIwNS),
                   &info(info::kNonNegative), &lay.ntemp) == 1)
            return fatalReturn();
        if (*IDID < 0) return errorReturn();

        // A step that passed TSTOP by less than HMIN ends on it.
        if (info(info::kTstop) == 1 && (tn - tstop) * hused > 0.0 && std::fabs(tn - tstop) < hmin)
            tn = tstop;
        if (firstStepOfCall) {
            options(kernel::dassl::options::kSmallestStep) = hused;
            options(kernel::dassl::options::kLargestStep) = hused;
            firstStepOfCall = false;
        } else {
            options(kernel::dassl::options::kSmallestStep) =
                std::min(options(kernel::dassl::options::kSmallestStep), hused);
            options(kernel::dassl::options::kLargestStep) =
                std::max(options(kernel::dassl::options::kLargestStep), hused);
        }
        if (info(info::kHmax) == 1) limitByHmax(h);
        iwork(kIwEventCheckPending) = 1;

        if ((tn - *TOUT) * h >= 0.0) return returnAt(*TOUT, idid::kToutReached);
        if (info(info::kTstop) == 1 && nearTstop()) return returnAt(tstop, idid::kTstopReached);
        if (info(info::kIntermediateOutput) == 1) {
            *T = tn;
            *IDID = idid::kStep;
            return regularReturn();
        }
        if (info(info::kTstop) == 1 && (tn + h - tstop) * h > 0.0) h = tstop - tn;
    }
}

}  // namespace integrators
