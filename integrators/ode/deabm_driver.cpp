// The DEABM driver RPDOA1 (no-progress guard, work lengths, flags,
// statistics) and its interval routine RPDOA2 (input checks, start, output
// by interpolation, stop conditions, the step loop, event queries).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "integrators/common/step_size.h"
#include "integrators/common/input_errors.h"
#include "integrators/common/integrator_flags.h"
#include "integrators/ode/deabm.h"
#include "integrators/ode/deabm_impl.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/driver/method_catalogue.h"

namespace integrators {

namespace {

using detail::DeabmWork;

constexpr int kStepsPerProblem = 500;
constexpr int kStiffSteps = 50;
constexpr int kLowOrder = 4;
constexpr int kNoProgressCalls = 5;

constexpr int kMsgNoProgress = 24;
constexpr int kMsgTChanged = 26;

double sign(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

int refuse(const char* tag, int* INFO) {
    kernel::traceRoutine(tag);
    INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
    return 1;
}

// The event query after a return point: IDID 5 when the model has an event
// pending.
void eventQuery(int* request, detail::DeabmRhs F, double t, double* y, double* yp, int* IDID,
                double* rpar, int* ipar) {
    request[kernel::request::kAccepted] = 1;
    (void)F(request, &t, y, yp, rpar, ipar);
    if (request[kernel::request::kAccepted] == 1) *IDID = kernel::idid::kEventStop;
    request[kernel::request::kFlag] = request[kernel::request::kAccepted] = 0;
}

// RPDOA2: one call over one output interval.
int interval(detail::DeabmRhs F, DeabmWork& w, double* T, double* Y, double* TOUT, int* INFO,
             double* RTOL, double* ATOL, int* IDID, double* rpar, int* ipar) {
    base::Vec1<int> info{INFO, kernel::info::kLength};
    detail::DeabmFlags& f = w.flags;
    const int n = w.n;
    int request[kernel::request::kLength] = {};
    const char* tag = "RPDOA2";

    if (info(kernel::info::kStart) == kernel::start::kNewProblem) {
        w.twou() = 2e-14;
        w.fouru() = 4e-14;
        w.init() = w.nfe() = w.ksteps() = w.kle4() = w.query() = w.acceptedSteps() = 0;
        f.intout = f.stiff = false;
        f.start = f.phase1 = f.nornd = true;
        info(kernel::info::kStart) = kernel::start::kContinue;
    }
    if (info(kernel::info::kStart) == kernel::start::kFailed) {
        reportIllegalInput(kernel::rpderr::kInfoMinusOne, {*T}, {});
        return refuse(tag, INFO);
    }
    for (int k : {kernel::info::kStart, kernel::info::kVectorTolerances,
                  kernel::info::kIntermediateOutput, kernel::info::kTstop,
                  kernel::info::kStopAtEvents}) {
        if (info(k) != 0 && info(k) != 1) {
            reportIllegalInput(kernel::rpderr::kInfoNotZeroOne, {}, {});
            return refuse(tag, INFO);
        }
    }
    if (n < 1) {
        reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
        return refuse(tag, INFO);
    }
    const bool vector = info(kernel::info::kVectorTolerances) == 1;
    const int ntol = vector ? n : 1;
    bool rtolNegative = false, atolNegative = false;
    for (int k = 0; k < ntol && !(rtolNegative && atolNegative); ++k) {
        rtolNegative = rtolNegative || RTOL[k] < 0;
        atolNegative = atolNegative || ATOL[k] < 0;
    }
    if (rtolNegative || atolNegative) {
        reportIllegalInput(rtolNegative ? kernel::rpderr::kRtolNegative
                                        : kernel::rpderr::kAtolNegative,
                           {}, {});
        return refuse(tag, INFO);
    }
    const bool tstopSet = info(kernel::info::kTstop) == 1;
    const double tstop = w.tstop();
    if (tstopSet && (sign(1, *TOUT - *T) != sign(1, tstop - *T) ||
                     std::fabs(tstop - *T) < std::fabs(*TOUT - *T))) {
        reportIllegalInput(kernel::rpderr::kTstopBehindT, {tstop, *T}, {});
        return refuse(tag, INFO);
    }
    if (w.init() != 0) {
        if (*T == *TOUT) {
            reportIllegalInput(kernel::rpderr::kContinuationToutEqualsT, {*T}, {});
            return refuse(tag, INFO);
        }
        if (*T != w.told()) {
            reportIllegalInput(kMsgTChanged, {w.told(), *T}, {});
            return refuse(tag, INFO);
        }
        if (w.init() != 1 && (*TOUT - *T) * w.delsgn() < 0) {
            reportIllegalInput(kernel::rpderr::kDirectionChanged, {*TOUT}, {});
            return refuse(tag, INFO);
        }
    }

    // Zero tolerances are replaced by the smallest relative one.
    bool zero = false;
    for (int l = 0; l < ntol; ++l) {
        if (RTOL[l] + ATOL[l] <= 0) {
            RTOL[l] = w.fouru();
            *IDID = kernel::idid::kToleranceRaised;
            zero = true;
        }
    }
    if (zero) {
        info(kernel::info::kStart) = kernel::start::kFailed;
        return 0;
    }

    const base::Vec1<double> yy = w.yy(), yp = w.yp(), ypout = w.ypout(), wt = w.wt();
    if (w.init() == 0) {
        w.init() = 1;
        if (F(request, T, Y, yp.data(), rpar, ipar) != 0) return refuse(tag, INFO);
        ++w.nfe();
        if (*T == *TOUT) {
            *IDID = kernel::idid::kTstopReached;
            std::copy(yp.data(), yp.data() + n, ypout.data());
            w.told() = *T;
            return 0;
        }
    }
    if (w.init() == 1) {
        w.init() = 2;
        w.x() = *T;
        std::copy(Y, Y + n, yy.data());
        w.delsgn() = sign(1, *TOUT - *T);
        w.h() = sign(std::max(w.fouru() * std::fabs(w.x()), std::fabs(*TOUT - w.x())),
                     *TOUT - w.x());
    }

    const bool events = info(kernel::info::kStopAtEvents) == 1;
    // The step point as the result of the call.
    auto atStepPoint = [&]() {
        std::copy(yy.data(), yy.data() + n, Y);
        std::copy(yp.data(), yp.data() + n, ypout.data());
        *T = w.told() = w.x();
        f.intout = false;
    };
    const double absdel = std::fabs(*TOUT - *T);
    for (;;) {
        const double x = w.x();
        if (std::fabs(x - *T) >= absdel) {
            detail::deabmInterpolate(w, *TOUT, Y, ypout.data());
            *IDID = kernel::idid::kToutReached;
            *T = w.told() = *TOUT;
            w.query() = 1;
            if (x == *TOUT) {
                *IDID = kernel::idid::kTstopReached;
                f.intout = false;
                if (events) {
                    eventQuery(request, F, *TOUT, Y, ypout.data(), IDID, rpar, ipar);
                    w.query() = 0;
                }
            }
            return 0;
        }
        if (tstopSet && std::fabs(tstop - x) < w.fouru() * std::fabs(x)) {
            const double dt = *TOUT - x;
            for (int l = 1; l <= n; ++l) Y[l - 1] = yy(l) + dt * yp(l);
            if (F(request, TOUT, Y, ypout.data(), rpar, ipar) != 0) return refuse(tag, INFO);
            ++w.nfe();
            *IDID = kernel::idid::kToutReached;
            *T = w.told() = *TOUT;
            if (events) {
                eventQuery(request, F, *TOUT, Y, ypout.data(), IDID, rpar, ipar);
                w.query() = 0;
            }
            return 0;
        }
        if (info(kernel::info::kIntermediateOutput) == 1 && f.intout) {
            *IDID = kernel::idid::kStep;
            atStepPoint();
            if (events) {
                eventQuery(request, F, x, Y, ypout.data(), IDID, rpar, ipar);
                w.query() = 0;
            }
            return 0;
        }
        if (w.ksteps() > kStepsPerProblem) {
            *IDID = kernel::idid::kManySteps;
            w.ksteps() = 0;
            if (f.stiff) {
                *IDID = kernel::idid::kStiff;
                f.stiff = false;
                w.kle4() = 0;
            }
            atStepPoint();
            info(kernel::info::kStart) = kernel::start::kFailed;
            return 0;
        }
        if (w.query() == 1 && events) {
            std::copy(yy.data(), yy.data() + n, Y);
            std::copy(yp.data(), yp.data() + n, ypout.data());
            int answer = 0;
            eventQuery(request, F, x, Y, ypout.data(), &answer, rpar, ipar);
            if (answer == kernel::idid::kEventStop) {
                *IDID = kernel::idid::kEventStop;
                atStepPoint();
                w.query() = 0;
                return 0;
            }
        }

        if (tstopSet) w.h() = sign(std::min(std::fabs(w.h()), std::fabs(tstop - x)), w.h());
        w.eps() = 1;
        for (int l = 1; l <= n; ++l) {
            const int ltol = vector ? l : 1;
            wt(l) = RTOL[ltol - 1] * std::fabs(yy(l)) + ATOL[ltol - 1];
            if (!(wt(l) > 0)) {
                *IDID = kernel::idid::kWeightNotPositive;
                atStepPoint();
                info(kernel::info::kStart) = kernel::start::kFailed;
                return 0;
            }
        }
        bool crash = false, nanEstimate = false;
        if (detail::deabmStep(request, F, w, crash, nanEstimate, rpar, ipar) != 0)
            return refuse(tag, INFO);
        if (crash) {
            if (nanEstimate) {
                // Raising the tolerances cannot help a solution that is not
                // finite: the call would answer -2 forever.
                *IDID = kernel::idid::kWeightNotPositive;
            } else {
                *IDID = kernel::idid::kToleranceRaised;
                for (int l = 0; l < ntol; ++l) {
                    RTOL[l] *= w.eps();
                    ATOL[l] *= w.eps();
                }
            }
            atStepPoint();
            info(kernel::info::kStart) = kernel::start::kFailed;
            return 0;
        }
        ++w.acceptedSteps();
        noteAcceptedStep(w.options, w.hold());
        ++w.kle4();
        if (w.kold() > kLowOrder) w.kle4() = 0;
        if (w.kle4() >= kStiffSteps) f.stiff = true;
        f.intout = true;
        w.query() = 1;
    }
}

}  // namespace

kernel::WorkLengths deabmWorkLengths(const kernel::WorkLengthInputs& in) {
    return {detail::kDeabmIntegerLength, detail::deabmRealLength(in.N)};
}

int RPDOA1(detail::DeabmRhs F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO,
           double* RTOL, double* ATOL, double* OPTIONS, int* STATS, int* IDID, double* RWORK,
           int* LRW, int* IWORK, int* LIW, double* RPAR, int* IPAR) {
    const char* tag = "RPDOA1";
    if (F == nullptr || NEQ == nullptr || T == nullptr || Y == nullptr || TOUT == nullptr ||
        INFO == nullptr || RTOL == nullptr || ATOL == nullptr || OPTIONS == nullptr ||
        STATS == nullptr || IDID == nullptr || RWORK == nullptr || LRW == nullptr ||
        IWORK == nullptr || LIW == nullptr) {
        kernel::traceRoutine(tag);
        if (INFO != nullptr) INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
        return 1;
    }
    base::Vec1<double> options{OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{STATS, kernel::stats::kLength};
    int& noProgress = integratorFlags().deabmNoProgress;
    const int n = std::max(*NEQ, 0);
    const std::int64_t need = detail::deabmRealLength(n);

    // The positions read before the length checks must exist.
    if (*LRW >= need) {
        RWORK[0] = options(kernel::options::kTstop);
        if (noProgress >= kNoProgressCalls && *T == RWORK[20 + n]) {
            reportIllegalInput(kMsgNoProgress, {*T}, {});
            return refuse(tag, INFO);
        }
    }
    *IDID = kernel::idid::kRefused;
    if (*LRW < need) {
        reportIllegalInput(kernel::rpderr::kRealWorkShort, {},
                           {static_cast<int>(std::min<std::int64_t>(need, INT32_MAX)), *LRW});
        return refuse(tag, INFO);
    }
    if (*LIW < detail::kDeabmIntegerLength) {
        reportIllegalInput(kernel::rpderr::kIntegerWorkShort, {},
                           {detail::kDeabmIntegerLength, *LIW});
        return refuse(tag, INFO);
    }
    DeabmWork w;
    w.n = *NEQ;
    w.rwork = RWORK;
    w.iwork = IWORK;
    w.options = OPTIONS;
    clearStepRange(OPTIONS);
    w.tstar() = *T;
    if (INFO[kernel::info::kStart - 1] != kernel::start::kNewProblem) {
        const int* flags = IWORK + DeabmWork::kFlagsFirst - 1;
        w.flags = {flags[0] != -1, flags[1] != -1, flags[2] != -1, flags[3] != -1,
                   flags[4] != -1};
    }
    if (interval(F, w, T, Y, TOUT, INFO, RTOL, ATOL, IDID, RPAR, IPAR) != 0)
        return refuse(tag, INFO);
    int* flags = IWORK + DeabmWork::kFlagsFirst - 1;
    const bool values[] = {w.flags.start, w.flags.phase1, w.flags.nornd, w.flags.stiff,
                           w.flags.intout};
    for (int k = 0; k < 5; ++k) flags[k] = values[k] ? 1 : -1;
    if (*IDID != kernel::idid::kToleranceRaised) ++noProgress;
    if (*T != w.tstar()) noProgress = 0;
    stats(kernel::stats::kLastOrder) = w.kold();
    stats(kernel::stats::kNextOrder) = w.kord();
    stats(kernel::stats::kEvaluations) = w.nfe();
    stats(kernel::stats::kSteps) = w.acceptedSteps();
    options(kernel::options::kLastStep) = w.hold();
    options(kernel::options::kNextStep) = w.h();
    options(kernel::options::kToleranceFactor) = w.eps();
    options(kernel::options::kTime) = w.x();
    return 0;
}

namespace {
int deabmCall(kernel::IntegratorCall& a) {
    return RPDOA1(a.rightHandSide, a.NEQ, a.T, a.Y, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.OPTIONS, a.STATS, a.IDID, a.RWORK, a.LRW, a.IWORK, a.LIW, a.RPAR, a.IPAR);
}
}  // namespace

kernel::IntegrationMethod deabmMethod() {
    return {kernel::kMethodDeabm, kernel::kMethodDeabm, "DEABM", &deabmWorkLengths, &deabmCall};
}

}  // namespace integrators
