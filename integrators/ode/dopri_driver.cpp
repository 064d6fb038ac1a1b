// The interval routine of the Prince-Dormand pairs (RPDOL2, RPDOM2: one
// routine, the stage routine and the constants as parameters) and the
// drivers RPDOL1, RPDOM1 that map the integrator call onto it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/one_based.h"
#include "integrators/common/input_errors.h"
#include "integrators/common/step_size.h"
#include "integrators/ode/dopri.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/integrator_call.h"

namespace integrators {

namespace {

// IWORK positions.
constexpr int kIwNfe = 1;
constexpr int kIwKop = 2;
constexpr int kIwInit = 3;
constexpr int kIwJflag = 4;
constexpr int kIwKflag = 5;
constexpr int kIwIflag = 6;

constexpr double kUround = 1e-14;
constexpr double kRelerrFloor = 2 * kUround + 1e-14;
constexpr double kU26 = 26 * kUround;
constexpr int kStepsPerCall = 500;
constexpr int kKopLimit = 100;

// What tells the two pairs apart.
struct Pair {
    const char* driverTag;
    const char* intervalTag;
    int stageArrays;        // stage arrays in RWORK after H and HOLD
    int solutionArray;      // the new solution after a step (0-based stage array)
    int errorArray;         // the error estimate after a step
    int nextStageArray;     // f at the new point after a step, or -1: F is called
    int stageEvaluations;   // F calls of the stage routine
    double startPower;      // of the starting-step estimate
    double exponent;        // of the step-size factors
    double rejectLimit;     // below it a rejection takes 0.9 / ESTTOL^exponent
    double smallError;      // the error floor of the step-size formulas
    double firstGrowth;     // factor of the first accepted step below that floor
    bool errorCarriesH;     // the stage routine's E already holds the step
    const kernel::MethodState<struct DopriFirstUse>* firstUse;
};

// Each pair's own group: 1 until the pair's first interval in the run.
struct DopriFirstUse {
    int pending = 1;
};
constexpr kernel::MethodState<DopriFirstUse> kDopri5State = kernel::methodState<DopriFirstUse>();
constexpr kernel::MethodState<DopriFirstUse> kDopri8State = kernel::methodState<DopriFirstUse>();

constexpr Pair kDopri5 = {"RPDOL1", "RPDOL2", 5, 4, 3, 1, 6, 5, 0.2, 59049.0, 1.889568e-4,
                          1000.0, true, &kDopri5State};
constexpr Pair kDopri8 = {"RPDOM1", "RPDOM2", 7, 3, 6, -1, 12, 8, 0.125, 43046721.0,
                          4.3046721e-9, 10.0, false, &kDopri8State};

int fail(const char* tag, int* INFO) {
    kernel::traceRoutine(tag);
    INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
    return 1;
}

// One step of the pair from the RWORK arrays; 1 when F failed.
int takeStep(const Pair& p, int* request, OdeRhs F, int* NEQ, double* Y, double* T, double* H,
             double* YP, double* const* arrays, std::vector<double>& scratch, double* RPAR,
             int* IPAR) {
    if (p.nextStageArray >= 0)
        return dopri5Stages(request, F, NEQ, Y, T, H, YP, arrays[0], arrays[1], arrays[2],
                            arrays[3], arrays[4], RPAR, IPAR);
    return dopri8Stages(request, F, NEQ, Y, T, H, YP, arrays[0], arrays[1], arrays[2], arrays[3],
                        arrays[4], arrays[5], arrays[6], RPAR, IPAR, scratch.data());
}

// The result of a step of the call that does not end it.
constexpr int kGoOn = -1;

// The interval routine: 0 with IFLAG set, 1 after a refused call or a failed
// evaluation. H points at the step, HOLD behind it; arrays are the stage
// arrays; SAVRE and SAVAE follow them.
class DopriInterval {
public:
    DopriInterval(kernel::MethodStates& states, const Pair& p, OdeRhs F, int* NEQ, double* Y,
                  double* T, double* TOUT, int* INFO, double* RELERR, double* ABSERR, int* IFLAG,
                  int* IDID, int* STATS, double* YP, double* H, double* const* arrays,
                  double* SAVRE, double* SAVAE, int* NFE, int* KOP, int* INIT, int* JFLAG,
                  int* KFLAG, double* RPAR, int* IPAR, double* OPTIONS)
        : states_(states),
          p_(p),
          F_(F),
          NEQ_(NEQ),
          Y_(Y),
          T_(T),
          TOUT_(TOUT),
          INFO_(INFO),
          RELERR_(RELERR),
          ABSERR_(ABSERR),
          IFLAG_(IFLAG),
          IDID_(IDID),
          YP_(YP),
          H_(H),
          arrays_(arrays),
          SAVRE_(SAVRE),
          SAVAE_(SAVAE),
          NFE_(NFE),
          KOP_(KOP),
          INIT_(INIT),
          JFLAG_(JFLAG),
          KFLAG_(KFLAG),
          RPAR_(RPAR),
          IPAR_(IPAR),
          OPTIONS_(OPTIONS),
          info_{INFO, kernel::info::kLength},
          stats_{STATS, kernel::stats::kLength},
          hold_(H[1]),
          n_(*NEQ),
          N_(static_cast<std::size_t>(std::max(n_, 0))) {}

