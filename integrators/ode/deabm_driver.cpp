// The DEABM driver RPDOA1 (no-progress guard, work lengths, flags,
// statistics) and its interval routine RPDOA2 (input checks, start, output
// by interpolation, stop conditions, the step loop, event queries).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "integrators/common/input_errors.h"
#include "integrators/common/step_size.h"
#include "integrators/ode/deabm.h"
#include "integrators/ode/deabm_impl.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

using detail::DeabmWork;

// A call gives up with IDID -1 or -4 once ksteps exceeds this number; the count then restarts, so
// a caller who continues gets a full new allowance.
constexpr int kStepsPerProblem = 500;
// Length of an unbroken run of steps at order kLowOrder or less that marks the problem as stiff.
constexpr int kStiffSteps = 50;
constexpr int kLowOrder = 4;
// Calls in a row that may leave T where it was before RPDOA1 refuses to go on.
constexpr int kNoProgressCalls = 5;

constexpr int kMsgNoProgress = 24;
constexpr int kMsgTChanged = 26;

// INFO must not be null here. A refusal inside RPDOA2 passes through this twice, once with each
// tag, so the trace shows both routines. The -1 left in INFO(1) makes accept() refuse the next
// call until the caller sets it anew.
int refuse(const char* tag, int* INFO) {
    kernel::traceRoutine(tag);
    INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
    return 1;
}

// The event query after a return point: IDID 5 when the model has an event
// pending.
void eventQuery(int* request, detail::DeabmRhs F, double t, double* y, double* yp, int* IDID,
                double* rpar, int* ipar) {
    // The same entry carries question and answer: it goes in as 1, and a model with nothing
    // pending has to clear it.
    request[kernel::request::kAccepted] = 1;
    (void)F(request, &t, y, yp, rpar, ipar);
    if (request[kernel::request::kAccepted] == 1) *IDID = kernel::idid::kEventStop;
    // Both entries are cleared because the same array goes to the ordinary evaluations that
    // follow, which must not look like event queries.
    request[kernel::request::kFlag] = request[kernel::request::kAccepted] = 0;
}

// The result of a step of the call that does not end it.
constexpr int kGoOn = -1;

// RPDOA2: one call over one output interval. The arguments are checked,
// the problem is started at its first call, then steps are taken until a
// return is due.
class DeabmInterval {
public:
    // The object lives for one call. Whatever must outlast it is kept through w; f_ refers to
    // w.flags, so changes made here are what RPDOA1 writes back to IWORK.
    DeabmInterval(detail::DeabmRhs F, DeabmWork& w, double* T, double* Y, double* TOUT,
                  int* INFO, double* RTOL, double* ATOL, int* IDID, double* rpar, int* ipar)
        : F_(F), w_(w), T_(T), Y_(Y), TOUT_(TOUT), INFO_(INFO), RTOL_(RTOL), ATOL_(ATOL),
          IDID_(IDID), rpar_(rpar), ipar_(ipar), info_{INFO, kernel::info::kLength},
          f_(w.flags), n_(w.n), yy_(w.yy()), yp_(w.yp()), ypout_(w.ypout()), wt_(w.wt()) {}

    int run();

private:
    // A new problem's counters and flags; the checks of INFO, NEQ, the
    // tolerances, TSTOP and a continuation; kGoOn, or the refusal.
    int accept();
    // Zero tolerances replaced by the smallest relative one (IDID -2);
    // kGoOn, or the call's result.
    int replaceZeroTolerances();
    // F at the first point and the first step's size; kGoOn, or the result.
    int startProblem();
    // The returns due at the step point x; kGoOn, or the call's result.
    int returnDue(double x);
    // The error weights of the step; false: IDID -3 is set.
    bool weights();
    // One step; kGoOn, or the call's result.
    int step();
    // The step point as the result of the call.
    void atStepPoint();
    // The event query after a return point.
    void queryAt(double t) {
        // A pending event replaces the IDID set just before, so this comes after the return code
        // is chosen.
        eventQuery(request_, F_, t, Y_, ypout_.data(), IDID_, rpar_, ipar_);
        // The point has been asked about; without this the next call would ask again at the same x
        // in returnDue().
        w_.query() = 0;
    }

