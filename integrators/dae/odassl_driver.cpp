// The ODASSL driver without indicator functions: argument checks, work-array
// partition, first step size, the stepping loop with its stop tests (no
// interpolation at TSTOP) and the event query.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "integrators/common/step_size.h"
#include "integrators/common/input_errors.h"
#include "integrators/common/root_locator.h"
#include "integrators/dae/dassl.h"
#include "integrators/dae/dassl_impl.h"
#include "integrators/dae/odassl.h"
#include "integrators/dae/odassl_state.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/driver/method_catalogue.h"

namespace integrators {

namespace {

constexpr int kStepsPerCall = 5000;
constexpr int kRootStepsPerCall = 500;
constexpr double kUround = 1.0e-14;
constexpr int kIwFixed = 22;
constexpr int kRwFixed = 40;
constexpr int kRootRwFixed = 50;  // the root-finding driver's fixed part
constexpr int kLastBinaryInfo = 12;

using namespace kernel::info;
namespace idid = kernel::idid;
namespace opt = kernel::options;
namespace st = kernel::stats;
namespace start = kernel::start;
namespace msg = kernel::rpderr;
namespace own = integrators::odassl;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// The indicator functions of an RPDAB1O call.
struct RootArgs {
    kernel::IndicatorFn G = nullptr;
    int* NG = nullptr;
    int* JCROSS = nullptr;
    int* JROOT = nullptr;
};

// RPDAB1O's lengths: 50 + 3 NG + (MAXORD + 3) NY + NE (NE + 3) and NE + 22.
OdasslNeeds rootNeeds(int ne, int ny, int maxord, int ng) {
    const std::int64_t e = ne, y = ny;
    return {kRootRwFixed + 3LL * ng + (maxord + 3LL) * y + e * (e + 3), e + kIwFixed};
}

}  // namespace

OdasslNeeds odasslNeeds(int ne, int ny, int maxord) {
    const std::int64_t e = ne, y = ny;
    OdasslNeeds d;
    d.lrw = kRwFixed + e + (maxord + 3LL) * y + e * (e + 2);
    d.liw = e + kIwFixed;
    return d;
}

kernel::WorkLengths odasslWorkLengths(const kernel::WorkLengthInputs& in) {
    const int maxord = in.ordmax > 0 ? std::min(in.ordmax, kDasslMaxOrder) : kDasslMaxOrder;
    const std::int64_t ne = in.NT, ny = in.N;
    kernel::WorkLengths w;
    w.liw = ne + kIwFixed;
    w.lrw = in.NZ >= 1 ? kRootRwFixed + 3 * in.NZ + (maxord + 3) * ny + ne * (ne + 3)
                       : kRwFixed + ne + (maxord + 3) * ny + ne * (ne + 2);
    return w;
}

namespace {

// The body of both drivers. Without roots (RPDAC1): 5000 steps per call, no
// interpolation at TSTOP, the record of the model call in the ODASSL group.
// With roots (RPDAB1O): the root checks of the DASSL driver with roots, 500
// steps, TSTOP as DASSL's, everything else in locals and the work arrays.
int odasslDrive(const char* tag, DaeResidualFn F, int* NE, int* NEQ, double* T, double* Y,
                double* YPRIME, double* TOUT, int* INFO, double* RTOL, double* ATOL,
                double* OPTIONS, int* STATS, int* IDID, double* RWORK, int* LRW, int* IWORK,
                int* LIW, double* RPAR, int* IPAR, DaeJacobianFn JAC, const RootArgs* roots) {
    base::Vec1<int> info{INFO, kernel::info::kLength};
    base::Vec1<double> options{OPTIONS, opt::kLength};
    base::Vec1<int> stats{STATS, st::kLength};
    base::Vec1<double> rwork{RWORK, std::max(*LRW, 0)};
    base::Vec1<int> iwork{IWORK, std::max(*LIW, 0)};
    OdasslGroup& og = odasslGroup();
    const bool withRoots = roots != nullptr;
    const int ng = withRoots ? *roots->NG : 0;
    int localCtx[kernel::request::kLength] = {};
    int* ctx = withRoots ? localCtx : og.ctx;
    const int stepsPerCall = withRoots ? kRootStepsPerCall : kStepsPerCall;
    const int iphasePos = withRoots ? kObIPhase : kOwIPhase;
    const int jcalcPos = withRoots ? kObJCalc : kOwJCalc;
    clearStepRange(OPTIONS);

    auto fatalReturn = [&]() {
        kernel::traceRoutine(tag, 6);
        info(kStart) = start::kFailed;
        *IDID = idid::kRefused;
        ctx[kernel::request::kFlag] = ctx[kernel::request::kAccepted] = 0;
        return 1;
    };
    auto refuse = [&](int number, std::initializer_list<double> doubles,
                      std::initializer_list<int> ints) {
        reportIllegalInput(number, doubles, ints);
        return fatalReturn();
    };

    *IDID = idid::kRefused;
    std::fill(ctx, ctx + kernel::request::kLength, 0);
    if (!withRoots) og.rowscale = info(own::info::kRowScaling);
    if (F == nullptr) return fatalReturn();  // nothing to integrate with
    if (withRoots && (roots->G == nullptr || (ng > 0 && (roots->JCROSS == nullptr ||
                                                          roots->JROOT == nullptr))))
        return fatalReturn();
    // Too short a RWORK for even its fixed part is the length error below.
    if (*LRW >= kRwTstop) rwork(kRwTstop) = options(opt::kTstop);

    const int ne = *NE;
    const int ny = *NEQ;
    if (info(kStart) == start::kNewProblem) {
        if (*LIW >= kOwMaxOrd) {
            iwork(kOwIrow1) = stats(own::stats::kFirstScaledRow);
            iwork(kOwIrow2) = stats(own::stats::kLastScaledRow);
            iwork(kOwMaxOrd) = stats(st::kMaxOrder);
        }
        if (*LRW >= kRwH) {
            rwork(kRwHmax) = options(opt::kHmax);
            rwork(kRwH) = options(opt::kH0);
        }
        for (int i = kVectorTolerances; i <= kLastBinaryInfo; ++i)
            if (info(i) != 0 && info(i) != 1) return refuse(msg::kInfoNotZeroOne, {}, {});
        if (info(kStopAtEvents) != 0 && info(kStopAtEvents) != 1) return refuse(msg::kInfoNotZeroOne, {}, {});
        if (ne < 1 || ny < 1 || ne < ny) return refuse(own::rpderr::kDimensions, {}, {});
        if (withRoots && ng < 0) return refuse(dassl::rpderr::kNgNegative, {}, {ng});
        int maxord = kDasslMaxOrder;
        if (info(kMaxOrder) == 1) {
            maxord = stats(st::kMaxOrder);
            if (maxord < 1 || maxord > kDasslMaxOrder) return refuse(msg::kMaxOrderRange, {}, {maxord});
        }
        const int irow1 = stats(own::stats::kFirstScaledRow), irow2 = stats(own::stats::kLastScaledRow);
        if (info(own::info::kRowScaling) == 1) {
            if (irow1 < 1 || irow2 > ne) return refuse(msg::kLowerBandwidthRange, {}, {irow1});
            if (irow2 < irow1) return refuse(msg::kUpperBandwidthRange, {}, {irow2});
        }
        const OdasslNeeds needs =
            withRoots ? rootNeeds(ne, ny, maxord, ng) : odasslNeeds(ne, ny, maxord);
        // A need beyond the int range can never be met; it is printed clamped.
        if (needs.lrw > *LRW) return refuse(msg::kRealWorkShort, {}, {clampToInt(needs.lrw), *LRW});
        if (needs.liw > *LIW) return refuse(msg::kIntegerWorkShort, {}, {clampToInt(needs.liw), *LIW});
        iwork(kOwMaxOrd) = maxord;
        iwork(kOwMType) = info(kJacobian) == 1 ? kMTypeDenseUser : kMTypeDenseDiff;
        if (withRoots) iwork(kObMatrixSize) = clampToInt(std::int64_t{ne} * (ne + 2LL));
        if (*TOUT == *T) return refuse(msg::kToutEqualsT, {*T}, {});
        if (info(kHmax) == 1 && !(rwork(kRwHmax) > 0.0)) return refuse(msg::kHmaxNotPositive, {rwork(kRwHmax)}, {});
        iwork(kOwStepsAtCall) = 0;
        iwork(kOwSteps) = 0;
        iwork(kOwK) = 0;  // no step begun: the first step sets up the step's history
        iwork(kOwResiduals) = 0;
        iwork(kOwJacobians) = 0;
        if (withRoots) iwork(kIwRootNge) = 0;
        *IDID = idid::kStep;
    } else if (info(kStart) == start::kContinue) {
        iwork(kOwStepsAtCall) = iwork(kOwSteps);
    } else if (info(kStart) == start::kFailed) {
        return refuse(msg::kInfoMinusOne, {*T}, {});
    } else {
        return refuse(msg::kInfoNotZeroOne, {}, {});
    }

    // Crossing directions and the tolerances over the NY solution components,
    // on every call.
    for (int i = 0; i < ng; ++i) {
        const int jc = roots->JCROSS[i];
        if (jc != -1 && jc != 0 && jc != 1)
            return refuse(dassl::rpderr::kJcrossRange, {static_cast<double>(jc)}, {i + 1});
    }
    {
        bool anyPositive = false;
        for (int i = 0; i < ny; ++i) {
            const double r = info(kVectorTolerances) == 1 ? RTOL[i] : RTOL[0];
            const double a = info(kVectorTolerances) == 1 ? ATOL[i] : ATOL[0];
            if (r > 0.0 || a > 0.0) anyPositive = true;
            if (r < 0.0) return refuse(msg::kRtolNegative, {}, {});
            if (a < 0.0) return refuse(msg::kAtolNegative, {}, {});
        }
        if (!anyPositive) return refuse(msg::kTolerancesZero, {}, {});
    }

    const int maxord = iwork(kOwMaxOrd);
    const std::int64_t deltaAt = withRoots ? kRootRwFixed + 1 : kRwDelta;
    const std::int64_t g0At = deltaAt + ne;
    const std::int64_t g1At = g0At + ng;
    const std::int64_t gxAt = g1At + ng;
    const std::int64_t eAt = gxAt + ng;
    const std::int64_t wtAt = eAt + ny;
    const std::int64_t phiAt = wtAt + ny;
    const std::int64_t wmAt = phiAt + (maxord + 1LL) * ny;
    if (!withRoots) {
        og.delta = deltaAt;
        og.e = eAt;
        og.wt = wtAt;
        og.phi = phiAt;
        og.wm = wmAt;
        og.pivots = kOwPivots;
    }
    double* delta = &rwork(deltaAt);
    double* e = &rwork(eAt);
    double* wt = &rwork(wtAt);
    double* phi = &rwork(phiAt);
    double* wm = &rwork(wmAt);
    double* psi = &rwork(kRwPsi);
    base::Vec1<double> y{Y, ny};
    base::Mat1<double> phiM{phi, ny, maxord + 1};

    double tn = 0.0;
    double h = 0.0;
    double uround = 0.0;
    double tstop = rwork(kRwTstop);
    double hmin = 0.0;
    const double hmax = rwork(kRwHmax);
    auto limitByHmax = [&](double& step) {
        const double rh = std::fabs(step) / hmax;
        if (rh > 1.0) step /= rh;
    };
    auto statistics = [&]() {
        stats(st::kLastOrder) = iwork(kOwKOld);
        stats(st::kNextOrder) = iwork(kOwK);
        stats(st::kEvaluations) = iwork(kOwResiduals);
        stats(st::kJacobians) = iwork(kOwJacobians);
        stats(st::kSteps) = iwork(kOwSteps);
        stats(st::kErrorTestFailures) = iwork(kOwErrorFails);
        stats(st::kCorrectorFailures) = iwork(kOwCorrectorFails);
        options(opt::kLastStep) = rwork(kRwHold);
        options(opt::kNextStep) = rwork(kRwH);
        options(opt::kTime) = rwork(kRwTn);
        if (withRoots) {
            rwork(kRwRootTlast) = *T;
            stats(st::kIndicatorEvaluations) = iwork(kIwRootNge);
        }
    };
    auto errorReturn = [&]() {
        info(kStart) = start::kFailed;
        *T = tn;
        rwork(kRwTn) = tn;
        rwork(kRwH) = h;
        statistics();
        ctx[kernel::request::kFlag] = ctx[kernel::request::kAccepted] = 0;
        return 0;
    };
    // IDID 1, 2, 3 or 5. Result 1 when the event query failed fatally.
    auto regularReturn = [&]() {
        rwork(kRwTn) = tn;
        rwork(kRwH) = h;
        if (*IDID <= idid::kToutReached && info(kStopAtEvents) == 1) {
            iwork(kOwEventCheckPending) = 0;
            int ires = 0;
            ctx[kernel::request::kAccepted] = 1;
            if (F(ctx, T, Y, YPRIME, delta, &ires, RPAR, IPAR) == 1) return fatalReturn();
            if (ctx[kernel::request::kAccepted] == 1) *IDID = idid::kEventStop;
        }
        ctx[kernel::request::kFlag] = ctx[kernel::request::kAccepted] = 0;
        statistics();
        return 0;
    };
    auto returnAt = [&](double xout, int idid) {
        DDATRP(&tn, &xout, Y, YPRIME, NEQ, &iwork(kOwKOld), phi, psi);
        *T = xout;
        *IDID = idid;
        return regularReturn();
    };
    // RPDAC1 reaches TSTOP without interpolation: Y and YPRIME stay as they are.
    auto returnAtTstop = [&]() {
        if (withRoots) return returnAt(tstop, idid::kTstopReached);
        *T = tstop;
        *IDID = idid::kTstopReached;
        return regularReturn();
    };
    auto nearTstop = [&]() {
        return std::fabs(tn - tstop) <= 100.0 * uround * (std::fabs(tn) + std::fabs(h));
    };
    // RPDAC1's step that would pass TSTOP ends just before it.
    auto shortenBeforeTstop = [&]() {
        if (withRoots) {
            if ((tn + h - tstop) * h > 0.0) {
                h = tstop - tn;
                rwork(kRwH) = h;
            }
            return;
        }
        if ((tn + (1.0 + 4.0 * uround) * h - tstop) * h > 0.0) {
            h = (tstop - tn) * (1.0 - 4.0 * uround);
            rwork(kRwH) = h;
        }
    };

    // The root check. A check without a root at T0 (IRT 0, or 14, which this
    // driver counts as none) leaves the Y it had before: the check
    // interpolates into Y at points short of TN.
    const bool hasRoots = withRoots && ng > 0;
    std::vector<double> savedY;
    auto rootCheck = [&](int job, double time, int& irt) {
        savedY.assign(Y, Y + ny);
        double at = time;
        const int rc = RPDAB2(&job, ctx, roots->G, roots->NG, NEQ, &at, TOUT, Y, e, phi, psi,
                              &iwork(kOwKOld), &rwork(g0At), &rwork(g1At), &rwork(gxAt),
                              roots->JCROSS, roots->JROOT, &irt, &rwork(kRwUround),
                              &info(kIntermediateOutput), RWORK, IWORK, RPAR, IPAR);
        if (rc == 0 && irt != kRootAtT0) std::copy(savedY.begin(), savedY.end(), Y);
        return rc;
    };
    // At the root T0 the check has left Y there and YPRIME's interpolation in E.
    auto rootReturn = [&]() {
        iwork(kIwRootFound) = 1;
        *IDID = idid::kRoot;
        *T = rwork(kRwRootT0);
        std::copy(e, e + ny, YPRIME);
        return regularReturn();
    };

    if (info(kStart) == start::kContinue) {
        tn = rwork(kRwTn);
        h = rwork(kRwH);
        uround = rwork(kRwUround);
        if (hasRoots) {
            int irt = 0;
            if (rootCheck(kRootCheckContinue, tn, irt) == 1) return fatalReturn();
            if (irt == kRootAtT0) return rootReturn();
        }
        if (info(kHmax) == 1) limitByHmax(h);
        if (*TOUT == *T) return refuse(msg::kToutEqualsT, {*T}, {});
        if ((*T - *TOUT) * h > 0.0) return refuse(msg::kToutBehindT, {*TOUT, *T}, {});
        if (info(kTstop) == 1) {
            tstop = rwork(kRwTstop);
            if ((tn - tstop) * h > 0.0) return refuse(msg::kTstopBehindT, {tstop, *T}, {});
            if ((tstop - *TOUT) * h < 0.0) return refuse(msg::kTstopBeforeTout, {tstop, *TOUT}, {});
        }
        if (info(kIntermediateOutput) == 0) {
            if ((tn - *TOUT) * h >= 0.0) return returnAt(*TOUT, idid::kToutReached);
        } else if ((tn - *T) * h > 0.0) {
            if ((tn - *TOUT) * h > 0.0) return returnAt(*TOUT, idid::kToutReached);
            return returnAt(tn, idid::kStep);
        }
        if (info(kTstop) == 1) {
            if (nearTstop()) return returnAtTstop();
            shortenBeforeTstop();
        }
    } else {
        tn = *T;
        *IDID = idid::kStep;
        iwork(kOwEventCheckPending) = 0;
        DDAWTS(NEQ, &info(kVectorTolerances), RTOL, ATOL, Y, wt);
        for (int i = 0; i < ny; ++i)
            if (!(wt[i] > 0.0)) return refuse(msg::kWeightNotPositive, {}, {});
        uround = kUround;
        rwork(kRwUround) = uround;
        hmin = 4.0 * uround * std::max(std::fabs(*T), std::fabs(*TOUT));
        if (std::fabs(*TOUT - *T) < hmin) return refuse(msg::kToutTooClose, {*TOUT, *T}, {});
        double h0 = 0.0;
        if (info(kH0) == 1) {
            h0 = rwork(kRwH);
            if ((*TOUT - *T) * h0 < 0.0) return refuse(msg::kToutBehindT, {*TOUT, *T}, {});
            if (h0 == 0.0) return refuse(msg::kH0Zero, {}, {});
        } else {
            h0 = 0.001 * std::fabs(*TOUT - *T);
            const double ypnorm = DDANRM(NEQ, YPRIME, wt, RPAR, IPAR);
            if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
            h0 = withSignOf(h0, *TOUT - *T);
        }
        if (info(kHmax) == 1) limitByHmax(h0);
        if (info(kTstop) == 1) {
            tstop = rwork(kRwTstop);
            if ((tstop - *T) * h0 < 0.0) return refuse(msg::kTstopBehindT, {tstop, *T}, {});
            if ((*T + h0 - tstop) * h0 > 0.0) h0 = tstop - *T;
            if ((tstop - *TOUT) * h0 < 0.0) return refuse(msg::kTstopBeforeTout, {tstop, *TOUT}, {});
        }
        h = h0;
        rwork(kRwH) = h;
        for (int i = 1; i <= ny; ++i) {
            phiM(i, 1) = y(i);
            phiM(i, 2) = h * YPRIME[i - 1];
        }
        if (withRoots) {
            // The history of a first-order step of size H, for the check's interpolation.
            rwork(kRwRootT0) = *T;
            iwork(kIwRootFound) = 0;
            psi[0] = h;
            psi[1] = 2.0 * h;
            iwork(kOwKOld) = 1;
        }
        if (hasRoots) {
            int irt = 0;
            if (rootCheck(kRootCheckStart, *T, irt) == 1) return fatalReturn();
            if (irt != kRootNoRoot && irt != kRootLastEvaluable)
                return refuse(dassl::rpderr::kRootNearStart, {}, {});
        }
    }

    // The stepping loop.
    iwork(kOwEventCheckPending) = 0;
    for (;;) {
        if (iwork(kOwSteps) - iwork(kOwStepsAtCall) >= stepsPerCall) {
            *IDID = idid::kManySteps;
            return errorReturn();
        }
        if (iwork(kOwEventCheckPending) == 1) {
            if (info(kStopAtEvents) == 1) {
                iwork(kOwEventCheckPending) = 0;
                int ires = 0;
                ctx[kernel::request::kAccepted] = 1;
                if (F(ctx, T, Y, YPRIME, delta, &ires, RPAR, IPAR) == 1) return fatalReturn();
                if (ctx[kernel::request::kAccepted] == 1) {
                    *T = tn;
                    *IDID = idid::kEventStop;
                    return regularReturn();
                }
            }
            ctx[kernel::request::kFlag] = 0;
            ctx[kernel::request::kAccepted] = 0;
        }
        DDAWTS(NEQ, &info(kVectorTolerances), RTOL, ATOL, phi, wt);
        for (int i = 0; i < ny; ++i)
            if (!(wt[i] > 0.0)) {
                *IDID = idid::kWeightNotPositive;
                return errorReturn();
            }
        const double r = DDANRM(NEQ, phi, wt, RPAR, IPAR) * 100.0 * uround;
        if (r > 1.0) {
            const int n = info(kVectorTolerances) == 1 ? ny : 1;
            for (int i = 0; i < n; ++i) {
                RTOL[i] *= r;
                ATOL[i] *= r;
            }
            *IDID = idid::kToleranceRaised;
            return errorReturn();
        }
        hmin = 4.0 * uround * std::max(std::fabs(tn), std::fabs(*TOUT));

        // A first call that raised the tolerances before its first step left
        // the step unstarted; the continuation starts it.
        if (iwork(kOwK) == 0) info(kStart) = start::kNewProblem;
        double unused = 0.0;
        const int stepResult =
            withRoots
                ? RPDAC2R(&tn, Y, YPRIME, NE, NEQ, ctx, F, JAC, &h, wt, &info(kStart), IDID, RPAR,
                          IPAR, phi, delta, e, wm, IWORK, &rwork(kRwAlpha), &rwork(kRwBeta),
                          &rwork(kRwGamma), psi, &rwork(kRwSigma), &rwork(kRwCj),
                          &rwork(kRwCjOld), &rwork(kRwHold), &rwork(kRwS), &hmin, &uround,
                          &iwork(iphasePos), &iwork(jcalcPos), &iwork(kOwK), &iwork(kOwKOld),
                          &iwork(kOwNS), &unused, &info(own::info::kRowScaling))
                : RPDAC2(&tn, Y, YPRIME, NE, NEQ, ctx, F, JAC, &h, wt, &info(kStart), IDID, RPAR,
                         IPAR, phi, delta, e, wm, IWORK, &rwork(kRwAlpha), &rwork(kRwBeta),
                         &rwork(kRwGamma), psi, &rwork(kRwSigma), &rwork(kRwCj),
                         &rwork(kRwCjOld), &rwork(kRwHold), &rwork(kRwS), &hmin, &uround,
                         &iwork(iphasePos), &iwork(jcalcPos), &iwork(kOwK), &iwork(kOwKOld),
                         &iwork(kOwNS));
        if (stepResult == 1) return fatalReturn();
        if (*IDID < 0) return errorReturn();
        noteAcceptedStep(OPTIONS, rwork(kRwHold));

        if (info(kHmax) == 1) limitByHmax(h);
        iwork(kOwEventCheckPending) = 1;
        if (hasRoots) {
            int irt = 0;
            if (rootCheck(kRootCheckStep, tn, irt) == 1) return fatalReturn();
            if (irt == kRootAtT0) return rootReturn();
            // The locator kept its LAST in the event-check flag: the step's
            // event query is still due.
            iwork(kOwEventCheckPending) = 1;
        }

        if ((tn - *TOUT) * h >= 0.0) return returnAt(*TOUT, idid::kToutReached);
        if (info(kTstop) == 1 && nearTstop()) return returnAtTstop();
        if (info(kIntermediateOutput) == 1) {
            *T = tn;
            *IDID = idid::kStep;
            return regularReturn();
        }
        if (info(kTstop) == 1) shortenBeforeTstop();
    }
}

}  // namespace

int RPDAC1(DaeResidualFn F, int* NE, int* NEQ, double* T, double* Y, double* YPRIME,
           double* TOUT, int* INFO, double* RTOL, double* ATOL, double* OPTIONS, int* STATS,
           int* IDID, double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR,
           DaeJacobianFn JAC) {
    return odasslDrive("RPDAC1", F, NE, NEQ, T, Y, YPRIME, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS,
                       IDID, RWORK, LRW, IWORK, LIW, RPAR, IPAR, JAC, nullptr);
}

int RPDAB1O(DaeResidualFn F, int* NE, int* NEQ, double* T, double* Y, double* YPRIME,
            double* TOUT, int* INFO, double* RTOL, double* ATOL, double* OPTIONS, int* STATS,
            int* IDID, double* RWORK, int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR,
            DaeJacobianFn JAC, kernel::IndicatorFn G, int* NG, int* JCROSS, int* JROOT) {
    if (NG == nullptr) {
        kernel::traceRoutine("RPDAB1", 6);
        *IDID = idid::kRefused;
        return 1;
    }
    const RootArgs roots{G, NG, JCROSS, JROOT};
    return odasslDrive("RPDAB1", F, NE, NEQ, T, Y, YPRIME, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS,
                       IDID, RWORK, LRW, IWORK, LIW, RPAR, IPAR, JAC, &roots);
}

namespace {
int odasslCall(kernel::IntegratorCall& a) {
    if (a.roots)
        return RPDAB1O(a.residual, a.NE, a.NEQ, a.T, a.Y, a.YPRIME, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.OPTIONS, a.STATS, a.IDID, a.RWORK, a.LRW, a.IWORK, a.LIW, a.RPAR, a.IPAR, a.daeJacobian, a.indicators, a.NG,
                       a.JCROSS, a.JROOT);
    return RPDAC1(a.residual, a.NE, a.NEQ, a.T, a.Y, a.YPRIME, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.OPTIONS, a.STATS, a.IDID, a.RWORK, a.LRW, a.IWORK, a.LIW, a.RPAR, a.IPAR, a.daeJacobian);
}
}  // namespace

kernel::IntegrationMethod odasslMethod() {
    return {kernel::kMethodOdassl, kernel::kMethodOdassl, "ODASSL", &odasslWorkLengths,
            &odasslCall};
}

}  // namespace integrators