    int run();

private:
    // NEQ and the tolerances; the continuation after an earlier IFLAG;
    // kGoOn, or the refusal or IFLAG 3 for too small a RELERR.
    int accept();
    int acceptContinuation();
    // The first call's F and the first step size; kGoOn, or the result.
    int start();
    // Too many steps of a size beyond the interval, and an interval within
    // rounding of T; kGoOn, or the result.
    int shortInterval(double dt);
    // Attempts of one step until one passes the error test; kGoOn, or the
    // result (too many steps, a zero error weight, a step below HMIN).
    int attempts(double hmin);
    // The accepted step taken: T, Y, YP and the next step size.
    int takeAccepted(double hmin);
    // The event query and the return points after a step; kGoOn, or the
    // result.
    int afterStep();
    int fail() const { return integrators::fail(p_.intervalTag, INFO_); }

    kernel::MethodStates& states_;
    const Pair& p_;
    OdeRhs F_;
    int* NEQ_;
    double* Y_;
    double* T_;
    double* TOUT_;
    int* INFO_;
    double* RELERR_;
    double* ABSERR_;
    int* IFLAG_;
    int* IDID_;
    double* YP_;
    double* H_;
    double* const* arrays_;
    double* SAVRE_;
    double* SAVAE_;
    int* NFE_;
    int* KOP_;
    int* INIT_;
    int* JFLAG_;
    int* KFLAG_;
    double* RPAR_;
    int* IPAR_;
    double* OPTIONS_;
    base::Vec1<int> info_;
    base::Vec1<int> stats_;
    double& hold_;
    int request_[kernel::request::kLength] = {};
    const int n_;
    const std::size_t N_;
    int stepsAtEntry_ = 0;
    int mflag_ = 0;
    double cfac_ = 0;
    std::vector<double> scratch_;
    bool output_ = false;
    double scale_ = 0;
    double ae_ = 0;
    bool firstAccepted_ = true;
    double errPrevious_ = 0;
    // Of the current step: rejected attempts before it, its error.
    bool failed_ = false;
    double esttol_ = 0;
};

int DopriInterval::run() {
    *IDID_ = 0;
    stepsAtEntry_ = stats_(kernel::stats::kSteps);
    if (const int rc = accept(); rc != kGoOn) return rc;
    cfac_ = -0.1 * std::log10(*RELERR_);
    if (const int rc = start(); rc != kGoOn) return rc;
    if (const int rc = shortInterval(*TOUT_ - *T_); rc != kGoOn) return rc;

    scratch_.assign(p_.nextStageArray >= 0 ? 0 : 6 * N_, 0.0);
    scale_ = 2 / *RELERR_;
    ae_ = scale_ * *ABSERR_;
    for (;;) {
        failed_ = false;
        const double hmin = kU26 * std::fabs(*T_);
        const double dt = *TOUT_ - *T_;
        if (std::fabs(dt) < 2 * std::fabs(*H_)) {
            if (std::fabs(dt) <= std::fabs(*H_) / 0.9) {
                output_ = true;
                *H_ = dt;
            } else {
                *H_ = dt / 2;
            }
        }
        if (const int rc = attempts(hmin); rc != kGoOn) return rc;
        if (const int rc = takeAccepted(hmin); rc != kGoOn) return rc;
        if (const int rc = afterStep(); rc != kGoOn) return rc;
    }
}

int DopriInterval::accept() {
    const int n = n_;
    if (n < 1) {
        reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
        return fail();
    }
    if (*RELERR_ < 0) {
        reportIllegalInput(kernel::rpderr::kRtolNegative, {}, {});
        return fail();
    }
    if (*ABSERR_ < 0) {
        reportIllegalInput(kernel::rpderr::kAtolNegative, {}, {});
        return fail();
    }
    mflag_ = std::abs(*IFLAG_);
    if (mflag_ != 1)
        if (const int rc = acceptContinuation(); rc != kGoOn) return rc;
    *JFLAG_ = *IFLAG_;
    *KFLAG_ = 0;
    *SAVRE_ = *RELERR_;
    *SAVAE_ = *ABSERR_;
    if (*RELERR_ < kRelerrFloor) {
        *RELERR_ = kRelerrFloor;
        *IFLAG_ = *KFLAG_ = 3;
        return 0;
    }
    return kGoOn;
}

int DopriInterval::acceptContinuation() {
    if (*T_ == *TOUT_ && *KFLAG_ != 3) {
        reportIllegalInput(kernel::rpderr::kContinuationToutEqualsT, {*T_}, {});
        return fail();
    }
    bool restore = false;
    if (mflag_ == 2) {
        if (*KFLAG_ == 3 || *INIT_ == 0) {
            restore = true;
        } else if (*KFLAG_ == 4) {
            // NFE counts on: the counters are totals of the problem.
        } else if ((*KFLAG_ == 5 && *ABSERR_ == 0) ||
                   (*KFLAG_ == 6 && *RELERR_ <= *SAVRE_ && *ABSERR_ <= *SAVAE_)) {
            reportIllegalInput(kernel::rpderr::kInfoMinusOne, {}, {});
            return fail();
        }
    } else if (*IFLAG_ == 3) {
        restore = true;
    } else if (*IFLAG_ == 4) {
        restore = true;
    } else if (*IFLAG_ == 5 && *ABSERR_ > 0) {
        restore = true;
    } else {
        reportIllegalInput(kernel::rpderr::kInfoMinusOne, {}, {});
        return fail();
    }
    if (restore) {
        *IFLAG_ = *JFLAG_;
        if (*KFLAG_ == 3) mflag_ = std::abs(*IFLAG_);
    }
    return kGoOn;
}

int DopriInterval::start() {
    const double dt = *TOUT_ - *T_;
    const bool first = mflag_ == 1;
    if (first) {
        int& firstUse = states_.get(*p_.firstUse).pending;
        if (firstUse != 0) {
            (void)(p_.nextStageArray >= 0 ? dopri5Stages() : dopri8Stages());
            firstUse = 0;
        }
        *INIT_ = 0;
        *KOP_ = 0;
        if (F_(request_, T_, Y_, YP_, RPAR_, IPAR_) != 0) return fail();
        *NFE_ = 1;
        if (*T_ == *TOUT_) {
            *IFLAG_ = 2;
            return 0;
        }
    }
    if (first || *INIT_ == 0) {
        *INIT_ = 1;
        double h = std::fabs(dt);
        bool any = false;
        for (std::size_t k = 0; k < N_; ++k) {
            const double tol = *RELERR_ * std::fabs(Y_[k]) + *ABSERR_;
            if (tol > 0) {
                any = true;
                const double ypk = std::fabs(YP_[k]);
                if (ypk * std::pow(h, p_.startPower) > tol)
                    h = std::pow(tol / ypk, 1 / p_.startPower);
            }
        }
        if (!any) h = 0;
        *H_ = std::max(h, kU26 * std::max(std::fabs(*T_), std::fabs(dt)));
        *JFLAG_ = *IFLAG_ < 0 ? -2 : 2;
    }
    return kGoOn;
}

int DopriInterval::shortInterval(double dt) {
    *H_ = dt < 0 ? -std::fabs(*H_) : std::fabs(*H_);
    if (std::fabs(*H_) >= 2 * std::fabs(dt)) {
        ++*KOP_;
        // Fires once: a count kept above the limit would refuse every later call.
        if (*KOP_ == kKopLimit) {
            *IFLAG_ = 7;
            return 0;
        }
    }
    if (std::fabs(dt) <= kU26 * std::fabs(*T_)) {
        for (std::size_t k = 0; k < N_; ++k) Y_[k] += dt * YP_[k];
        if (F_(request_, TOUT_, Y_, YP_, RPAR_, IPAR_) != 0) return fail();
        ++*NFE_;
        *T_ = *TOUT_;
        *IFLAG_ = 2;
        return 0;
    }
    return kGoOn;
}

int DopriInterval::attempts(double hmin) {
    const double* y1 = arrays_[p_.solutionArray];
    const double* e = arrays_[p_.errorArray];
    for (;;) {
        if (stats_(kernel::stats::kSteps) - stepsAtEntry_ > kStepsPerCall) {
            *IFLAG_ = *KFLAG_ = 4;
            return 0;
        }
        if (takeStep(p_, request_, F_, NEQ_, Y_, T_, H_, YP_, arrays_, scratch_, RPAR_, IPAR_) !=
            0)
            return fail();
        *NFE_ += p_.stageEvaluations;
        double eeoet = 0;
        for (std::size_t k = 0; k < N_; ++k) {
            const double et = std::fabs(Y_[k]) + std::fabs(y1[k]) + ae_;
            if (et <= 0) {
                *IFLAG_ = *KFLAG_ = 5;
                return 0;
            }
            const double ratio = std::fabs(e[k]) / et;
            // A NaN estimate must not be lost to the maximum.
            if (!(ratio <= eeoet)) eeoet = std::isnan(eeoet) ? eeoet : ratio;
        }
        // E of the 5(4) pair holds the step already: carrying it twice
        // would make the accepted error depend on the time unit.
        esttol_ = eeoet * scale_ * (p_.errorCarriesH ? 1.0 : std::fabs(*H_));
        if (esttol_ <= 1) return kGoOn;
        // Rejected (also a NaN estimate, which shrinks the step most).
        failed_ = true;
        output_ = false;
        const double s = esttol_ < p_.rejectLimit ? 0.9 / std::pow(esttol_, p_.exponent) : 0.1;
        *H_ *= s;
        if (!(std::fabs(*H_) > hmin)) {
            *IFLAG_ = *KFLAG_ = 6;
            return 0;
        }
    }
}

int DopriInterval::takeAccepted(double hmin) {
    const double* y1 = arrays_[p_.solutionArray];
    *T_ += *H_;
    std::copy(y1, y1 + N_, Y_);
    if (p_.nextStageArray >= 0) {
        const double* next = arrays_[p_.nextStageArray];
        std::copy(next, next + N_, YP_);
    } else {
        if (F_(request_, T_, Y_, YP_, RPAR_, IPAR_) != 0) return fail();
        ++*NFE_;
    }
    double s = 0;
    if (firstAccepted_) {
        s = esttol_ <= p_.smallError ? p_.firstGrowth : 0.9 / std::pow(esttol_, p_.exponent);
        // Floored as every later error: a first error of 0 would make the
        // next factor 0 and the step collapse to the smallest.
        errPrevious_ = std::max(esttol_, p_.smallError);
        firstAccepted_ = false;
    } else {
        const double err = std::max(esttol_, p_.smallError);
        s = std::min(10.0,
                     std::pow(cfac_ / err * errPrevious_ / err, p_.exponent) * *H_ / hold_);
        errPrevious_ = err;
    }
    if (failed_) s = std::min(s, 1.0);
    hold_ = *H_;
    noteAcceptedStep(OPTIONS_, hold_);
    const double hnew = std::max(std::fabs(*H_) * s, hmin);
    *H_ = *H_ < 0 ? -hnew : hnew;
    ++stats_(kernel::stats::kSteps);
    return kGoOn;
}

int DopriInterval::afterStep() {
    if (info_(kernel::info::kStopAtEvents) == 1) {
        request_[kernel::request::kAccepted] = 1;
        (void)F_(request_, T_, Y_, YP_, RPAR_, IPAR_);
        if (request_[kernel::request::kAccepted] == 1) {
            *IDID_ = kernel::idid::kEventStop;
            if (*IFLAG_ <= 0) {
                *IFLAG_ = -2;
            } else {
                *IFLAG_ = 2;
                if (output_) *T_ = *TOUT_;
            }
            return 0;
        }
        request_[kernel::request::kFlag] = request_[kernel::request::kAccepted] = 0;
    }
    if (output_) {
        *T_ = *TOUT_;
        *IFLAG_ = 2;
        return 0;
    }
    if (*IFLAG_ <= 0) {
        *IFLAG_ = -2;
        return 0;
    }
    return kGoOn;
}

int interval(kernel::MethodStates& states, const Pair& p, OdeRhs F, int* NEQ, double* Y, double* T,
             double* TOUT, int* INFO, double* RELERR, double* ABSERR, int* IFLAG, int* IDID,
             int* STATS, double* YP, double* H, double* const* arrays, double* SAVRE, double* SAVAE,
             int* NFE, int* KOP, int* INIT, int* JFLAG, int* KFLAG, double* RPAR, int* IPAR,
             double* OPTIONS) {
    return DopriInterval(states, p, F, NEQ, Y, T, TOUT, INFO, RELERR, ABSERR, IFLAG, IDID, STATS,
                         YP, H, arrays, SAVRE, SAVAE, NFE, KOP, INIT, JFLAG, KFLAG, RPAR, IPAR,
                         OPTIONS)
        .run();
}

int driver(const Pair& p, const kernel::IntegratorCall& a) {
    if (a.rightHandSide == nullptr || a.NEQ == nullptr || a.T == nullptr || a.Y == nullptr || a.TOUT == nullptr ||
        a.INFO == nullptr || a.RTOL == nullptr || a.ATOL == nullptr || a.OPTIONS == nullptr ||
        a.STATS == nullptr || a.IDID == nullptr || a.RWORK == nullptr || a.IWORK == nullptr) {
        kernel::traceRoutine(p.driverTag);
        if (a.INFO != nullptr) a.INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
        return 1;
    }
    base::Vec1<int> info{a.INFO, kernel::info::kLength};
    base::Vec1<double> options{a.OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{a.STATS, kernel::stats::kLength};
    base::Vec1<int> iwork{a.IWORK, kIwIflag};
    if (info(kernel::info::kStart) == kernel::start::kFailed) {
        reportIllegalInput(kernel::rpderr::kInfoMinusOne, {*a.T}, {});
        return fail(p.driverTag, a.INFO);
    }
    for (int k : {kernel::info::kStart, kernel::info::kIntermediateOutput, kernel::info::kStopAtEvents}) {
        if (info(k) != 0 && info(k) != 1) {
            reportIllegalInput(kernel::rpderr::kInfoNotZeroOne, {}, {});
            return fail(p.driverTag, a.INFO);
        }
    }
    int iflag = 0;
    clearStepRange(a.OPTIONS);
    if (info(kernel::info::kStart) == kernel::start::kNewProblem) {
        stats(kernel::stats::kSteps) = 0;
        iflag = info(kernel::info::kIntermediateOutput) == 0 ? 1 : -1;
    } else {
        iflag = iwork(kIwIflag);
        if (info(kernel::info::kIntermediateOutput) == 1) {
            if (iflag == 2 || iflag == 6 || iflag == 7) iflag = -2;
        } else if (iflag == 6 || iflag == 7) {
            iflag = 2;
        }
    }
    const std::size_t N = static_cast<std::size_t>(std::max(*a.NEQ, 0));
    double* h = a.RWORK + N;
    double* arrays[7] = {};
    for (int k = 0; k < p.stageArrays; ++k) arrays[k] = a.RWORK + (k + 1) * N + 2;
    double* saved = a.RWORK + (p.stageArrays + 1) * N + 2;
    if (interval(*a.methodStates, p, a.rightHandSide, a.NEQ, a.Y, a.T, a.TOUT, a.INFO, a.RTOL,
                 a.ATOL, &iflag, a.IDID, a.STATS, a.RWORK, h, arrays, saved, saved + 1,
                 &iwork(kIwNfe), &iwork(kIwKop), &iwork(kIwInit), &iwork(kIwJflag),
                 &iwork(kIwKflag), a.RPAR, a.IPAR, a.OPTIONS) != 0)
        return fail(p.driverTag, a.INFO);
    stats(kernel::stats::kEvaluations) = iwork(kIwNfe);
    options(dopri::options::kLastStep) = h[1];
    options(dopri::options::kNextStep) = h[0];
    iwork(kIwIflag) = iflag;
    if (iwork(kIwInit) == 1) info(kernel::info::kStart) = kernel::start::kContinue;
    switch (iflag) {
        case 2:
            if (*a.IDID != kernel::idid::kEventStop) *a.IDID = kernel::idid::kTstopReached;
            break;
        case -2: *a.IDID = kernel::idid::kStep; break;
        case 3: *a.IDID = kernel::idid::kToleranceRaised; break;
        case 4: *a.IDID = kernel::idid::kManySteps; break;
        case 5: *a.IDID = kernel::idid::kWeightNotPositive; break;
        case 6: *a.IDID = kernel::idid::kErrorTest; break;
        case 7: *a.IDID = kernel::idid::kShortInterval; break;
        default: break;
    }
    if (*a.IDID < 0) info(kernel::info::kStart) = kernel::start::kFailed;
    return 0;
}

}  // namespace

kernel::WorkLengths dopriWorkLengths(const kernel::WorkLengthInputs& in) {
    return {kIwIflag, 12 * in.N + 3};
}

int RPDOL1(const kernel::IntegratorCall& call) { return driver(kDopri5, call); }

int RPDOM1(const kernel::IntegratorCall& call) { return driver(kDopri8, call); }

namespace {
constexpr kernel::MethodRow kDopri5Rows[] = {
    {kernel::kMethodDopri5, "DOPRI5",
     "One-step solver. Runge-Kutta method with 4/5 order formulae of Prince-Dormand.",
     {0, 5, 0, 0, 0, 0, 0, 0}, kernel::Stiffness::kNo, "5", false, false,
     kernel::DefaultFor::kNone, {.reportsNoOrder = true}},
};
constexpr kernel::MethodRow kDopri8Rows[] = {
    {kernel::kMethodDopri8, "DOPRI8",
     "One-step solver. Runge-Kutta method with 7/8 order formulae of Prince-Dormand.",
     {0, 8, 0, 0, 0, 0, 0, 0}, kernel::Stiffness::kNo, "8", false, false,
     kernel::DefaultFor::kNone, {.reportsNoOrder = true}},
};
}  // namespace

kernel::IntegrationMethod dopri5Method() {
    return {kDopri5Rows, 1, "DOPRI5", &dopriWorkLengths, &RPDOL1, nullptr, {&kDopri5State.type}};
}
kernel::IntegrationMethod dopri8Method() {
    return {kDopri8Rows, 1, "DOPRI8", &dopriWorkLengths, &RPDOM1, nullptr, {&kDopri8State.type}};
}

}  // namespace integrators