    detail::DeabmRhs F_;
    DeabmWork& w_;
    double* T_;
    double* Y_;
    double* TOUT_;
    int* INFO_;
    double* RTOL_;
    double* ATOL_;
    int* IDID_;
    double* rpar_;
    int* ipar_;
    base::Vec1<int> info_;
    detail::DeabmFlags& f_;
    const int n_;
    const base::Vec1<double> yy_, yp_, ypout_, wt_;
    int request_[kernel::request::kLength] = {};
    const char* tag_ = "RPDOA2";
    bool vector_ = false;
    int ntol_ = 1;
    bool tstopSet_ = false;
    double tstop_ = 0;
    bool events_ = false;
    double absdel_ = 0;
};

// Returns are examined before each step, because an earlier call may have stepped past the new
// TOUT. With x = 1.3, T = 1 and TOUT = 1.2 the answer is interpolated and no step is taken.
int DeabmInterval::run() {
    if (const int rc = accept(); rc != kGoOn) return rc;
    if (const int rc = replaceZeroTolerances(); rc != kGoOn) return rc;
    if (const int rc = startProblem(); rc != kGoOn) return rc;
    events_ = info_(kernel::info::kStopAtEvents) == 1;
    for (;;) {
        if (const int rc = returnDue(w_.x()); rc != kGoOn) return rc;
        if (const int rc = step(); rc != kGoOn) return rc;
    }
}

int DeabmInterval::accept() {
    const int n = n_;
    if (info_(kernel::info::kStart) == kernel::start::kNewProblem) {
        w_.twou() = 2e-14;
        w_.fouru() = 4e-14;
        // init records how far the start has come: 0 nothing evaluated, 1 the derivative at T
        // known, 2 direction and first step size set. A start with T = TOUT stops at 1.
        w_.init() = w_.nfe() = w_.ksteps() = w_.kle4() = w_.query() = w_.acceptedSteps() = 0;
        f_.intout = f_.stiff = false;
        f_.start = f_.phase1 = f_.nornd = true;
        // From here a start is checked like a continuation; init, not INFO(1), tells the two apart
        // below.
        info_(kernel::info::kStart) = kernel::start::kContinue;
    }
    if (info_(kernel::info::kStart) == kernel::start::kFailed) {
        reportIllegalInput(kernel::rpderr::kInfoMinusOne, {*T_}, {});
        return refuse(tag_, INFO_);
    }
    for (int k : {kernel::info::kStart, kernel::info::kVectorTolerances,
                  kernel::info::kIntermediateOutput, kernel::info::kTstop,
                  kernel::info::kStopAtEvents}) {
        if (info_(k) != 0 && info_(k) != 1) {
            reportIllegalInput(kernel::rpderr::kInfoNotZeroOne, {}, {});
            return refuse(tag_, INFO_);
        }
    }
    if (n < 1) {
        reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
        return refuse(tag_, INFO_);
    }
    vector_ = info_(kernel::info::kVectorTolerances) == 1;
    ntol_ = vector_ ? n : 1;
    bool rtolNegative = false, atolNegative = false;
    // The scan ends early only when both kinds are found, since a negative RTOL anywhere takes
    // precedence in the message.
    for (int k = 0; k < ntol_ && !(rtolNegative && atolNegative); ++k) {
        rtolNegative = rtolNegative || RTOL_[k] < 0;
        atolNegative = atolNegative || ATOL_[k] < 0;
    }
    if (rtolNegative || atolNegative) {
        reportIllegalInput(rtolNegative ? kernel::rpderr::kRtolNegative
                                        : kernel::rpderr::kAtolNegative,
                           {}, {});
        return refuse(tag_, INFO_);
    }
    tstopSet_ = info_(kernel::info::kTstop) == 1;
    tstop_ = w_.tstop();
    // TSTOP must lie on TOUT's side of T and no nearer than TOUT. With T = 0 and TOUT = 2, a TSTOP
    // of 1 or -3 is refused. returnDue() relies on this when it extrapolates to TOUT.
    if (tstopSet_ && (withSignOf(1, *TOUT_ - *T_) != withSignOf(1, tstop_ - *T_) ||
                      std::fabs(tstop_ - *T_) < std::fabs(*TOUT_ - *T_))) {
        reportIllegalInput(kernel::rpderr::kTstopBehindT, {tstop_, *T_}, {});
        return refuse(tag_, INFO_);
    }
    if (w_.init() != 0) {
        if (*T_ == *TOUT_) {
            reportIllegalInput(kernel::rpderr::kContinuationToutEqualsT, {*T_}, {});
            return refuse(tag_, INFO_);
        }
        // The comparison is exact because told receives the very value handed out in T. The
        // solution history belongs to x, so a caller cannot move T without a new start.
        if (*T_ != w_.told()) {
            reportIllegalInput(kMsgTChanged, {w_.told(), *T_}, {});
            return refuse(tag_, INFO_);
        }
        // With init at 1 no direction has been chosen yet, so either is accepted. Later, delsgn =
        // 1 with T = 2 and TOUT = 1 gives -1 and is refused.
        if (w_.init() != 1 && (*TOUT_ - *T_) * w_.delsgn() < 0) {
            reportIllegalInput(kernel::rpderr::kDirectionChanged, {*TOUT_}, {});
            return refuse(tag_, INFO_);
        }
    }
    return kGoOn;
}

