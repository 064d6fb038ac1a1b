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
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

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

namespace {

// The result of a step of the call that does not end it.
constexpr int kGoOn = -1;

// One call of RPDOF1: the start checks, then steps on the grid until TOUT,
// an event, a time event or a sign change of an indicator function.
class FixedStepCall {
public:
    explicit FixedStepCall(const kernel::IntegratorCall& a)
        : F_(a.rightHandSide),
          T_(a.T),
          Y_(a.Y),
          TOUT_(a.TOUT),
          INFO_(a.INFO),
          OPTIONS_(a.OPTIONS),
          IDID_(a.IDID),
          RWORK_(a.RWORK),
          LRW_(a.LRW),
          RPAR_(a.RPAR),
          IPAR_(a.IPAR),
          GNEW_(a.Z),
          GOLD_(a.ZPREVIOUS),
          NG_(a.NG),
          NHEVAL_(a.HEVALUATIONS),
          T0_(a.TGRIDSTART),
          info_{a.INFO, kernel::info::kLength},
          options_{a.OPTIONS, kernel::options::kLength},
          stats_{a.STATS, kernel::stats::kLength},
          call_(a),
          state_(fixedStepState(*a.methodStates)),
          n_(*a.NEQ) {}

    int run();

private:
    // INFO(1): a new problem's flags, size, order and length, or a
    // continuation's order; kGoOn, or the call's result.
    int acceptStart();
    // The end tnew of the next step; `last` when it is TOUT's.
    double nextPoint(double step, double eps, bool& last);
    // The stages of one step of size h from T: Y := the step's end; false
    // when an evaluation failed.
    bool stages(double h);
    // After the step to tnew: the model's event query, then, unless the
    // step is the last, time events and the indicator functions; true when
    // the call stops at tnew. 1 in rc fatal.
    bool stopsAt(double tnew, bool last, int& rc);

