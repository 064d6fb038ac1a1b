// GRK4T: the driver RPDOR1 (argument checks, partition, statistics) and the
// integration routine RPDOR2 (Jacobian, step, error control, output points,
// the undo of a short last step, events).

#include "integrators/common/step_size.h"
#include "integrators/ode/grk4t.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/one_based.h"
#include "integrators/common/input_errors.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "numerics/dense_lu/dense_lu.h"

namespace integrators {

namespace {

using Rhs = int (*)(int*, double*, double*, double*, double*, int*);

constexpr double kUround = 1e-14;
constexpr int kAttemptsPerCall = 500;
constexpr double kDiffFloor = 9.99999977648258e-10;  // the single-precision 1e-9
// A forward difference with the increment 1e-7 |y| is good to about 1e-7;
// the method's error estimate cannot see its Jacobian's error, so tolerances
// below that take central differences, good to about the square of their
// increment's share.
constexpr double kForwardTolerance = 1e-7;
constexpr double kCentralShare = 6e-6, kCentralFloor = 6e-8;

// The method's coefficients in the transformed form (increments AK = U/gamma).
constexpr double kGamma = 0.231;
constexpr double kC2 = 0.462, kC3 = 0.8802083333333334;
constexpr double kA21 = 0.462;
constexpr double kA31 = 1.0452075959031895, kA32 = 0.9617751501660563;
constexpr double kR2Ak1 = 5.071675338776316, kR2Ft = 0.17155700325732898;
constexpr double kR3Ak1 = 6.020152728650809, kR3Ak2 = 0.15975068467270248,
                 kR3Ft = 2.3843244137615325;
constexpr double kR4Ak1 = 1.8563436186860984, kR4Ak2 = 8.505380858179802,
                 kR4Ak3 = 2.084075136023188, kR4Ft = 0.23961465182046704;
constexpr double kB1 = 0.9141833654740184, kB2 = 1.0683501417119239, kB3 = 0.14263724795512756,
                 kB4 = 0.2962835903571477;
constexpr double kE1 = -0.5317978980775235, kE2 = -0.7100095661256977,
                 kE3 = 0.20172786521684036, kE4 = 0.2962835903571477;

// IWORK positions (1-based).
constexpr int kIwNstep = 1, kIwNfcn = 2, kIwNjac = 3, kIwNdec = 4, kIwNrejct = 5, kIwNoutsh = 6,
              kIwReject = 7, kIwRestore = 8, kIwEval = 9, kIwStarted = 10, kIwRequest = 11,
              kIwPivots = 14;
constexpr int kIwFixed = 13;
// EVAL: what is known at the current point.
constexpr int kEvalNothing = 0, kEvalFx = 1, kEvalJacobian = 2, kEvalFtPerStep = 3;

constexpr int kMsgMaxStepZero = kernel::rpderr::kHmaxNotPositive;

std::int64_t realNeed(std::int64_t n) { return 2 * n * (n + 3) + 3; }

// The partition of RWORK.
struct Grk4tWork {
    std::size_t n;
    double* rwork;
    double& tsave() const { return rwork[0]; }
    double& hnext() const { return rwork[1]; }
    double& dir() const { return rwork[2]; }
    double* J() const { return rwork + 3; }
    double* E() const { return rwork + 3 + n * n; }
    double* ysave() const { return E(); }
    double* fx() const { return rwork + 3 + 2 * n * n; }
    double* ft() const { return fx() + n; }
    double* ak1() const { return fx() + 2 * n; }
    double* ak2() const { return fx() + 3 * n; }
    double* ak3() const { return fx() + 4 * n; }
    double* ak4() const { return fx() + 5 * n; }
};

// The forward increment in time for h*df/dt: the step's own share
// max(1e-9, 1e-7 |h|), but never fewer than kTimeUlps units in the last place
// of t, so that far from t = 0 the clock still holds it; the quotient divides
// by what t + dt really holds.
constexpr double kTimeUlps = 256;
double timeIncrement(double t, double h) {
    const double ulp = std::nextafter(std::fabs(t), HUGE_VAL) - std::fabs(t);
    return std::max({kDiffFloor, 1e-7 * std::fabs(h), kTimeUlps * ulp});
}

// The event query at (t, y): true when the model has an event pending.
bool eventPending(Rhs F, int* request, double t, double* y, double* yp, double* rpar, int* ipar) {
    request[kernel::request::kAccepted] = 1;
    (void)F(request, &t, y, yp, rpar, ipar);
    const bool pending = request[kernel::request::kAccepted] == 1;
    request[kernel::request::kFlag] = request[kernel::request::kAccepted] = 0;
    return pending;
}

// The result of a step of the call that does not end it.
constexpr int kGoOn = -1;

// RPDOR2 with selector 0: one call from T towards TOUT, step by step; each
// step evaluates what the point lacks, then tries step sizes until one
// passes the error test.
class Grk4tCall {
public:
    // The call's own record, read in place; n its NEQ.
    Grk4tCall(const kernel::IntegratorCall& a, int n)
        : a_(a), n_(n), info_{a.INFO, kernel::info::kLength},
          options_{a.OPTIONS, kernel::options::kLength}, stats_{a.STATS, kernel::stats::kLength},
          iw_{a.IWORK, kIwFixed}, w_{static_cast<std::size_t>(n), a.RWORK}, N_(w_.n),
          request_(&iw_(kIwRequest)), ipvt_(a.IWORK + kIwPivots - 1), fx_(w_.fx()), ft_(w_.ft()),
          ak1_(w_.ak1()), ak2_(w_.ak2()), ak3_(w_.ak3()), ak4_(w_.ak4()),
          vector_(info_(kernel::info::kVectorTolerances) == 1),
          events_(info_(kernel::info::kStopAtEvents) == 1) {}