int DeabmInterval::replaceZeroTolerances() {
    bool zero = false;
    for (int l = 0; l < ntol_; ++l) {
        // Negative values were refused in accept(), so this finds components where both tolerances
        // are zero; such an RTOL becomes 4e-14.
        if (RTOL_[l] + ATOL_[l] <= 0) {
            RTOL_[l] = w_.fouru();
            *IDID_ = kernel::idid::kToleranceRaised;
            zero = true;
        }
    }
    if (!zero) return kGoOn;
    // The caller has to acknowledge the changed tolerances by resetting INFO(1). At a start init
    // is still 0, so continuing with 1 still starts the problem properly.
    info_(kernel::info::kStart) = kernel::start::kFailed;
    return 0;
}

int DeabmInterval::startProblem() {
    if (w_.init() == 0) {
        w_.init() = 1;
        if (F_(request_, T_, Y_, yp_.data(), rpar_, ipar_) != 0) return refuse(tag_, INFO_);
        ++w_.nfe();
        if (*T_ == *TOUT_) {
            *IDID_ = kernel::idid::kTstopReached;
            std::copy(yp_.data(), yp_.data() + n_, ypout_.data());
            w_.told() = *T_;
            return 0;
        }
    }
    // Reached in the same call as the block above, or in a later one when the start had T = TOUT
    // and so gave no direction.
    if (w_.init() == 1) {
        w_.init() = 2;
        w_.x() = *T_;
        std::copy(Y_, Y_ + n_, yy_.data());
        w_.delsgn() = withSignOf(1, *TOUT_ - *T_);
        // The first trial step spans the whole interval, but is at least 4e-14 |x| so that it
        // still moves x. For x = 1000 and an interval of 1e-12 it is 4e-11.
        w_.h() = withSignOf(std::max(w_.fouru() * std::fabs(w_.x()), std::fabs(*TOUT_ - w_.x())),
                      *TOUT_ - w_.x());
    }
    // Reached from here on: |x - T| against the interval of this call.
    absdel_ = std::fabs(*TOUT_ - *T_);
    return kGoOn;
}

