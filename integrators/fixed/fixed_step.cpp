// RPDOF1: Euler, midpoint, the third-order and the classical Runge-Kutta
// step on a fixed grid, with the event query, the time-event stop and the
// indicator check after every step.

#include "integrators/fixed/fixed_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/one_based.h"
#include "kernel/dsblock_layout.h"
#include "kernel/integrator_interface.h"
#include "kernel/kernel_state.h"
#include "kernel/numbered_messages.h"
#include "kernel/typed_storage.h"

namespace integrators {

namespace {

constexpr char kTag[] = "RPDOF1";
constexpr int kInfoSize = 25;
constexpr int kOptionsSize = 15;
constexpr int kStatsSize = 16;
constexpr int kMaxOrder = 4;

// INFO, OPTIONS and STATS positions read or written here.
constexpr int kInfoStart = 1;
constexpr int kInfoFixedStep = 7;
constexpr int kInfoMaxOrder = 9;
constexpr int kInfoEventQuery = 18;
constexpr int kInfoGridCounter = 21;
constexpr int kOptionsStep = 2;
constexpr int kOptionsLastStep = 4;
constexpr int kStatsMaxOrder = 3;
constexpr int kStatsOrder = 5;
constexpr int kStatsEvaluations = 7;
constexpr int kStatsSteps = 11;

constexpr int kIdidTout = 2;
constexpr int kIdidRoot = 4;
constexpr int kIdidEvent = 5;

constexpr int kMsgInfo = 1;
constexpr int kMsgNeq = 2;
constexpr int kMsgMaxOrd = 3;
constexpr int kMsgLrw = 4;
constexpr int kMsgInfoMinusOne = 21;
constexpr int kMsgNotInitialized = 28;

// A step that differs from the grid's by less than this share keeps the grid.
constexpr double kGridSlack = 1e-6;

using Rhs = int (*)(int*, double*, double*, double*, double*, int*);

void report(int number, std::initializer_list<int> ints = {}) {
    const int nd = 0;
    const int ni = static_cast<int>(ints.size());
    kernel::rpderr_(&number, nullptr, &nd, std::data(ints), &ni);
}

int refuse(int* INFO) {
    kernel::traceRoutine(kTag);
    if (INFO != nullptr) INFO[kInfoStart - 1] = -1;
    return 1;
}

// The outputs of the latest model evaluation with their time, for the output
// derivatives of the co-simulation unit.
void savePreviousOutputs(kernel::KernelState& st, double t) {
    const int ny = st.sizes.ny;
    if (ny <= 0) return;
    const std::span<double> rw = kernel::storageDoubles(st.storage.realWork);
    const std::span<int> iw = kernel::storageInts(st.storage.integerWork);
    if (rw.empty() || iw.size() < kernel::part::kCount) return;
    const std::size_t first = static_cast<std::size_t>(std::max(0, iw[kernel::part::kDerivatives]));
    const std::size_t count = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(0, iw[kernel::part::kOutputs])),
        static_cast<std::size_t>(ny));
    if (first + count > rw.size()) return;
    st.cosim.previousOutputsTime = t;
    st.cosim.previousOutputs.assign(rw.begin() + static_cast<std::ptrdiff_t>(first),
                                    rw.begin() + static_cast<std::ptrdiff_t>(first + count));
    st.cosim.previousOutputs.resize(static_cast<std::size_t>(ny), 0.0);
}

// y + c k into out.
void axpy(int n, const double* y, double c, const double* k, double* out) {
    for (int i = 0; i < n; ++i) out[i] = y[i] + c * k[i];
}

}  // namespace