    Rhs F_;
    double* T_;
    double* Y_;
    double* TOUT_;
    int* INFO_;
    double* OPTIONS_;
    int* IDID_;
    double* RWORK_;
    int* LRW_;
    double* RPAR_;
    int* IPAR_;
    double* GNEW_;
    double* GOLD_;
    int* NG_;
    int* NHEVAL_;
    double* T0_;
    base::Vec1<int> info_;
    base::Vec1<double> options_;
    base::Vec1<int> stats_;
    const kernel::IntegratorCall& call_;
    FixedStepState& state_;
    const int n_;
    int order_ = 0;
    bool grid_ = false;
    const double* timeEvents_ = nullptr;
    const int* runFlags_ = nullptr;
    int request_[kernel::request::kLength] = {};
};

int FixedStepCall::run() {
    if (const int rc = acceptStart(); rc != kGoOn) return rc;
    const double dt = *TOUT_ - *T_;
    grid_ = info_(kernel::info::kHmax) == 1 && options_(kernel::options::kHmax) > 0;
    const double step = grid_ ? options_(kernel::options::kHmax) : dt;
    const double eps = 1e-9 * std::max(std::fabs(dt), std::fabs(*TOUT_));
    timeEvents_ = kernel::timeEventsOf(call_);
    runFlags_ = kernel::runFlagsOf(call_);

    clearStepRange(OPTIONS_);
    for (;;) {
        bool last = false;
        const double tnew = nextPoint(step, eps, last);
        const double h = tnew - *T_;
        // The kernel keeps the outputs where it keeps them at all (the unit
        // with outputs): at the time the latest evaluation belongs to.
        if (last) {
            double ts = *T_;
            if (state_.outputsCurrent != 1 && *T_ != 0) {
                if (order_ == 1) ts = *T_ - h;
                else if (order_ == 2) ts = *T_ - h / 2;
            }
            call_.services.keepOutputs(ts);
        }
        state_.outputsCurrent = 0;
        std::fill(std::begin(request_), std::end(request_), 0);
        // A failed evaluation leaves T at the start of the step, where Y
        // still belongs: the kernel writes the pair as the final state.
        if (!stages(h)) return refuse(INFO_);
        stats_(kernel::stats::kEvaluations) += order_;
        ++stats_(kernel::stats::kSteps);
        noteAcceptedStep(OPTIONS_, h);
        *IDID_ = kernel::idid::kTstopReached;

        int rc = 0;
        const bool stop = stopsAt(tnew, last, rc);
        if (rc != 0) return rc;
        *T_ = tnew;
        if (stop) {
            info_(kernel::info::kStart) = kernel::start::kContinue;
            options_(kernel::options::kLastStep) = h;
            return 0;
        }
    }
}

int FixedStepCall::acceptStart() {
    const int n = n_;
    if (info_(kernel::info::kStart) == kernel::start::kNewProblem) {
        for (int k : {kernel::info::kHmax, kernel::info::kMaxOrder, kernel::info::kStopAtEvents}) {
            if (info_(k) != 0 && info_(k) != 1) {
                reportIllegalInput(kernel::rpderr::kInfoNotZeroOne, {}, {});
                return refuse(INFO_);
            }
        }
        if (n < 1) {
            reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
            return refuse(INFO_);
        }
        order_ = kMaxOrder;
        if (info_(kernel::info::kMaxOrder) == 1) {
            if (stats_(kernel::stats::kMaxOrder) < 1) {
                reportIllegalInput(kernel::rpderr::kMaxOrderRange, {},
                                   {stats_(kernel::stats::kMaxOrder)});
                return refuse(INFO_);
            }
            order_ = std::min(stats_(kernel::stats::kMaxOrder), kMaxOrder);
        }
        const std::int64_t need = (2LL * order_ - 1) * n;
        if (need > *LRW_) {
            reportIllegalInput(kernel::rpderr::kRealWorkShort, {}, {static_cast<int>(need), *LRW_});
            return refuse(INFO_);
        }
        options_(kernel::options::kLastStep) = 0;
        stats_(kernel::stats::kEvaluations) = 0;
        stats_(kernel::stats::kSteps) = 0;
        stats_(kernel::stats::kLastOrder) = order_;
        if (*T_ == *TOUT_) {
            // A stale IDID from an earlier call would read as that call's result.
            *IDID_ = kernel::idid::kTstopReached;
            info_(kernel::info::kStart) = kernel::start::kContinue;
            return 0;
        }
    } else if (info_(kernel::info::kStart) == kernel::start::kContinue) {
        order_ = stats_(kernel::stats::kLastOrder);
        // An order outside 1..4 was never set by a start: its stages would
        // run past RWORK.
        if (order_ < 1 || order_ > kMaxOrder || n < 1 || (2LL * order_ - 1) * n > *LRW_) {
            reportIllegalInput(kernel::rpderr::kNotInitialized, {}, {});
            return refuse(INFO_);
        }
    } else {
        reportIllegalInput(info_(kernel::info::kStart) == kernel::start::kFailed
                               ? kernel::rpderr::kInfoMinusOne
                               : kernel::rpderr::kInfoNotZeroOne,
                           {}, {});
        return refuse(INFO_);
    }
    return kGoOn;
}

double FixedStepCall::nextPoint(double step, double eps, bool& last) {
    double tnew = 0;
    last = false;
    if (grid_) {
        tnew = (info_(fixedstep::info::kGridCounter) + 1) * step + *T0_;
        // A step changed since the grid was laid puts the next grid
        // point behind T or beyond the next step: lay it again from T.
        if (!(tnew > *T_) || tnew - *T_ > step * (1 + kGridSlack)) {
            *T0_ = *T_;
            info_(fixedstep::info::kGridCounter) = 0;
            tnew = step + *T0_;
        }
        ++info_(fixedstep::info::kGridCounter);
        if (tnew >= *TOUT_) {
            last = true;
        } else if (tnew + eps >= *TOUT_) {
            tnew = *TOUT_;
            last = true;
        }
    } else {
        tnew = *T_ + step;
        if (tnew + eps >= *TOUT_) {
            tnew = *TOUT_;
            last = true;
        }
    }
    return tnew;
}

bool FixedStepCall::stages(double h) {
    const int n = n_;
    const std::size_t N = static_cast<std::size_t>(n);
    double* Y = Y_;
    double* k1 = RWORK_;
    double* a2 = RWORK_ + N;
    double* k2 = RWORK_ + 2 * N;
    double* a3 = RWORK_ + 3 * N;
    double* k3 = RWORK_ + 4 * N;
    double* a4 = RWORK_ + 5 * N;
    double* k4 = RWORK_ + 6 * N;
    int* request = request_;
    bool failed = F_(request, T_, Y, k1, RPAR_, IPAR_) != 0;
    double tmid = *T_ + h / 2;
    double tend = *T_ + h;
    switch (order_) {
        case 1: {
            double he = h;
            if (runFlags_ != nullptr && timeEvents_ != nullptr &&
                runFlags_[kernel::runflag::kFixedStepMethod] == 2 &&
                timeEvents_[kernel::timeevent::kStepFactor] != 0)
                he = timeEvents_[kernel::timeevent::kStepFactor] * h;
            if (!failed) axpy(n, Y, he, k1, Y);
            break;
        }
        case 2:
            if (!failed) {
                axpy(n, Y, h / 2, k1, a2);
                failed = F_(request, &tmid, a2, k2, RPAR_, IPAR_) != 0;
            }
            if (!failed) axpy(n, Y, h, k2, Y);
            break;
        case 3:
            if (!failed) {
                axpy(n, Y, h / 2, k1, a2);
                failed = F_(request, &tmid, a2, k2, RPAR_, IPAR_) != 0;
            }
            if (!failed) {
                for (std::size_t i = 0; i < N; ++i) a3[i] = Y[i] + h * (2 * k2[i] - k1[i]);
                failed = F_(request, &tend, a3, k3, RPAR_, IPAR_) != 0;
            }
            if (!failed)
                for (std::size_t i = 0; i < N; ++i) Y[i] += h / 6 * (k1[i] + 4 * k2[i] + k3[i]);
            break;
        default:
            if (!failed) {
                axpy(n, Y, h / 2, k1, a2);
                failed = F_(request, &tmid, a2, k2, RPAR_, IPAR_) != 0;
            }
            if (!failed) {
                axpy(n, Y, h / 2, k2, a3);
                failed = F_(request, &tmid, a3, k3, RPAR_, IPAR_) != 0;
            }
            if (!failed) {
                axpy(n, Y, h, k3, a4);
                failed = F_(request, &tend, a4, k4, RPAR_, IPAR_) != 0;
            }
            if (!failed)
                for (std::size_t i = 0; i < N; ++i)
                    Y[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
            break;
    }
    return !failed;
}

bool FixedStepCall::stopsAt(double tnew, bool last, int& rc) {
    int* request = request_;
    bool stop = last;
    if (info_(kernel::info::kStopAtEvents) == 1) {
        state_.outputsCurrent = 1;
        request[kernel::request::kAccepted] = 1;
        (void)F_(request, &tnew, Y_, RWORK_, RPAR_, IPAR_);
        if (request[kernel::request::kAccepted] == 1) {
            *IDID_ = kernel::idid::kEventStop;
            stop = true;
        }
        request[kernel::request::kAccepted] = 0;
    }
    if (!stop && timeEvents_ != nullptr && tnew >= timeEvents_[kernel::timeevent::kNext])
        stop = true;
    if (!stop && (*NG_ > 0 || (runFlags_ != nullptr &&
                               runFlags_[kernel::runflag::kIntegrationMode] != 0))) {
        request[kernel::request::kLevel] = 0;
        if (call_.indicators == nullptr ||
            call_.indicators(request, &tnew, Y_, GNEW_, RPAR_, IPAR_) != 0) {
            rc = refuse(INFO_);
            return true;
        }
        ++*NHEVAL_;
        for (int i = 0; i < *NG_; ++i) {
            if (GNEW_[i] * GOLD_[i] <= 0) {
                *IDID_ = kernel::idid::kRoot;
                stop = true;
                break;
            }
        }
    }
    return stop;
}

}  // namespace

int RPDOF1(const kernel::IntegratorCall& a) {
    if (a.rightHandSide == nullptr || a.NEQ == nullptr || a.T == nullptr || a.Y == nullptr || a.TOUT == nullptr ||
        a.INFO == nullptr || a.OPTIONS == nullptr || a.STATS == nullptr || a.IDID == nullptr ||
        a.RWORK == nullptr || a.LRW == nullptr || a.NG == nullptr || a.HEVALUATIONS == nullptr ||
        a.TGRIDSTART == nullptr || (*a.NG > 0 && (a.Z == nullptr || a.ZPREVIOUS == nullptr)))
        return refuse(a.INFO);
    return FixedStepCall(a).run();
}

namespace {
// Methods 11..14 are the orders 1..4.
constexpr const char* kFixedStepNames[] = {"EULER", "RKFIX2", "RKFIX3", "RKFIX4"};
constexpr const char* kFixedStepDescriptions[] = {
    "One-step solver with fixed stepsize and order 1", "One-step solver with fixed stepsize and order 2",
    "One-step solver with fixed stepsize and order 3", "One-step solver with fixed stepsize and order 4"};
constexpr const char* kFixedStepOrders[] = {"1", "2", "3", "4"};
constexpr kernel::MethodRow fixedStepRow(int order) {
    return {kernel::kMethodEuler + order - 1, kFixedStepNames[order - 1],
            kFixedStepDescriptions[order - 1], {0, order, 1, 0, 0, 0, 0, 1}, kernel::Stiffness::kNo,
            kFixedStepOrders[order - 1], false, true, kernel::DefaultFor::kNone,
            {.fixedGridOnly = order > 1}};  // the Runge-Kutta methods
}
constexpr kernel::MethodRow kFixedStepRows[] = {fixedStepRow(1), fixedStepRow(2), fixedStepRow(3),
                                                fixedStepRow(4)};
}  // namespace

kernel::IntegrationMethod fixedStepMethod() {
    return {kFixedStepRows, 4, "RKFIX", &fixedStepWorkLengths, &RPDOF1, nullptr,
            {&kFixedStepState.type}};
}

}  // namespace integrators