    // 0 with IDID set, 1 when F or JAC failed.
    int run();

private:
    // A new problem's direction and counters; the extrapolation of the last
    // call undone.
    void enter();
    // F and the Jacobian at the point, as far as they are not known; 1 failed.
    int evaluatePoint();
    // Whether the tolerances ask for more than a forward difference gives.
    bool centralDifferences() const;
    // The difference Jacobian into J; 1 when F failed.
    int forwardJacobian();
    int centralJacobian();
    // The first step size: OPTIONS(H0), or from the Jacobian's norms.
    double initialStep() const;
    // Tries step sizes from H_ until one is accepted; kGoOn, or the result
    // that ends the call.
    int attempts();
    // The step size of this attempt within HMAX, TSTOP and TOUT.
    void limitStep();
    // The four stages of the attempt with step h_; 1 failed.
    int stages();
    // The weighted error of the attempt into err_; kGoOn, or the result
    // that ends the call (a zero weight, tolerances raised).
    int errorNorm();
    // The accepted step taken: T, Y, the next step size; kGoOn, or the
    // result that ends the call.
    int takeStep();
    int fail() const {
        kernel::traceRoutine("RPDOR2");
        return 1;
    }
    void clearRequest() const {
        request_[kernel::request::kFlag] = request_[kernel::request::kAccepted] = 0;
    }