int RPDOF1(Rhs F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO, double* OPTIONS,
           int* STATS, int* IDID, double* RWORK, int* LRW, double* RPAR, int* IPAR, double* GNEW,
           double* GOLD, int* NG, int* NHEVAL, double* T0) {
    if (F == nullptr || NEQ == nullptr || T == nullptr || Y == nullptr || TOUT == nullptr ||
        INFO == nullptr || OPTIONS == nullptr || STATS == nullptr || IDID == nullptr ||
        RWORK == nullptr || LRW == nullptr || NG == nullptr || NHEVAL == nullptr ||
        T0 == nullptr || (*NG > 0 && (GNEW == nullptr || GOLD == nullptr)))
        return refuse(INFO);
    kernel::Vec1<int> info{INFO, kInfoSize};
    kernel::Vec1<double> options{OPTIONS, kOptionsSize};
    kernel::Vec1<int> stats{STATS, kStatsSize};
    kernel::KernelState& st = kernel::currentKernelState();
    const int n = *NEQ;

    int order = 0;
    if (info(kInfoStart) == 0) {
        for (int k : {kInfoFixedStep, kInfoMaxOrder, kInfoEventQuery}) {
            if (info(k) != 0 && info(k) != 1) {
                report(kMsgInfo);
                return refuse(INFO);
            }
        }
        if (n < 1) {
            report(kMsgNeq, {n});
            return refuse(INFO);
        }
        order = kMaxOrder;
        if (info(kInfoMaxOrder) == 1) {
            if (stats(kStatsMaxOrder) < 1) {
                report(kMsgMaxOrd, {stats(kStatsMaxOrder)});
                return refuse(INFO);
            }
            order = std::min(stats(kStatsMaxOrder), kMaxOrder);
        }
        const std::int64_t need = (2LL * order - 1) * n;
        if (need > *LRW) {
            report(kMsgLrw, {static_cast<int>(need), *LRW});
            return refuse(INFO);
        }
        options(kOptionsLastStep) = 0;
        stats(kStatsEvaluations) = 0;
        stats(kStatsSteps) = 0;
        stats(kStatsOrder) = order;
        if (*T == *TOUT) {
            // A stale IDID from an earlier call would read as that call's result.
            *IDID = kIdidTout;
            info(kInfoStart) = 1;
            return 0;
        }
    } else if (info(kInfoStart) == 1) {
        order = stats(kStatsOrder);
        // An order outside 1..4 was never set by a start: its stages would
        // run past RWORK.
        if (order < 1 || order > kMaxOrder || n < 1 || (2LL * order - 1) * n > *LRW) {
            report(kMsgNotInitialized);
            return refuse(INFO);
        }
    } else {
        report(info(kInfoStart) == -1 ? kMsgInfoMinusOne : kMsgInfo);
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
    const bool grid = info(kInfoFixedStep) == 1 && options(kOptionsStep) > 0;
    const double step = grid ? options(kOptionsStep) : dt;
    const double eps = 1e-9 * std::max(std::fabs(dt), std::fabs(*TOUT));
    const double* timeEvents = st.views.timeEventBlock;
    const int* runFlags = st.views.runFlagsBlock;
    const bool cosim = st.files.fmuMode != 0 && st.sizes.ny > 0;
    int request[3] = {};

    for (;;) {
        double tnew = 0;
        bool last = false;
        if (grid) {
            tnew = (info(kInfoGridCounter) + 1) * step + *T0;
            // A step changed since the grid was laid puts the next grid
            // point behind T or beyond the next step: lay it again from T.
            if (!(tnew > *T) || tnew - *T > step * (1 + kGridSlack)) {
                *T0 = *T;
                info(kInfoGridCounter) = 0;
                tnew = step + *T0;
            }
            ++info(kInfoGridCounter);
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
            if (st.cosim.outputsCurrent != 1 && *T != 0) {
                if (order == 1) ts = *T - h;
                else if (order == 2) ts = *T - h / 2;
            }
            savePreviousOutputs(st, ts);
        }
        st.cosim.outputsCurrent = 0;
        request[0] = request[1] = request[2] = 0;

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
        stats(kStatsEvaluations) += order;
        ++stats(kStatsSteps);
        *IDID = kIdidTout;

        bool stop = last;
        if (info(kInfoEventQuery) == 1) {
            st.cosim.outputsCurrent = 1;
            request[2] = 1;
            (void)F(request, &tnew, Y, k1, RPAR, IPAR);
            if (request[2] == 1) {
                *IDID = kIdidEvent;
                stop = true;
            }
            request[2] = 0;
        }
        if (!stop && timeEvents != nullptr && tnew >= timeEvents[kernel::timeevent::kNext])
            stop = true;
        if (!stop && (*NG > 0 || (runFlags != nullptr &&
                                  runFlags[kernel::runflag::kIntegrationMode] != 0))) {
            request[0] = 0;
            if (kernel::AADSFH(request, &tnew, Y, GNEW, RPAR, IPAR) != 0) return refuse(INFO);
            ++*NHEVAL;
            for (int i = 0; i < *NG; ++i) {
                if (GNEW[i] * GOLD[i] <= 0) {
                    *IDID = kIdidRoot;
                    stop = true;
                    break;
                }
            }
        }
        *T = tnew;
        if (stop) {
            info(kInfoStart) = 1;
            options(kOptionsLastStep) = h;
            return 0;
        }
    }
}

}  // namespace integrators