int DeabmInterval::returnDue(double x) {
    // Distances are measured from this call's T, so the test holds for either direction. x may lie
    // beyond TOUT; the step point itself is kept and only Y and ypout are interpolated.
    if (std::fabs(x - *T_) >= absdel_) {
        detail::deabmInterpolate(w_, *TOUT_, Y_, ypout_.data());
        *IDID_ = kernel::idid::kToutReached;
        *T_ = w_.told() = *TOUT_;
        // When x lies beyond TOUT, the model has not been asked about x; the question stays open
        // for a later call.
        w_.query() = 1;
        if (x == *TOUT_) {
            *IDID_ = kernel::idid::kTstopReached;
            // TOUT is the step point itself, so it must not be returned again as an intermediate
            // step. After an interpolated return intout stays set, and with INFO(3) = 1 the next
            // call can deliver x without stepping.
            f_.intout = false;
            if (events_) queryAt(*TOUT_);
        }
        return 0;
    }
    // TOUT is not yet reached but lies between x and TSTOP, so it is within rounding of x too. The
    // gap is closed along the tangent instead of by a step: x = 1 - 1e-14 with TOUT = TSTOP = 1
    // gives dt = 1e-14. F is then evaluated at TOUT to supply the derivative there.
    if (tstopSet_ && std::fabs(tstop_ - x) < w_.fouru() * std::fabs(x)) {
        const double dt = *TOUT_ - x;
        for (int l = 1; l <= n_; ++l) Y_[l - 1] = yy_(l) + dt * yp_(l);
        if (F_(request_, TOUT_, Y_, ypout_.data(), rpar_, ipar_) != 0) return refuse(tag_, INFO_);
        ++w_.nfe();
        *IDID_ = kernel::idid::kToutReached;
        *T_ = w_.told() = *TOUT_;
        if (events_) queryAt(*TOUT_);
        return 0;
    }
    // intout is set by a completed step and cleared by atStepPoint(), so a call does not hand the
    // same point out twice.
    if (info_(kernel::info::kIntermediateOutput) == 1 && f_.intout) {
        *IDID_ = kernel::idid::kStep;
        atStepPoint();
        if (events_) queryAt(x);
        return 0;
    }
    if (w_.ksteps() > kStepsPerProblem) {
        *IDID_ = kernel::idid::kManySteps;
        w_.ksteps() = 0;
        // The stiffness finding is reported only here, turning -1 into -4. Flag and run length
        // restart, so a later -4 needs fresh evidence.
        if (f_.stiff) {
            *IDID_ = kernel::idid::kStiff;
            f_.stiff = false;
            w_.kle4() = 0;
        }
        atStepPoint();
        info_(kernel::info::kStart) = kernel::start::kFailed;
        return 0;
    }
    // Asks about a step point not yet put to the model, before stepping on from it. Y and ypout
    // serve as the arguments and are overwritten at the eventual return.
    if (w_.query() == 1 && events_) {
        std::copy(yy_.data(), yy_.data() + n_, Y_);
        std::copy(yp_.data(), yp_.data() + n_, ypout_.data());
        // A local answer keeps IDID untouched when no event is pending.
        int answer = 0;
        eventQuery(request_, F_, x, Y_, ypout_.data(), &answer, rpar_, ipar_);
        if (answer == kernel::idid::kEventStop) {
            *IDID_ = kernel::idid::kEventStop;
            atStepPoint();
            w_.query() = 0;
            return 0;
        }
    }
    return kGoOn;
}

bool DeabmInterval::weights() {
    for (int l = 1; l <= n_; ++l) {
        const int ltol = vector_ ? l : 1;
        wt_(l) = RTOL_[ltol - 1] * std::fabs(yy_(l)) + ATOL_[ltol - 1];
        // Pure relative control fails at a zero component: ATOL = 0 and y = 0 give weight 0.
        // Written as a negation, the test also catches a weight that is NaN.
        if (!(wt_(l) > 0)) {
            *IDID_ = kernel::idid::kWeightNotPositive;
            atStepPoint();
            info_(kernel::info::kStart) = kernel::start::kFailed;
            return false;
        }
    }
    return true;
}

