// The LSODAR driver: argument checks, work layout, first step size, the step
// loop with automatic Adams/BDF switching, the root checks around each step,
// interpolation, the event query and the statistics.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/one_based.h"
#include "integrators/common/step_size.h"
#include "integrators/ode/lsode.h"
#include "integrators/ode/lsode_impl.h"
#include "integrators/ode/lsode_state.h"
#include "integrators/ode/nordsieck.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/driver/method_catalogue.h"
#include "solvers/services/sparse_solver_state.h"

namespace integrators {

using base::Vec1;
namespace k = kernel;

namespace {

constexpr int kStepsPerCall = 500;
constexpr int kHnilWarnings = 5;

constexpr int kMsgNeq = k::rpderr::kNeqNotPositive;
constexpr int kMsgNg = 19;
constexpr int kMsgRootAtStart = 20;
constexpr int kMsgJcross = 23;

int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

struct LsodarLayout {
    std::int64_t lyh = 0, lwm = 0, lewt = 0, lsavf = 0, lacor = 0;
    LsodeNeeds needs;
};

LsodarLayout lsodarLayout(int neq, int mxordn, int mxords, int jt, int ml, int mu, int ng,
                          bool sparse) {
    const std::int64_t n = neq;
    LsodarLayout l;
    l.lyh = kLsRwFixed + 1 + 3LL * ng;
    const std::int64_t len1n = l.lyh + (mxordn + 1LL) * n - 1;
    std::int64_t len1s = l.lyh + (mxords + 1LL) * n - 1;
    l.lwm = len1s + 1;
    const bool band = jt == 4 || jt == 5;
    const std::int64_t lenwm = band ? (2LL * ml + mu + 1) * n + 2 : sparse ? 2 : n * n + 2;
    len1s += lenwm;
    const std::int64_t len1 = std::max(len1n, len1s);
    l.lewt = len1 + 1;
    l.lsavf = l.lewt + n;
    l.lacor = l.lsavf + n;
    l.needs.lrw = len1 + 3 * n;
    l.needs.liw = kLsIwFixed + n;
    return l;
}

}  // namespace

LsodeNeeds lsodarNeeds(int neq, int mxordn, int mxords, int jt, int ml, int mu, int ng,
                       bool sparse) {
    return lsodarLayout(neq, mxordn, mxords, jt, ml, mu, ng, sparse).needs;
}

kernel::WorkLengths lsodarWorkLengths(const kernel::WorkLengthInputs& in) {
    // The catalogue's lengths: the BDF part holds room for a second matrix
    // beyond the driver's need unless a sparse solver takes the matrix.
    const std::int64_t a = in.ordmax > 0 ? std::min(in.ordmax, 12) : 12;
    const std::int64_t b = in.ordmax > 0 ? std::min(in.ordmax, 5) : 5;
    const std::int64_t n = in.N;
    const std::int64_t ng = in.NG;
    const std::int64_t adams = (a + 4) * n + 3 * ng + 20;
    const std::int64_t bdf = in.sparse ? (b + 4) * n + 3 * ng + 22 : (b + 2 * n + 4) * n + 3 * ng + 22;
    return {n + kLsIwFixed, std::max(adams, bdf)};
}

int RPDOC1(kernel::RightHandSideFn F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO,
           double* RTOL, double* ATOL, double* OPTIONS, int* STATS, int* IDID, double* RWORK,
           int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR, kernel::OdeJacobianFn JAC,
           kernel::IndicatorFn G, int* NG, int* JCROSS, int* JROOT) {
    k::KernelState& st = k::currentKernelState();
    LsodeGroup& s = lsodeGroup(st);
    base::Vec1<int> info{INFO, k::info::kLength};
    base::Vec1<double> options{OPTIONS, k::options::kLength};
    base::Vec1<int> stats{STATS, k::stats::kLength};
    base::Vec1<double> rwork{RWORK, std::max(*LRW, 0)};
    base::Vec1<int> iwork{IWORK, std::max(*LIW, 0)};
    int ctx[3] = {0, 0, 0};

    auto fatal = [&] {
        k::traceRoutine("RPDOC1", 6);
        info(k::info::kStart) = -1;
        return 1;
    };
    auto illegal = [&](int number, std::initializer_list<double> doubles,
                       std::initializer_list<int> ints) {
        detail::illegalInput(number, doubles, ints);
        return fatal();
    };

    if (F == nullptr) return fatal();
    clearStepRange(OPTIONS);
    if (!detail::acceptFlags(info, *T,
                             {k::info::kStart, k::info::kVectorTolerances,
                              k::info::kIntermediateOutput, k::info::kTstop, k::info::kJacobian,
                              k::info::kBanded, k::info::kHmax, k::info::kH0, k::info::kMaxOrder,
                              k::info::kStopAtEvents, k::info::kHmin}))
        return fatal();
    const bool band = info(k::info::kBanded) == 1;
    const bool modelJacobian = info(k::info::kJacobian) == 1;
    const int jt = modelJacobian ? (band ? 4 : 1) : (band ? 5 : 2);
    if ((jt == 1 || jt == 4) && JAC == nullptr) return fatal();
    const detail::LsodeOptions o = detail::readOptions(info, options, stats);
    const int itol = o.itol;
    const int itask = o.itask;
    const int ml = o.ml;
    const int mu = o.mu;
    const bool orders = info(k::info::kMaxOrder) == 1;
    const int mxordnIn = orders ? stats(k::stats::kMaxOrder) : 0;
    const int mxordsIn = orders ? stats(lsodar::stats::kMaxBdfOrder) : 0;
    const double tcrit = o.tcrit;
    const bool first = info(k::info::kStart) == 0;
    detail::recordOptions(o, *LRW, *LIW, rwork, iwork);
    if (*LIW >= kLsIwFixed) {
        iwork(kLsIwMaxOrdAdams) = mxordnIn;
        iwork(kLsIwMaxOrdBdf) = mxordsIn;
        if (first) {
            iwork(kLsIwMaxOrd) = 0;
            iwork(kLsIwMxStep) = 0;
            iwork(kLsIwMxHnil) = kHnilWarnings;
        }
    }
    if (*LRW >= kLsRwFixed && first) rwork(kLsRwTolsf) = 0.0;
    s.ITASKC = itask;

    const int neq = *NEQ;
    switch (detail::enterCall(first, *T, *TOUT)) {
        case detail::Entry::Stay:
            // A stale 4 or 5 would read as a new root or event.
            *IDID = k::idid::kToutReached;
            return 0;
        case detail::Entry::Refused: return fatal();
        case detail::Entry::Go: break;
    }

    auto yh1 = [&] { return RWORK + (s.LYH - 1); };
    auto ewt = [&] { return RWORK + (s.LEWT - 1); };
    auto g0 = [&] { return RWORK + (s.LG0 - 1); };
    auto g1 = [&] { return RWORK + (s.LG1 - 1); };
    auto gx = [&] { return RWORK + (s.LGX - 1); };
    auto copyYh1ToY = [&] { std::copy(yh1(), yh1() + s.N, Y); };
    auto interpolate = [&](double tout) {
        const int kk = 0;
        return RPDOZ3(&tout, &kk, yh1(), &s.NYH, Y) == 0;
    };
    auto nearTcrit = [&] { return detail::nearTcrit(tcrit); };
    auto rootCheck = [&](int job, int& irt) {
        return RPDOC4(&job, ctx, G, NEQ, Y, yh1(), &s.NYH, g0(), g1(), gx(), JCROSS, JROOT, &irt,
                      RPAR, IPAR) == 0;
    };
    // The model's answer whether it has an event pending at the accepted
    // step: -1 fatal, 1 pending, 0 none.
    auto eventQuery = [&]() -> int {
        ctx[k::request::kAccepted] = 1;
        if (k::dsblockStopRequest(ctx) == 1) return -1;
        return ctx[k::request::kAccepted] == 1 ? 1 : 0;
    };
    auto statistics = [&] {
        detail::recordStatistics(*LRW, rwork, iwork, stats, options);
        if (*LRW >= kLsRwFixed) rwork(kLsRwTsw) = s.TSW;
        iwork(kLsIwNge) = s.NGE;
        iwork(kLsIwMused) = s.MUSED;
        iwork(kLsIwMeth) = s.METH;
        stats(k::stats::kIndicatorEvaluations) = s.NGE;
        stats(lsodar::stats::kMethodUsed) = s.MUSED;
        stats(lsodar::stats::kMethod) = s.METH;
        options(lsodar::options::kSwitchTime) = s.TSW;
    };
    auto finish = [&] {
        s.ILLIN = 0;
        s.TLAST = *T;
        statistics();
        return 0;
    };
    auto errorReturn = [&](int idid) {
        copyYh1ToY();
        *T = s.TN;
        *IDID = idid;
        info(k::info::kStart) = -1;
        return finish();
    };
    // A positive IDID; a due event query turns a step end into 5 (a root
    // return is an event of its own and stays). Result 1 fatal.
    auto regularReturn = [&](int idid) {
        *IDID = idid;
        bool pending = false;
        if (idid != k::idid::kRoot && idid != k::idid::kRootRestart &&
            iwork(kLsIwQuery) == 1 && info(k::info::kStopAtEvents) == 1) {
            iwork(kLsIwQuery) = 0;
            const int q = eventQuery();
            if (q < 0) return fatal();
            pending = q == 1;
            if (!pending) ctx[k::request::kFlag] = ctx[k::request::kAccepted] = 0;
        }
        if (pending)
            *IDID = k::idid::kEventStop;
        else
            info(k::info::kStart) = 1;
        return finish();
    };
    auto returnAtTout = [&]() {
        if (!interpolate(*TOUT)) return fatal();
        *T = *TOUT;
        const bool beyond = s.TN != *TOUT;
        iwork(kLsIwQuery) = beyond ? 0 : 1;
        const int rc = regularReturn(k::idid::kToutReached);
        if (beyond) iwork(kLsIwQuery) = 1;
        return rc;
    };
    auto returnAtRoot = [&](int irt) {
        s.IRFND = 1;
        *T = s.T0;
        return regularReturn(irt == kRootIrtFound ? k::idid::kRoot : k::idid::kRootRestart);
    };
    auto adjustTowardsTcrit = [&] { detail::adjustTowardsTcrit(tcrit, yh1() + s.NYH); };
    // The event query at the start of a pass; true when the call ends with 5.
    auto queryEnds = [&](int& rc) {
        if (iwork(kLsIwQuery) != 1) return false;
        iwork(kLsIwQuery) = 0;
        if (info(k::info::kStopAtEvents) == 1) {
            const int q = eventQuery();
            if (q < 0) {
                rc = fatal();
                return true;
            }
            if (q == 1) {
                *T = s.TN;
                *IDID = k::idid::kEventStop;
                info(k::info::kStart) = 1;
                rc = finish();
                return true;
            }
        }
        ctx[k::request::kFlag] = ctx[k::request::kAccepted] = 0;
        return false;
    };

    bool skipToTolerance = false;
    if (first) {
        if (neq <= 0) return illegal(kMsgNeq, {}, {neq});
        s.N = neq;
        s.JTYP = jt;
        if ((jt == 4 || jt == 5) && !detail::acceptBandwidths(neq, ml, mu)) return fatal();
        // Missing root vectors mean no indicator functions.
        const int ng = (NG == nullptr || G == nullptr) ? 0 : *NG;
        if (ng < 0) return illegal(kMsgNg, {}, {ng});
        if (ng > 0 && (JCROSS == nullptr || JROOT == nullptr)) return fatal();
        for (int j = 1; j <= ng; ++j) {
            const int c = JCROSS[j - 1];
            if (c < -1 || c > 1) return illegal(kMsgJcross, {static_cast<double>(c)}, {j});
        }
        s.NGC = ng;
        s.MXSTEP = kStepsPerCall;
        s.MXHNIL = kHnilWarnings;
        if (!detail::acceptOrder(mxordnIn, 12, s.MXORDN)) return fatal();
        if (!detail::acceptOrder(mxordsIn, 5, s.MXORDS)) return fatal();
        if (!detail::acceptStepBounds(*T, *TOUT, o.h0, o.hmax, o.hmin)) return fatal();
        s.NYH = neq;
        s.METH = 1;
        const LsodarLayout lay = lsodarLayout(neq, s.MXORDN, s.MXORDS, jt, ml, mu, ng,
                                              solvers::sparseSolverGroup(st).solver != nullptr);
        if (!detail::acceptLengths(lay.needs, *LRW, *LIW)) return fatal();
        s.INSUFR = s.INSUFI = 0;
        s.LG0 = kLsRwFixed + 1;
        s.LG1 = s.LG0 + ng;
        s.LGX = s.LG1 + ng;
        s.LYH = static_cast<int>(lay.lyh);
        s.LWM = static_cast<int>(lay.lwm);
        s.LEWT = static_cast<int>(lay.lewt);
        s.LSAVF = static_cast<int>(lay.lsavf);
        s.LACOR = static_cast<int>(lay.lacor);
        s.LIWM = 1;
        s.LF0 = s.LYH + neq;
        iwork(kLsIwLenrw) = clampToInt(lay.needs.lrw);
        iwork(kLsIwLeniw) = clampToInt(lay.needs.liw);
        if (!detail::acceptTolerances(itol, neq, RTOL, ATOL)) return fatal();

        s.UROUND = detail::kUround;
        iwork(kLsIwQuery) = 0;
        iwork(kLsIwImxer) = 0;
        s.TN = *T;
        s.TSW = *T;
        s.MAXORD = s.MXORDN;
        double h0 = o.h0;
        if (!detail::acceptTcrit(itask, *T, *TOUT, tcrit, h0)) return fatal();
        s.JSTART = 0;
        s.NHNIL = s.NST = s.NJE = s.NSLAST = 0;
        s.HU = 0.0;
        s.NQU = 0;
        s.MUSED = 0;
        s.MITER = 0;
        s.CCMAX = 0.3;
        s.MAXCOR = 3;
        s.MSBP = 20;
        s.MXNCF = 10;
        s.NGE = 0;
        if (!detail::firstStep(F, ctx, T, Y, *TOUT, RPAR, IPAR, RWORK + (s.LF0 - 1), yh1(), ewt(),
                               itol, RTOL, ATOL, true, h0))
            return fatal();
        s.IRFND = 0;
        s.TOUTC = *TOUT;
        if (s.NGC > 0) {
            int irt = 0;
            if (!rootCheck(kRootJobStart, irt)) return fatal();
            if (irt != kRootIrtNone) return illegal(kMsgRootAtStart, {}, {});
        }
        skipToTolerance = true;
    } else {
        s.NSLAST = s.NST;
        const int irfp = s.IRFND;
        if (s.NGC > 0) {
            if (itask == 1 || itask == 4) s.TOUTC = *TOUT;
            int irt = 0;
            if (!rootCheck(kRootJobContinue, irt)) return fatal();
            if (irt == kRootIrtFound || irt == kRootIrtFailedEvaluations) return returnAtRoot(irt);
        }
        s.IRFND = 0;
        const bool steppedPastRoot = irfp == 1 && s.TLAST != s.TN;
        if (steppedPastRoot && itask == 2) {
            copyYh1ToY();
            *T = s.TN;
            return regularReturn(k::idid::kStep);
        }
        switch (itask) {
            case 1:
                if ((s.TN - *TOUT) * s.H >= 0.0) return returnAtTout();
                iwork(kLsIwQuery) = 0;
                break;
            case 4:
            case 5:
                if (!detail::acceptTcritAhead(itask, *TOUT, tcrit)) return fatal();
                if (itask == 4 && (s.TN - *TOUT) * s.H >= 0.0) return returnAtTout();
                if (nearTcrit()) {
                    copyYh1ToY();
                    *T = tcrit;
                    return regularReturn(k::idid::kTstopReached);
                }
                if (steppedPastRoot && itask == 5) {
                    copyYh1ToY();
                    *T = s.TN;
                    return regularReturn(k::idid::kStep);
                }
                adjustTowardsTcrit();
                iwork(kLsIwQuery) = 0;
                break;
            default: break;
        }
    }

    for (;;) {
        if (!skipToTolerance) {
            int rc = 0;
            if (queryEnds(rc)) return rc;
            k::savePreviousOutputs(s.TN);
            if (s.NST - s.NSLAST >= s.MXSTEP) return errorReturn(k::idid::kManySteps);
            if (!detail::stepWeights(itol, RTOL, ATOL, yh1(), ewt())) return fatal();
        }
        skipToTolerance = false;
        const double tolsf = s.UROUND * VMNORM(&s.N, yh1(), ewt());
        if (tolsf > 0.01) {
            rwork(kLsRwTolsf) = 200.0 * tolsf;
            detail::raiseTolerances(s.N, itol == 4, RTOL, ATOL, 200.0 * tolsf);
            // Set up before its first step, the problem goes on from its start
            // with the raised tolerances.
            s.INIT = 1;
            return errorReturn(k::idid::kToleranceRaised);
        }
        if (s.TN + s.H == s.TN) detail::warnTooSmallStep();
        if (STODA(NEQ, Y, yh1(), &s.NYH, yh1(), ewt(), RWORK + (s.LSAVF - 1),
                  RWORK + (s.LACOR - 1), RWORK + (s.LWM - 1), IWORK, RPAR, IPAR, ctx, F, JAC,
                  &PRJA, &SOLSY) == 1)
            return fatal();
        iwork(kLsIwQuery) = 1;
        if (s.KFLAG < 0) return errorReturn(detail::failedStep(iwork, RWORK + (s.LACOR - 1), ewt()));
        s.INIT = 1;
        noteAcceptedStep(OPTIONS, s.HU);
        if (s.METH != s.MUSED) {
            s.TSW = s.TN;
            s.MAXORD = s.METH == 2 ? s.MXORDS : s.MXORDN;
            if (s.METH == 2) rwork(s.LWM) = std::sqrt(s.UROUND);
            s.JSTART = -1;
        }
        if (s.NGC > 0) {
            int irt = 0;
            if (!rootCheck(kRootJobStep, irt)) return fatal();
            if (irt == kRootIrtFound || irt == kRootIrtFailedEvaluations) return returnAtRoot(irt);
        }
        switch (itask) {
            case 1:
                if ((s.TN - *TOUT) * s.H < 0.0) continue;
                return returnAtTout();
            case 2:
                copyYh1ToY();
                *T = s.TN;
                return regularReturn(k::idid::kStep);
            case 4: {
                if ((s.TN - *TOUT) * s.H >= 0.0) return returnAtTout();
                if (nearTcrit()) {
                    copyYh1ToY();
                    *T = tcrit;
                    return regularReturn(k::idid::kTstopReached);
                }
                int rc = 0;
                if (queryEnds(rc)) return rc;
                ctx[k::request::kFlag] = ctx[k::request::kAccepted] = 0;
                adjustTowardsTcrit();
                continue;
            }
            default:
                copyYh1ToY();
                if (nearTcrit()) {
                    *T = tcrit;
                    return regularReturn(k::idid::kTstopReached);
                }
                *T = s.TN;
                return regularReturn(k::idid::kStep);
        }
    }
}

namespace {
int lsodarCall(kernel::IntegratorCall& a) {
    return RPDOC1(a.rightHandSide, a.NEQ, a.T, a.Y, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.OPTIONS, a.STATS, a.IDID, a.RWORK, a.LRW, a.IWORK, a.LIW, a.RPAR, a.IPAR, a.odeJacobian, a.indicators, a.NG,
                  a.JCROSS, a.JROOT);
}
}  // namespace

kernel::IntegrationMethod lsodarMethod() {
    return {kernel::kMethodLsodar, kernel::kMethodLsodar, "LSODAR", &lsodarWorkLengths,
            &lsodarCall};
}

}  // namespace integrators