    const kernel::IntegratorCall& a_;
    int n_;
    base::Vec1<int> info_;
    base::Vec1<double> options_;
    base::Vec1<int> stats_;
    base::Vec1<int> iw_;
    const Grk4tWork w_;
    const std::size_t N_;
    int* request_;
    int* ipvt_;
    double* fx_;
    double* ft_;
    double* ak1_;
    double* ak2_;
    double* ak3_;
    double* ak4_;
    const bool vector_;
    const bool events_;
    double dir_ = 1.0;
    double teps_ = 0.0;
    const double tolmin_ = 1e-7 * std::sqrt(1e-7);
    int stepsAtEntry_ = 0;
    // The step size to try, that of the attempt, its factor and error.
    double H_ = 0;
    double h_ = 0;
    double fac_ = 1;
    double err_ = 0;
    bool last_ = false;
};

int Grk4tCall::run() {
    enter();
    for (;;) {
        if (iw_(kIwEval) < kEvalFx) {
            clearRequest();
            if (a_.rightHandSide(request_, a_.T, a_.Y, fx_, a_.RPAR, a_.IPAR) != 0) return fail();
            ++iw_(kIwNfcn);
            iw_(kIwEval) = kEvalFx;
        }
        if (std::fabs(*a_.TOUT - *a_.T) <= teps_) {
            w_.tsave() = *a_.T;
            std::copy(a_.Y, a_.Y + N_, w_.ysave());
            for (std::size_t i = 0; i < N_; ++i) a_.Y[i] += (*a_.TOUT - *a_.T) * fx_[i];
            *a_.T = *a_.TOUT;
            iw_(kIwRestore) = 1;
            options_(kernel::options::kLastStep) = 0;
            options_(kernel::options::kNextStep) = w_.hnext();
            options_(kernel::options::kTime) = *a_.TOUT;
            *a_.IDID = events_ && eventPending(a_.rightHandSide, request_, *a_.T, a_.Y, ak1_, a_.RPAR, a_.IPAR)
                         ? kernel::idid::kEventStop
                         : kernel::idid::kToutReached;
            return 0;
        }
        if (evaluatePoint() != 0) return fail();
        if (H_ == 0) {
            H_ = w_.hnext();
            if (H_ == 0) H_ = initialStep();
        }
        if (const int rc = attempts(); rc != kGoOn) return rc;
        if (const int rc = takeStep(); rc != kGoOn) return rc;
    }
}

void Grk4tCall::enter() {
    if (info_(kernel::info::kStart) == kernel::start::kNewProblem) {
        *a_.IDID = kernel::idid::kRefused;
        w_.dir() = *a_.TOUT - *a_.T >= 0 ? 1.0 : -1.0;
        w_.hnext() = 0;
        for (int k = kIwNstep; k <= kIwEval; ++k) iw_(k) = 0;
    }
    dir_ = w_.dir();
    teps_ = 100 * kUround * std::max(std::fabs(*a_.T), std::fabs(*a_.TOUT));
    if (iw_(kIwRestore) == 1) {
        // The short last step or the extrapolation of the last call is undone.
        *a_.T = w_.tsave();
        std::copy(w_.ysave(), w_.ysave() + N_, a_.Y);
        iw_(kIwRestore) = 0;
        clearRequest();
    }
    H_ = 0;
    stepsAtEntry_ = iw_(kIwNstep);
    clearStepRange(a_.OPTIONS);
}

bool Grk4tCall::centralDifferences() const {
    const int ntol = vector_ ? n_ : 1;
    for (int i = 0; i < ntol; ++i) {
        const double tol = a_.RTOL[i] > 0 ? a_.RTOL[i] : a_.ATOL[i];
        if (tol < kForwardTolerance) return true;
    }
    return false;
}

int Grk4tCall::forwardJacobian() {
    double* J = w_.J();
    for (std::size_t i = 0; i < N_; ++i) {
        const double yi = a_.Y[i];
        const double delta = withSignOf(std::max(1e-7 * std::fabs(yi), kDiffFloor), yi);
        a_.Y[i] = yi + delta;
        const int failed = a_.rightHandSide(request_, a_.T, a_.Y, ft_, a_.RPAR, a_.IPAR);
        a_.Y[i] = yi;
        if (failed != 0) return 1;
        for (std::size_t r = 0; r < N_; ++r) J[i * N_ + r] = (ft_[r] - fx_[r]) / delta;
    }
    iw_(kIwNfcn) += n_;
    return 0;
}

// Central differences: f at y + delta e_i into FT and at y - delta e_i into
// AK1 (free until the stages), divided by the span the two points really have.
int Grk4tCall::centralJacobian() {
    double* J = w_.J();
    for (std::size_t i = 0; i < N_; ++i) {
        const double yi = a_.Y[i];
        const double delta = std::max(kCentralShare * std::fabs(yi), kCentralFloor);
        const double up = yi + delta, down = yi - delta;
        a_.Y[i] = up;
        int failed = a_.rightHandSide(request_, a_.T, a_.Y, ft_, a_.RPAR, a_.IPAR);
        if (failed == 0) {
            a_.Y[i] = down;
            failed = a_.rightHandSide(request_, a_.T, a_.Y, ak1_, a_.RPAR, a_.IPAR);
        }
        a_.Y[i] = yi;
        if (failed != 0) return 1;
        const double span = up - down;
        for (std::size_t r = 0; r < N_; ++r) J[i * N_ + r] = (ft_[r] - ak1_[r]) / span;
    }
    iw_(kIwNfcn) += 2 * n_;
    return 0;
}

int Grk4tCall::evaluatePoint() {
    double* J = w_.J();
    if (iw_(kIwEval) >= kEvalJacobian) return 0;
    if (info_(kernel::info::kJacobian) == 0) {
        if (const int rc = centralDifferences() ? centralJacobian() : forwardJacobian(); rc != 0)
            return rc;
    } else {
        std::fill(J, J + N_ * N_, 0.0);
        std::copy(a_.Y, a_.Y + N_, ft_);
        int nrow = n_;
        if (a_.odeJacobian(request_, a_.T, ft_, J, &nrow, a_.RPAR, a_.IPAR) != 0) return 1;
    }
    ++iw_(kIwNjac);
    iw_(kIwEval) = kEvalJacobian;
    return 0;
}

double Grk4tCall::initialStep() const {
    if (info_(kernel::info::kH0) == 1) return std::fabs(options_(kernel::options::kH0)) * dir_;
    const double* J = w_.J();
    double colMax = 0, rowMax = 0;
    for (std::size_t c = 0; c < N_; ++c) {
        double sum = 0;
        for (std::size_t r = 0; r < N_; ++r) sum += std::fabs(J[c * N_ + r]);
        colMax = std::max(colMax, sum);
    }
    for (std::size_t r = 0; r < N_; ++r) {
        double sum = 0;
        for (std::size_t c = 0; c < N_; ++c) sum += std::fabs(J[c * N_ + r]);
        rowMax = std::max(rowMax, sum);
    }
    const double hj = std::sqrt(colMax * rowMax);
    const double tinv = std::max(100 / std::max(std::fabs(*a_.T), std::fabs(*a_.TOUT)), hj);
    return dir_ * std::max(1 / tinv, 10 * teps_);
}

int Grk4tCall::attempts() {
    h_ = 0;
    fac_ = 1;
    err_ = 0;
    last_ = false;
    const double* J = w_.J();
    for (;;) {
        if (iw_(kIwNstep) - stepsAtEntry_ > kAttemptsPerCall) {
            *a_.IDID = kernel::idid::kManySteps;
            return 0;
        }
        if (*a_.T + 0.1 * H_ == *a_.T) {
            *a_.IDID = kernel::idid::kErrorTest;
            return 0;
        }
        limitStep();
        double* E = w_.E();
        for (std::size_t k = 0; k < N_ * N_; ++k) E[k] = -J[k];
        for (std::size_t k = 0; k < N_; ++k) E[k * N_ + k] += 1 / (h_ * kGamma);
        int singular = 0;
        numerics::denseLuFactor(E, &n_, &n_, ipvt_, &singular);
        ++iw_(kIwNdec);
        if (singular != 0) {
            H_ = 0.75 * h_;
            continue;
        }
        if (stages() != 0) return fail();
        if (const int rc = errorNorm(); rc != kGoOn) return rc;
        const bool accepted = err_ <= 1;
        fac_ = std::pow(err_, 0.25) / 0.9;
        if (!(last_ && accepted)) {
            // A NaN factor shrinks the step most.
            fac_ = std::isnan(fac_) ? 2.5 : std::clamp(fac_, 0.4, 2.5);
            if (iw_(kIwReject) == 1) fac_ = std::max(fac_, 1.0);
        }
        if (accepted || w_.hnext() != 0) ++iw_(kIwNstep);
        if (accepted) return kGoOn;
        if (w_.hnext() != 0) ++iw_(kIwNrejct);
        iw_(kIwReject) = 1;
        for (std::size_t i = 0; i < N_; ++i) ft_[i] /= h_;
        iw_(kIwEval) = kEvalFtPerStep;
        H_ = h_ / fac_;
    }
}

void Grk4tCall::limitStep() {
    if (info_(kernel::info::kHmax) == 1 &&
        std::fabs(options_(kernel::options::kHmax)) < std::fabs(H_))
        H_ = std::fabs(options_(kernel::options::kHmax)) * dir_;
    if (info_(kernel::info::kTstop) == 1) {
        const double tstop = options_(kernel::options::kTstop);
        if ((*a_.T + H_ - tstop) * dir_ > 0) H_ = tstop - *a_.T;
        else if ((*a_.T + 2 * H_ - tstop) * dir_ > 0) H_ = (tstop - *a_.T) / 2;
    }
    h_ = H_;
    last_ = false;
    if (std::fabs(*a_.TOUT - *a_.T) < std::fabs(H_)) {
        h_ = *a_.TOUT - *a_.T;
        last_ = true;
    }
}

int Grk4tCall::stages() {
    const double h = h_;
    double* E = w_.E();
    if (iw_(kIwEval) < kEvalFtPerStep) {
        double td = *a_.T + timeIncrement(*a_.T, h);
        const double applied = td - *a_.T;
        if (a_.rightHandSide(request_, &td, a_.Y, ft_, a_.RPAR, a_.IPAR) != 0) return 1;
        for (std::size_t i = 0; i < N_; ++i) ft_[i] = h * ((ft_[i] - fx_[i]) / applied);
        ++iw_(kIwNfcn);
    } else {
        for (std::size_t i = 0; i < N_; ++i) ft_[i] *= h;
        iw_(kIwEval) = kEvalJacobian;
    }
    const int job = 0;
    for (std::size_t i = 0; i < N_; ++i) ak1_[i] = fx_[i] / kGamma + ft_[i];
    numerics::denseLuSolve(E, &n_, &n_, ipvt_, ak1_, &job);
    for (std::size_t i = 0; i < N_; ++i) ak4_[i] = a_.Y[i] + kA21 * ak1_[i];
    double t2 = *a_.T + kC2 * h;
    if (a_.rightHandSide(request_, &t2, ak4_, ak2_, a_.RPAR, a_.IPAR) != 0) return 1;
    for (std::size_t i = 0; i < N_; ++i)
        ak2_[i] = ak2_[i] / kGamma - kR2Ak1 * ak1_[i] / h - kR2Ft * ft_[i];
    numerics::denseLuSolve(E, &n_, &n_, ipvt_, ak2_, &job);
    for (std::size_t i = 0; i < N_; ++i) ak4_[i] = a_.Y[i] + kA31 * ak1_[i] + kA32 * ak2_[i];
    double t3 = *a_.T + kC3 * h;
    if (a_.rightHandSide(request_, &t3, ak4_, ak3_, a_.RPAR, a_.IPAR) != 0) return 1;
    for (std::size_t i = 0; i < N_; ++i) {
        ak4_[i] = ak3_[i] / kGamma;
        ak3_[i] = ak4_[i] + (kR3Ak1 * ak1_[i] + kR3Ak2 * ak2_[i]) / h + kR3Ft * ft_[i];
    }
    numerics::denseLuSolve(E, &n_, &n_, ipvt_, ak3_, &job);
    for (std::size_t i = 0; i < N_; ++i)
        ak4_[i] = ak4_[i] - (kR4Ak1 * ak1_[i] + kR4Ak2 * ak2_[i] + kR4Ak3 * ak3_[i]) / h -
                  kR4Ft * ft_[i];
    numerics::denseLuSolve(E, &n_, &n_, ipvt_, ak4_, &job);
    iw_(kIwNfcn) += 2;
    return 0;
}

// As a root mean square scaled by its running maximum.
int Grk4tCall::errorNorm() {
    double skMax = 0, eMax = 0, sum = 0;
    for (std::size_t i = 0; i < N_; ++i) {
        const std::size_t t = vector_ ? i : 0;
        const double sk = a_.RTOL[t] * std::fabs(a_.Y[i]) + a_.ATOL[t];
        if (sk == 0) {
            stats_(grk4t::stats::kLargestErrorComponent) = static_cast<int>(i + 1);
            iw_(kIwEval) = kEvalNothing;
            *a_.IDID = kernel::idid::kWeightNotPositive;
            return 0;
        }
        skMax = std::max(skMax, sk);
        const double e =
            std::fabs(kE1 * ak1_[i] + kE2 * ak2_[i] + kE3 * ak3_[i] + kE4 * ak4_[i]) / sk;
        if (e > eMax) {
            sum = sum * (eMax / e) * (eMax / e) + 1;
            eMax = e;
            stats_(grk4t::stats::kLargestErrorComponent) = static_cast<int>(i + 1);
        } else if (eMax > 0) {
            sum += (e / eMax) * (e / eMax);
        } else if (std::isnan(e)) {
            sum = e;
        }
    }
    err_ = eMax * std::sqrt(sum / n_);
    if (std::isnan(sum)) err_ = sum;
    if (skMax < tolmin_) {
        const double factor = tolmin_ / skMax;
        const int ntol = vector_ ? n_ : 1;
        for (int i = 0; i < ntol; ++i) {
            a_.RTOL[i] *= factor;
            a_.ATOL[i] *= factor;
        }
        options_(kernel::options::kToleranceFactor) = factor;
        *a_.IDID = kernel::idid::kToleranceRaised;
        return 0;
    }
    return kGoOn;
}

int Grk4tCall::takeStep() {
    const double h = h_;
    options_(kernel::options::kLastStep) = h;
    options_(kernel::options::kTime) = *a_.T + h;
    if (std::fabs(h) > 0.2 * std::fabs(H_)) {
        iw_(kIwReject) = 0;
        noteAcceptedStep(a_.OPTIONS, h);
        *a_.IDID = kernel::idid::kTstopReached;
    } else {
        // A short last step before TOUT: the next call goes on from here
        // with the full step.
        w_.tsave() = *a_.T;
        std::copy(a_.Y, a_.Y + N_, w_.ysave());
        for (std::size_t i = 0; i < N_; ++i) ft_[i] /= h;
        iw_(kIwRestore) = 1;
        iw_(kIwEval) = kEvalFtPerStep;
        *a_.IDID = kernel::idid::kToutReached;
    }
    if (!last_) {
        H_ = h / fac_;
        *a_.T += h;
        w_.hnext() = H_;
    } else {
        *a_.T = *a_.TOUT;
        w_.hnext() = H_;
        if (std::fabs(h) < std::fabs(H_) * fac_)
            w_.hnext() = std::max(std::fabs(h) / fac_, std::fabs(H_) / 2.5) * dir_;
        if (std::fabs(h) < 0.8 * std::fabs(H_)) ++iw_(kIwNoutsh);
    }
    options_(kernel::options::kNextStep) = w_.hnext();
    for (std::size_t i = 0; i < N_; ++i)
        a_.Y[i] += kB1 * ak1_[i] + kB2 * ak2_[i] + kB3 * ak3_[i] + kB4 * ak4_[i];
    if (iw_(kIwRestore) == 0) iw_(kIwEval) = kEvalNothing;
    if (events_ && eventPending(a_.rightHandSide, request_, *a_.T, a_.Y, ak1_, a_.RPAR, a_.IPAR)) {
        *a_.IDID = kernel::idid::kEventStop;
        return 0;
    }
    if (iw_(kIwNoutsh) > 10 && iw_(kIwNoutsh) > 0.9 * iw_(kIwNstep)) {
        *a_.IDID = kernel::idid::kShortInterval;
        return 0;
    }
    if ((*a_.T - *a_.TOUT) * dir_ + 1e-14 > 0) return 0;
    if (info_(kernel::info::kIntermediateOutput) == 1) {
        *a_.IDID = kernel::idid::kStep;
        return 0;
    }
    return kGoOn;
}

// RPDOR2 with selector 0: 0 with IDID set, 1 when F or JAC failed.
int integrate(const kernel::IntegratorCall& a, int n) { return Grk4tCall(a, n).run(); }

}  // namespace

kernel::WorkLengths grk4tWorkLengths(const kernel::WorkLengthInputs& in) {
    return {in.N + kIwFixed, realNeed(in.N)};
}

int RPDOR1(const kernel::IntegratorCall& a) {
    auto refuse = []() {
        kernel::traceRoutine("RPDOR1");
        return 1;
    };
    if (a.rightHandSide == nullptr || a.NEQ == nullptr || a.T == nullptr || a.Y == nullptr || a.TOUT == nullptr ||
        a.INFO == nullptr || a.RTOL == nullptr || a.ATOL == nullptr || a.OPTIONS == nullptr ||
        a.STATS == nullptr || a.IDID == nullptr || a.RWORK == nullptr || a.LRW == nullptr ||
        a.IWORK == nullptr || a.LIW == nullptr || (a.INFO[kernel::info::kJacobian - 1] == 1 && a.odeJacobian == nullptr))
        return refuse();
    base::Vec1<int> info{a.INFO, kernel::info::kLength};
    base::Vec1<double> options{a.OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{a.STATS, kernel::stats::kLength};
    if (info(kernel::info::kStart) == kernel::start::kFailed) {
        reportIllegalInput(kernel::rpderr::kInfoMinusOne, {}, {});
        return refuse();
    }
    for (int k : {kernel::info::kStart, kernel::info::kVectorTolerances,
                  kernel::info::kIntermediateOutput, kernel::info::kTstop,
                  kernel::info::kJacobian, kernel::info::kHmax, kernel::info::kH0,
                  kernel::info::kStopAtEvents}) {
        if (info(k) != 0 && info(k) != 1) {
            reportIllegalInput(kernel::rpderr::kInfoNotZeroOne, {}, {});
            return refuse();
        }
    }
    const int n = *a.NEQ;
    if (n < 1) {
        reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
        return refuse();
    }
    const std::int64_t needR = realNeed(n);
    if (*a.LRW < needR) {
        reportIllegalInput(kernel::rpderr::kRealWorkShort, {},
                           {static_cast<int>(std::min<std::int64_t>(needR, INT32_MAX)), *a.LRW});
        return refuse();
    }
    if (*a.LIW < n + kIwFixed) {
        reportIllegalInput(kernel::rpderr::kIntegerWorkShort, {}, {n + kIwFixed, *a.LIW});
        return refuse();
    }
    const int ntol = info(kernel::info::kVectorTolerances) == 1 ? n : 1;
    for (int i = 0; i < ntol; ++i) {
        if (a.RTOL[i] < 0 || a.ATOL[i] < 0 || (a.RTOL[i] == 0 && a.ATOL[i] == 0)) {
            reportIllegalInput(a.RTOL[i] < 0   ? kernel::rpderr::kRtolNegative
                               : a.ATOL[i] < 0 ? kernel::rpderr::kAtolNegative
                                             : kernel::rpderr::kWeightNotPositive,
                               {}, {});
            return refuse();
        }
    }
    base::Vec1<int> iw{a.IWORK, kIwFixed};
    const bool start = info(kernel::info::kStart) == kernel::start::kNewProblem;
    if (!start && iw(kIwStarted) != 1) {
        reportIllegalInput(kernel::rpderr::kNotInitialized, {}, {});
        return refuse();
    }
    const double tstop = options(kernel::options::kTstop);
    const bool tstopSet = info(kernel::info::kTstop) == 1;
    if (tstopSet && (tstop - *a.TOUT) * (*a.TOUT - *a.T) < 0) {
        reportIllegalInput(kernel::rpderr::kTstopBeforeTout, {tstop, *a.TOUT}, {});
        return refuse();
    }
    if (info(kernel::info::kHmax) == 1 && options(kernel::options::kHmax) == 0) {
        reportIllegalInput(kMsgMaxStepZero, {options(kernel::options::kHmax)}, {});
        return refuse();
    }
    if (start && info(kernel::info::kH0) == 1 && options(kernel::options::kH0) == 0) {
        reportIllegalInput(kernel::rpderr::kH0Zero, {}, {});
        return refuse();
    }
    const double dir = a.RWORK[2];
    if (tstopSet && (start ? (tstop - *a.T) * (*a.TOUT - *a.T) < 0 : (tstop - *a.T) * dir < 0)) {
        reportIllegalInput(kernel::rpderr::kTstopBehindT, {tstop, *a.T}, {});
        return refuse();
    }
    if (!start && (*a.TOUT - *a.T) * dir < 0) {
        reportIllegalInput(kernel::rpderr::kDirectionChanged, {*a.TOUT}, {});
        return refuse();
    }
    if (start) iw(kIwStarted) = 1;
    if (integrate(a, n) != 0)
        return refuse();
    info(kernel::info::kStart) = *a.IDID > 0 ? kernel::start::kContinue : kernel::start::kFailed;
    // The statistics in the positions the kernel reads them from.
    stats(kernel::stats::kEvaluations) = iw(kIwNfcn);
    stats(kernel::stats::kJacobians) = iw(kIwNjac);
    stats(kernel::stats::kSteps) = iw(kIwNstep) - iw(kIwNrejct);
    stats(kernel::stats::kErrorTestFailures) = iw(kIwNrejct);
    return 0;
}

namespace {
constexpr kernel::MethodRow kGrk4tRows[] = {
    {kernel::kMethodGrk4t, "GRK4T",
     "One-step solver for stiff and oscillating ODEs. Generalized Runge-Kutta of order 3/4 (grk4t)",
     {0, 4, 0, 1, 0, 1, 0, 0}, kernel::Stiffness::kYes, "4", false, false,
     kernel::DefaultFor::kNone, {}},
};
}  // namespace

kernel::IntegrationMethod grk4tMethod() {
    return {kGrk4tRows, 1, "GRK4T", &grk4tWorkLengths, &RPDOR1};
}

}  // namespace integrators