int DeabmInterval::step() {
    const double x = w_.x();
    // Shortens the step so that it cannot pass TSTOP, keeping its direction.
    if (tstopSet_) w_.h() = withSignOf(std::min(std::fabs(w_.h()), std::fabs(tstop_ - x)), w_.h());
    // The tolerances are already in the weights, so the step is asked for an error of 1 in
    // weighted terms. After a crash eps holds the factor by which they must grow.
    w_.eps() = 1;
    if (!weights()) return 0;
    bool crash = false, nanEstimate = false;
    if (detail::deabmStep(request_, F_, w_, crash, nanEstimate, rpar_, ipar_) != 0)
        return refuse(tag_, INFO_);
    if (crash) {
        if (nanEstimate) {
            // Raising the tolerances cannot help a solution that is not
            // finite: the call would answer -2 forever.
            *IDID_ = kernel::idid::kWeightNotPositive;
        } else {
            *IDID_ = kernel::idid::kToleranceRaised;
            // RTOL and ATOL grow by the same factor, which keeps their balance.
            for (int l = 0; l < ntol_; ++l) {
                RTOL_[l] *= w_.eps();
                ATOL_[l] *= w_.eps();
            }
        }
        atStepPoint();
        info_(kernel::info::kStart) = kernel::start::kFailed;
        return 0;
    }
    ++w_.acceptedSteps();
    noteAcceptedStep(w_.options, w_.hold());
    ++w_.kle4();
    // kle4 counts consecutive low-order steps: a single step of order 5 or more sets it back to 0.
    if (w_.kold() > kLowOrder) w_.kle4() = 0;
    // The flag survives a later rise in order; it is cleared by the many-steps return or a new
    // start.
    if (w_.kle4() >= kStiffSteps) f_.stiff = true;
    f_.intout = true;
    w_.query() = 1;
    return kGoOn;
}

// Hands out x itself instead of TOUT. T and told are set together because accept() compares them
// exactly at the next call.
void DeabmInterval::atStepPoint() {
    std::copy(yy_.data(), yy_.data() + n_, Y_);
    std::copy(yp_.data(), yp_.data() + n_, ypout_.data());
    *T_ = w_.told() = w_.x();
    f_.intout = false;
}

// RPDOA2: one call over one output interval.
int interval(detail::DeabmRhs F, DeabmWork& w, double* T, double* Y, double* TOUT, int* INFO,
             double* RTOL, double* ATOL, int* IDID, double* rpar, int* ipar) {
    return DeabmInterval(F, w, T, Y, TOUT, INFO, RTOL, ATOL, IDID, rpar, ipar).run();
}

}  // namespace

kernel::WorkLengths deabmWorkLengths(const kernel::WorkLengthInputs& in) {
    return {detail::kDeabmIntegerLength, detail::deabmRealLength(in.N)};
}

