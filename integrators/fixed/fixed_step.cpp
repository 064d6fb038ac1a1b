// RPDOF1: Euler, midpoint, the third-order and the classical Runge-Kutta
// step on a fixed grid, with the event query, the time-event stop and the
// indicator check after every step.

#include "integrators/common/step_size.h"
#include "integrators/fixed/fixed_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/one_based.h"
#include "integrators/common/input_errors.h"
#include "integrators/common/integrator_flags.h"
#include "kernel/dsblock/dsblock_layout.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/run/kernel_state.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/messages/numbered_messages.h"

namespace integrators {

namespace {

constexpr char kTag[] = "RPDOF1";
constexpr int kMaxOrder = 4;

// A step that differs from the grid's by less than this share keeps the grid.
constexpr double kGridSlack = 1e-6;

using Rhs = int (*)(int*, double*, double*, double*, double*, int*);

int refuse(int* INFO) {
    kernel::traceRoutine(kTag);
    if (INFO != nullptr) INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
    return 1;
}

// y + c k into out.
void axpy(int n, const double* y, double c, const double* k, double* out) {
    for (int i = 0; i < n; ++i) out[i] = y[i] + c * k[i];
}

}  // namespace

kernel::WorkLengths fixedStepWorkLengths(const kernel::WorkLengthInputs& in) {
    const int order = std::clamp(in.method - kernel::kMethodEuler + 1, 1, kMaxOrder);
    return {0, (2LL * order - 1) * in.N};
}

int RPDOF1(Rhs F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO, double* OPTIONS,
           int* STATS, int* IDID, double* RWORK, int* LRW, double* RPAR, int* IPAR, double* GNEW,
           double* GOLD, int* NG, int* NHEVAL, double* T0) {
    if (F == nullptr || NEQ == nullptr || T == nullptr || Y == nullptr || TOUT == nullptr ||
        INFO == nullptr || OPTIONS == nullptr || STATS == nullptr || IDID == nullptr ||
        RWORK == nullptr || LRW == nullptr || NG == nullptr || NHEVAL == nullptr ||
        T0 == nullptr || (*NG > 0 && (GNEW == nullptr || GOLD == nullptr)))
        return refuse(INFO);
    base::Vec1<int> info{INFO, kernel::info::kLength};
    base::Vec1<double> options{OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{STATS, kernel::stats::kLength};
    kernel::KernelState& st = kernel::currentKernelState();
    const int n = *NEQ;

    int order = 0;
    if (info(kernel::info::kStart) == kernel::start::kNewProblem) {
        for (int k : {kernel::info::kHmax, kernel::info::kMaxOrder, kernel::info::kStopAtEvents}) {
            if (info(k) != 0 && info(k) != 1) {
                reportIllegalInput(kernel::rpderr::kInfoNotZeroOne, {}, {});
                return refuse(INFO);
            }
        }
        if (n < 1) {
            reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
            return refuse(INFO);
        }
        order = kMaxOrder;
        if (info(kernel::info::kMaxOrder) == 1) {
            if (stats(kernel::stats::kMaxOrder) < 1) {
                reportIllegalInput(kernel::rpderr::kMaxOrderRange, {}, {stats(kernel::stats::kMaxOrder)});
                return refuse(INFO);
            }
            order = std::min(stats(kernel::stats::kMaxOrder), kMaxOrder);
        }
        const std::int64_t need = (2LL * order - 1) * n;
        if (need > *LRW) {
            reportIllegalInput(kernel::rpderr::kRealWorkShort, {}, {static_cast<int>(need), *LRW});
            return refuse(INFO);
        }
        options(kernel::options::kLastStep) = 0;
        stats(kernel::stats::kEvaluations) = 0;
        stats(kernel::stats::kSteps) = 0;
        stats(kernel::stats::kLastOrder) = order;
        if (*T == *TOUT) {
            // A stale IDID from an earlier call would read as that call's result.
            *IDID = kernel::idid::kTstopReached;
            info(kernel::info::kStart) = kernel::start::kContinue;
            return 0;
        }
    } else if (info(kernel::info::kStart) == kernel::start::kContinue) {
        order = stats(kernel::stats::kLastOrder);
        // An order outside 1..4 was never set by a start: its stages would
        // run past RWORK.
        if (order < 1 || order > kMaxOrder || n < 1 || (2LL * order - 1) * n > *LRW) {
            reportIllegalInput(kernel::rpderr::kNotInitialized, {}, {});
            return refuse(INFO);
        }
    } else {
        reportIllegalInput(info(kernel::info::kStart) == kernel::start::kFailed
                               ? kernel::rpderr::kInfoMinusOne
                               : kernel::rpderr::kInfoNotZeroOne,
                           {}, {});
        return refuse(INFO);
    }

    const std::size_t N = static_cast<std::size_t>(n);
    double* k1 = RWORK;
    double* a2 = RWORK + N;
    double* k2 = RWORK + 2 * N;
    double* a3 = RWORK + 3 * N;
    double* k3 = RWORK + 4 * N;
    double* a4 = RWORK + 5 * N;
    double* k4 = RWORK + 6 * N;

    const double dt = *TOUT - *T;
    const bool grid = info(kernel::info::kHmax) == 1 && options(kernel::options::kHmax) > 0;
    const double step = grid ? options(kernel::options::kHmax) : dt;
    const double eps = 1e-9 * std::max(std::fabs(dt), std::fabs(*TOUT));
    const double* timeEvents = st.views.timeEventBlock;
    const int* runFlags = st.views.runFlagsBlock;
    const bool cosim = st.files.fmuMode != 0 && st.sizes.ny > 0;
    int request[kernel::request::kLength] = {};

    clearStepRange(OPTIONS);
    for (;;) {
        double tnew = 0;
        bool last = false;
        if (grid) {
            tnew = (info(fixedstep::info::kGridCounter) + 1) * step + *T0;
            // A step changed since the grid was laid puts the next grid
            // point behind T or beyond the next step: lay it again from T.
            if (!(tnew > *T) || tnew - *T > step * (1 + kGridSlack)) {
                *T0 = *T;
                info(fixedstep::info::kGridCounter) = 0;
                tnew = step + *T0;
            }
            ++info(fixedstep::info::kGridCounter);
            if (tnew >= *TOUT) {
                last = true;
            } else if (tnew + eps >= *TOUT) {
                tnew = *TOUT;
                last = true;
            }
        } else {
            tnew = *T + step;
            if (tnew + eps >= *TOUT) {
                tnew = *TOUT;
                last = true;
            }
        }
        double h = tnew - *T;

        if (last && cosim) {
            double ts = *T;
            if (integratorFlags(st).outputsCurrent != 1 && *T != 0) {
                if (order == 1) ts = *T - h;
                else if (order == 2) ts = *T - h / 2;
            }
            kernel::savePreviousOutputs(ts);
        }
        integratorFlags(st).outputsCurrent = 0;
        std::fill(std::begin(request), std::end(request), 0);

        bool failed = F(request, T, Y, k1, RPAR, IPAR) != 0;
        double tmid = *T + h / 2;
        double tend = *T + h;
        switch (order) {
            case 1: {
                double he = h;
                if (runFlags != nullptr && timeEvents != nullptr &&
                    runFlags[kernel::runflag::kFixedStepMethod] == 2 &&
                    timeEvents[kernel::timeevent::kStepFactor] != 0)
                    he = timeEvents[kernel::timeevent::kStepFactor] * h;
                if (!failed) axpy(n, Y, he, k1, Y);
                break;
            }
            case 2:
                if (!failed) {
                    axpy(n, Y, h / 2, k1, a2);
                    failed = F(request, &tmid, a2, k2, RPAR, IPAR) != 0;
                }
                if (!failed) axpy(n, Y, h, k2, Y);
                break;
            case 3:
                if (!failed) {
                    axpy(n, Y, h / 2, k1, a2);
                    failed = F(request, &tmid, a2, k2, RPAR, IPAR) != 0;
                }
                if (!failed) {
                    for (std::size_t i = 0; i < N; ++i) a3[i] = Y[i] + h * (2 * k2[i] - k1[i]);
                    failed = F(request, &tend, a3, k3, RPAR, IPAR) != 0;
                }
                if (!failed)
                    for (std::size_t i = 0; i < N; ++i)
                        Y[i] += h / 6 * (k1[i] + 4 * k2[i] + k3[i]);
                break;
            default:
                if (!failed) {
                    axpy(n, Y, h / 2, k1, a2);
                    failed = F(request, &tmid, a2, k2, RPAR, IPAR) != 0;
                }
                if (!failed) {
                    axpy(n, Y, h / 2, k2, a3);
                    failed = F(request, &tmid, a3, k3, RPAR, IPAR) != 0;
                }
                if (!failed) {
                    axpy(n, Y, h, k3, a4);
                    failed = F(request, &tend, a4, k4, RPAR, IPAR) != 0;
                }
                if (!failed)
                    for (std::size_t i = 0; i < N; ++i)
                        Y[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
                break;
        }
        // A failed evaluation leaves T at the start of the step, where Y
        // still belongs: the kernel writes the pair as the final state.
        if (failed) return refuse(INFO);
        stats(kernel::stats::kEvaluations) += order;
        ++stats(kernel::stats::kSteps);
        noteAcceptedStep(OPTIONS, h);
        *IDID = kernel::idid::kTstopReached;

        bool stop = last;
        if (info(kernel::info::kStopAtEvents) == 1) {
            integratorFlags(st).outputsCurrent = 1;
            request[kernel::request::kAccepted] = 1;
            (void)F(request, &tnew, Y, k1, RPAR, IPAR);
            if (request[kernel::request::kAccepted] == 1) {
                *IDID = kernel::idid::kEventStop;
                stop = true;
            }
            request[kernel::request::kAccepted] = 0;
        }
        if (!stop && timeEvents != nullptr && tnew >= timeEvents[kernel::timeevent::kNext])
            stop = true;
        if (!stop && (*NG > 0 || (runFlags != nullptr &&
                                  runFlags[kernel::runflag::kIntegrationMode] != 0))) {
            request[kernel::request::kLevel] = 0;
            if (kernel::AADSFH(request, &tnew, Y, GNEW, RPAR, IPAR) != 0) return refuse(INFO);
            ++*NHEVAL;
            for (int i = 0; i < *NG; ++i) {
                if (GNEW[i] * GOLD[i] <= 0) {
                    *IDID = kernel::idid::kRoot;
                    stop = true;
                    break;
                }
            }
        }
        *T = tnew;
        if (stop) {
            info(kernel::info::kStart) = kernel::start::kContinue;
            options(kernel::options::kLastStep) = h;
            return 0;
        }
    }
}

namespace {
int fixedStepCall(kernel::IntegratorCall& a) {
    return RPDOF1(a.rightHandSide, a.NEQ, a.T, a.Y, a.TOUT, a.INFO, a.OPTIONS, a.STATS, a.IDID,
                  a.RWORK, a.LRW, a.RPAR, a.IPAR, a.Z, a.ZPREVIOUS, a.NG, a.HEVALUATIONS,
                  a.TGRIDSTART);
}
}  // namespace

kernel::IntegrationMethod fixedStepMethod() {
    return {kernel::kMethodEuler, kernel::kMethodRkfix4, "RKFIX", &fixedStepWorkLengths,
            &fixedStepCall};
}

}  // namespace integrators