int RPDOA1(const kernel::IntegratorCall& a) {
    const char* tag = "RPDOA1";
    if (a.rightHandSide == nullptr || a.NEQ == nullptr || a.T == nullptr || a.Y == nullptr || a.TOUT == nullptr ||
        a.INFO == nullptr || a.RTOL == nullptr || a.ATOL == nullptr || a.OPTIONS == nullptr ||
        a.STATS == nullptr || a.IDID == nullptr || a.RWORK == nullptr || a.LRW == nullptr ||
        a.IWORK == nullptr || a.LIW == nullptr) {
        // refuse() cannot be used here, as INFO may be the null pointer.
        kernel::traceRoutine(tag);
        if (a.INFO != nullptr) a.INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
        return 1;
    }
    base::Vec1<double> options{a.OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{a.STATS, kernel::stats::kLength};
    // The count lives in the run's state, not in the work arrays, so a new start does not clear
    // it; only a call that moves T does.
    int& noProgress = deabmState(*a.methodStates).noProgress;
    // A negative NEQ is taken as 0 for the length and the index below; the true value goes into
    // w.n, where accept() reports it. For NEQ = 3 the need is 193 doubles.
    const int n = std::max(*a.NEQ, 0);
    const std::int64_t need = detail::deabmRealLength(n);

    // The positions read before the length checks must exist.
    if (*a.LRW >= need) {
        // Copied at each call, not only at a start, so a continuation may bring a new TSTOP.
        a.RWORK[0] = options(kernel::options::kTstop);
        if (noProgress >= kNoProgressCalls && *a.T == a.RWORK[20 + n]) {
            reportIllegalInput(kMsgNoProgress, {*a.T}, {});
            return refuse(tag, a.INFO);
        }
    }
    *a.IDID = kernel::idid::kRefused;
    if (*a.LRW < need) {
        // The message takes ints, while the need can exceed their range: NEQ = 200000000 needs
        // about 4.2e9 doubles. The reported value is capped.
        reportIllegalInput(kernel::rpderr::kRealWorkShort, {},
                           {static_cast<int>(std::min<std::int64_t>(need, INT32_MAX)), *a.LRW});
        return refuse(tag, a.INFO);
    }
    if (*a.LIW < detail::kDeabmIntegerLength) {
        reportIllegalInput(kernel::rpderr::kIntegerWorkShort, {},
                           {detail::kDeabmIntegerLength, *a.LIW});
        return refuse(tag, a.INFO);
    }
    DeabmWork w;
    w.n = *a.NEQ;
    w.rwork = a.RWORK;
    w.iwork = a.IWORK;
    w.options = a.OPTIONS;
    clearStepRange(a.OPTIONS);
    // Keeps the entry time, to be compared with T after the call.
    w.tstar() = *a.T;
    // At a start IWORK may hold anything, so the flags are not read; accept() sets all five. The
    // order read here must match the order written after the call.
    if (a.INFO[kernel::info::kStart - 1] != kernel::start::kNewProblem) {
        const int* flags = a.IWORK + DeabmWork::kFlagsFirst - 1;
        w.flags = {flags[0] != -1, flags[1] != -1, flags[2] != -1, flags[3] != -1,
                   flags[4] != -1};
    }
    // A refusal leaves before the flags, statistics and no-progress count are updated.
    if (interval(a.rightHandSide, w, a.T, a.Y, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.IDID, a.RPAR, a.IPAR) != 0)
        return refuse(tag, a.INFO);
    int* flags = a.IWORK + DeabmWork::kFlagsFirst - 1;
    const bool values[] = {w.flags.start, w.flags.phase1, w.flags.nornd, w.flags.stiff,
                           w.flags.intout};
    for (int k = 0; k < 5; ++k) flags[k] = values[k] ? 1 : -1;
    // Raised tolerances do not count as a stalled call, since the caller is expected to repeat it
    // from the same T. The reset comes second, so a call that moved T ends with 0.
    if (*a.IDID != kernel::idid::kToleranceRaised) ++noProgress;
    if (*a.T != w.tstar()) noProgress = 0;
    stats(kernel::stats::kLastOrder) = w.kold();
    stats(kernel::stats::kNextOrder) = w.kord();
    stats(kernel::stats::kEvaluations) = w.nfe();
    stats(kernel::stats::kSteps) = w.acceptedSteps();
    options(kernel::options::kLastStep) = w.hold();
    options(kernel::options::kNextStep) = w.h();
    options(kernel::options::kToleranceFactor) = w.eps();
    // This is the internal step point, which can lie beyond the returned T when the output was
    // interpolated.
    options(kernel::options::kTime) = w.x();
    return 0;
}

namespace {
constexpr kernel::MethodRow kDeabmRows[] = {
    {kernel::kMethodDeabm, "DEABM", "Multi-step solver for non-stiff ODE's (Adams method deabm)",
     {0, -12, 0, 0, 0, 0, 0, 0}, kernel::Stiffness::kNo, "1-12", true, false,
     kernel::DefaultFor::kOde, {}},
};
}  // namespace

kernel::IntegrationMethod deabmMethod() {
    // The 1 is the number of rows in kDeabmRows and must follow it.
    return {kDeabmRows, 1, "DEABM", &deabmWorkLengths, &RPDOA1, nullptr, {&kDeabmState.type}};
}

}  // namespace integrators
