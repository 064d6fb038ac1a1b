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
#include "kernel/driver/integrator_codes.h"
#include "kernel/messages/numbered_messages.h"
#include "solvers/linpack/linpack.h"
#include "kernel/driver/method_catalogue.h"

namespace integrators {

namespace {

using Rhs = int (*)(int*, double*, double*, double*, double*, int*);
using Jac = int (*)(int*, double*, double*, double*, int*, double*, int*);

constexpr double kUround = 1e-14;
constexpr int kAttemptsPerCall = 500;
constexpr double kDiffFloor = 9.99999977648258e-10;  // the single-precision 1e-9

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

// The event query at (t, y): true when the model has an event pending.
bool eventPending(Rhs F, int* request, double t, double* y, double* yp, double* rpar, int* ipar) {
    request[kernel::request::kAccepted] = 1;
    (void)F(request, &t, y, yp, rpar, ipar);
    const bool pending = request[kernel::request::kAccepted] == 1;
    request[kernel::request::kFlag] = request[kernel::request::kAccepted] = 0;
    return pending;
}

// RPDOR2 with selector 0: 0 with IDID set, 1 when F or JAC failed.
int integrate(Rhs F, int n, double* T, double* Y, double* TOUT, int* INFO, double* RTOL,
              double* ATOL, double* OPTIONS, int* STATS, int* IDID, double* RWORK, int* IWORK,
              double* RPAR, int* IPAR, Jac JAC) {
    base::Vec1<int> info{INFO, kernel::info::kLength};
    base::Vec1<double> options{OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{STATS, kernel::stats::kLength};
    base::Vec1<int> iw{IWORK, kIwFixed};
    const Grk4tWork w{static_cast<std::size_t>(n), RWORK};
    const std::size_t N = w.n;
    int* request = &iw(kIwRequest);
    int* ipvt = IWORK + kIwPivots - 1;
    double* fx = w.fx();
    double* ft = w.ft();
    double* ak1 = w.ak1();
    double* ak2 = w.ak2();
    double* ak3 = w.ak3();
    double* ak4 = w.ak4();
    const bool vector = info(kernel::info::kVectorTolerances) == 1;
    const bool events = info(kernel::info::kStopAtEvents) == 1;
    auto fail = []() {
        kernel::traceRoutine("RPDOR2");
        return 1;
    };
    auto clearRequest = [request]() {
        request[kernel::request::kFlag] = request[kernel::request::kAccepted] = 0;
    };

    if (info(kernel::info::kStart) == kernel::start::kNewProblem) {
        *IDID = kernel::idid::kRefused;
        w.dir() = *TOUT - *T >= 0 ? 1.0 : -1.0;
        w.hnext() = 0;
        for (int k = kIwNstep; k <= kIwEval; ++k) iw(k) = 0;
    }
    const double dir = w.dir();
    const double teps = 100 * kUround * std::max(std::fabs(*T), std::fabs(*TOUT));
    const double tolmin = 1e-7 * std::sqrt(1e-7);
    if (iw(kIwRestore) == 1) {
        // The short last step or the extrapolation of the last call is undone.
        *T = w.tsave();
        std::copy(w.ysave(), w.ysave() + N, Y);
        iw(kIwRestore) = 0;
        clearRequest();
    }
    double H = 0;
    const int stepsAtEntry = iw(kIwNstep);
    clearStepRange(OPTIONS);

    for (;;) {
        if (iw(kIwEval) < kEvalFx) {
            clearRequest();
            if (F(request, T, Y, fx, RPAR, IPAR) != 0) return fail();
            ++iw(kIwNfcn);
            iw(kIwEval) = kEvalFx;
        }
        if (std::fabs(*TOUT - *T) <= teps) {
            w.tsave() = *T;
            std::copy(Y, Y + N, w.ysave());
            for (std::size_t i = 0; i < N; ++i) Y[i] += (*TOUT - *T) * fx[i];
            *T = *TOUT;
            iw(kIwRestore) = 1;
            options(kernel::options::kLastStep) = 0;
            options(kernel::options::kNextStep) = w.hnext();
            options(kernel::options::kTime) = *TOUT;
            *IDID = events && eventPending(F, request, *T, Y, ak1, RPAR, IPAR)
                        ? kernel::idid::kEventStop
                        : kernel::idid::kToutReached;
            return 0;
        }
        double* J = w.J();
        if (iw(kIwEval) < kEvalJacobian) {
            if (info(kernel::info::kJacobian) == 0) {
                for (std::size_t i = 0; i < N; ++i) {
                    const double yi = Y[i];
                    const double delta = yi >= 0 ? std::max(1e-7 * std::fabs(yi), kDiffFloor)
                                                 : -std::max(1e-7 * std::fabs(yi), kDiffFloor);
                    Y[i] = yi + delta;
                    const int failed = F(request, T, Y, ft, RPAR, IPAR);
                    Y[i] = yi;
                    if (failed != 0) return fail();
                    for (std::size_t r = 0; r < N; ++r) J[i * N + r] = (ft[r] - fx[r]) / delta;
                }
                iw(kIwNfcn) += n;
            } else {
                std::fill(J, J + N * N, 0.0);
                std::copy(Y, Y + N, ft);
                int nrow = n;
                if (JAC(request, T, ft, J, &nrow, RPAR, IPAR) != 0) return fail();
            }
            ++iw(kIwNjac);
            iw(kIwEval) = kEvalJacobian;
        }
        if (H == 0) {
            H = w.hnext();
            if (H == 0) {
                if (info(kernel::info::kH0) == 1) {
                    H = std::fabs(options(kernel::options::kH0)) * dir;
                } else {
                    double colMax = 0, rowMax = 0;
                    for (std::size_t c = 0; c < N; ++c) {
                        double sum = 0;
                        for (std::size_t r = 0; r < N; ++r) sum += std::fabs(J[c * N + r]);
                        colMax = std::max(colMax, sum);
                    }
                    for (std::size_t r = 0; r < N; ++r) {
                        double sum = 0;
                        for (std::size_t c = 0; c < N; ++c) sum += std::fabs(J[c * N + r]);
                        rowMax = std::max(rowMax, sum);
                    }
                    const double hj = std::sqrt(colMax * rowMax);
                    const double tinv =
                        std::max(100 / std::max(std::fabs(*T), std::fabs(*TOUT)), hj);
                    H = dir * std::max(1 / tinv, 10 * teps);
                }
            }
        }

        // Attempts until one is accepted.
        double h = 0, fac = 1, err = 0;
        bool last = false;
        for (;;) {
            if (iw(kIwNstep) - stepsAtEntry > kAttemptsPerCall) {
                *IDID = kernel::idid::kManySteps;
                return 0;
            }
            if (*T + 0.1 * H == *T) {
                *IDID = kernel::idid::kErrorTest;
                return 0;
            }
            if (info(kernel::info::kHmax) == 1 &&
                std::fabs(options(kernel::options::kHmax)) < std::fabs(H))
                H = std::fabs(options(kernel::options::kHmax)) * dir;
            if (info(kernel::info::kTstop) == 1) {
                const double tstop = options(kernel::options::kTstop);
                if ((*T + H - tstop) * dir > 0) H = tstop - *T;
                else if ((*T + 2 * H - tstop) * dir > 0) H = (tstop - *T) / 2;
            }
            h = H;
            last = false;
            if (std::fabs(*TOUT - *T) < std::fabs(H)) {
                h = *TOUT - *T;
                last = true;
            }
            double* E = w.E();
            for (std::size_t k = 0; k < N * N; ++k) E[k] = -J[k];
            for (std::size_t k = 0; k < N; ++k) E[k * N + k] += 1 / (h * kGamma);
            int singular = 0;
            solvers::DGEFA(E, &n, &n, ipvt, &singular);
            ++iw(kIwNdec);
            if (singular != 0) {
                H = 0.75 * h;
                continue;
            }
            if (iw(kIwEval) < kEvalFtPerStep) {
                const double delta = std::max(std::fabs(kDiffFloor / h), 1e-7) * dir;
                double td = *T + delta * h;
                if (F(request, &td, Y, ft, RPAR, IPAR) != 0) return fail();
                for (std::size_t i = 0; i < N; ++i) ft[i] = (ft[i] - fx[i]) / delta;
                ++iw(kIwNfcn);
            } else {
                for (std::size_t i = 0; i < N; ++i) ft[i] *= h;
                iw(kIwEval) = kEvalJacobian;
            }
            const int job = 0;
            for (std::size_t i = 0; i < N; ++i) ak1[i] = fx[i] / kGamma + ft[i];
            solvers::DGESL(E, &n, &n, ipvt, ak1, &job);
            for (std::size_t i = 0; i < N; ++i) ak4[i] = Y[i] + kA21 * ak1[i];
            double t2 = *T + kC2 * h;
            if (F(request, &t2, ak4, ak2, RPAR, IPAR) != 0) return fail();
            for (std::size_t i = 0; i < N; ++i)
                ak2[i] = ak2[i] / kGamma - kR2Ak1 * ak1[i] / h - kR2Ft * ft[i];
            solvers::DGESL(E, &n, &n, ipvt, ak2, &job);
            for (std::size_t i = 0; i < N; ++i) ak4[i] = Y[i] + kA31 * ak1[i] + kA32 * ak2[i];
            double t3 = *T + kC3 * h;
            if (F(request, &t3, ak4, ak3, RPAR, IPAR) != 0) return fail();
            for (std::size_t i = 0; i < N; ++i) {
                ak4[i] = ak3[i] / kGamma;
                ak3[i] = ak4[i] + (kR3Ak1 * ak1[i] + kR3Ak2 * ak2[i]) / h + kR3Ft * ft[i];
            }
            solvers::DGESL(E, &n, &n, ipvt, ak3, &job);
            for (std::size_t i = 0; i < N; ++i)
                ak4[i] = ak4[i] - (kR4Ak1 * ak1[i] + kR4Ak2 * ak2[i] + kR4Ak3 * ak3[i]) / h -
                         kR4Ft * ft[i];
            solvers::DGESL(E, &n, &n, ipvt, ak4, &job);
            iw(kIwNfcn) += 2;

            // The weighted error, as a root mean square scaled by its
            // running maximum.
            double skMax = 0, eMax = 0, sum = 0;
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t t = vector ? i : 0;
                const double sk = RTOL[t] * std::fabs(Y[i]) + ATOL[t];
                if (sk == 0) {
                    stats(grk4t::stats::kLargestErrorComponent) = static_cast<int>(i + 1);
                    iw(kIwEval) = kEvalNothing;
                    *IDID = kernel::idid::kWeightNotPositive;
                    return 0;
                }
                skMax = std::max(skMax, sk);
                const double e =
                    std::fabs(kE1 * ak1[i] + kE2 * ak2[i] + kE3 * ak3[i] + kE4 * ak4[i]) / sk;
                if (e > eMax) {
                    sum = sum * (eMax / e) * (eMax / e) + 1;
                    eMax = e;
                    stats(grk4t::stats::kLargestErrorComponent) = static_cast<int>(i + 1);
                } else if (eMax > 0) {
                    sum += (e / eMax) * (e / eMax);
                } else if (std::isnan(e)) {
                    sum = e;
                }
            }
            err = eMax * std::sqrt(sum / n);
            if (std::isnan(sum)) err = sum;
            if (skMax < tolmin) {
                const double factor = tolmin / skMax;
                const int ntol = vector ? n : 1;
                for (int i = 0; i < ntol; ++i) {
                    RTOL[i] *= factor;
                    ATOL[i] *= factor;
                }
                options(kernel::options::kToleranceFactor) = factor;
                *IDID = kernel::idid::kToleranceRaised;
                return 0;
            }
            const bool accepted = err <= 1;
            fac = std::pow(err, 0.25) / 0.9;
            if (!(last && accepted)) {
                // A NaN factor shrinks the step most.
                fac = std::isnan(fac) ? 2.5 : std::clamp(fac, 0.4, 2.5);
                if (iw(kIwReject) == 1) fac = std::max(fac, 1.0);
            }
            if (accepted || w.hnext() != 0) ++iw(kIwNstep);
            if (accepted) break;
            if (w.hnext() != 0) ++iw(kIwNrejct);
            iw(kIwReject) = 1;
            for (std::size_t i = 0; i < N; ++i) ft[i] /= h;
            iw(kIwEval) = kEvalFtPerStep;
            H = h / fac;
        }

        options(kernel::options::kLastStep) = h;
        options(kernel::options::kTime) = *T + h;
        if (std::fabs(h) > 0.2 * std::fabs(H)) {
            iw(kIwReject) = 0;
            noteAcceptedStep(OPTIONS, h);
            *IDID = kernel::idid::kTstopReached;
        } else {
            // A short last step before TOUT: the next call goes on from here
            // with the full step.
            w.tsave() = *T;
            std::copy(Y, Y + N, w.ysave());
            for (std::size_t i = 0; i < N; ++i) ft[i] /= h;
            iw(kIwRestore) = 1;
            iw(kIwEval) = kEvalFtPerStep;
            *IDID = kernel::idid::kToutReached;
        }
        if (!last) {
            H = h / fac;
            *T += h;
            w.hnext() = H;
        } else {
            *T = *TOUT;
            w.hnext() = H;
            if (std::fabs(h) < std::fabs(H) * fac)
                w.hnext() = std::max(std::fabs(h) / fac, std::fabs(H) / 2.5) * dir;
            if (std::fabs(h) < 0.8 * std::fabs(H)) ++iw(kIwNoutsh);
        }
        options(kernel::options::kNextStep) = w.hnext();
        for (std::size_t i = 0; i < N; ++i)
            Y[i] += kB1 * ak1[i] + kB2 * ak2[i] + kB3 * ak3[i] + kB4 * ak4[i];
        if (iw(kIwRestore) == 0) iw(kIwEval) = kEvalNothing;
        if (events && eventPending(F, request, *T, Y, ak1, RPAR, IPAR)) {
            *IDID = kernel::idid::kEventStop;
            return 0;
        }
        if (iw(kIwNoutsh) > 10 && iw(kIwNoutsh) > 0.9 * iw(kIwNstep)) {
            *IDID = kernel::idid::kShortInterval;
            return 0;
        }
        if ((*T - *TOUT) * dir + 1e-14 > 0) return 0;
        if (info(kernel::info::kIntermediateOutput) == 1) {
            *IDID = kernel::idid::kStep;
            return 0;
        }
    }
}

}  // namespace

kernel::WorkLengths grk4tWorkLengths(const kernel::WorkLengthInputs& in) {
    return {in.N + kIwFixed, realNeed(in.N)};
}

int RPDOR1(Rhs F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO, double* RTOL,
           double* ATOL, double* OPTIONS, int* STATS, int* IDID, double* RWORK, int* LRW,
           int* IWORK, int* LIW, double* RPAR, int* IPAR, Jac JAC) {
    auto refuse = []() {
        kernel::traceRoutine("RPDOR1");
        return 1;
    };
    if (F == nullptr || NEQ == nullptr || T == nullptr || Y == nullptr || TOUT == nullptr ||
        INFO == nullptr || RTOL == nullptr || ATOL == nullptr || OPTIONS == nullptr ||
        STATS == nullptr || IDID == nullptr || RWORK == nullptr || LRW == nullptr ||
        IWORK == nullptr || LIW == nullptr || (INFO[kernel::info::kJacobian - 1] == 1 && JAC == nullptr))
        return refuse();
    base::Vec1<int> info{INFO, kernel::info::kLength};
    base::Vec1<double> options{OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{STATS, kernel::stats::kLength};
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
    const int n = *NEQ;
    if (n < 1) {
        reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
        return refuse();
    }
    const std::int64_t needR = realNeed(n);
    if (*LRW < needR) {
        reportIllegalInput(kernel::rpderr::kRealWorkShort, {},
                           {static_cast<int>(std::min<std::int64_t>(needR, INT32_MAX)), *LRW});
        return refuse();
    }
    if (*LIW < n + kIwFixed) {
        reportIllegalInput(kernel::rpderr::kIntegerWorkShort, {}, {n + kIwFixed, *LIW});
        return refuse();
    }
    const int ntol = info(kernel::info::kVectorTolerances) == 1 ? n : 1;
    for (int i = 0; i < ntol; ++i) {
        if (RTOL[i] < 0 || ATOL[i] < 0 || (RTOL[i] == 0 && ATOL[i] == 0)) {
            reportIllegalInput(RTOL[i] < 0   ? kernel::rpderr::kRtolNegative
                               : ATOL[i] < 0 ? kernel::rpderr::kAtolNegative
                                             : kernel::rpderr::kWeightNotPositive,
                               {}, {});
            return refuse();
        }
    }
    base::Vec1<int> iw{IWORK, kIwFixed};
    const bool start = info(kernel::info::kStart) == kernel::start::kNewProblem;
    if (!start && iw(kIwStarted) != 1) {
        reportIllegalInput(kernel::rpderr::kNotInitialized, {}, {});
        return refuse();
    }
    const double tstop = options(kernel::options::kTstop);
    const bool tstopSet = info(kernel::info::kTstop) == 1;
    if (tstopSet && (tstop - *TOUT) * (*TOUT - *T) < 0) {
        reportIllegalInput(kernel::rpderr::kTstopBeforeTout, {tstop, *TOUT}, {});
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
    const double dir = RWORK[2];
    if (tstopSet && (start ? (tstop - *T) * (*TOUT - *T) < 0 : (tstop - *T) * dir < 0)) {
        reportIllegalInput(kernel::rpderr::kTstopBehindT, {tstop, *T}, {});
        return refuse();
    }
    if (!start && (*TOUT - *T) * dir < 0) {
        reportIllegalInput(kernel::rpderr::kDirectionChanged, {*TOUT}, {});
        return refuse();
    }
    if (start) iw(kIwStarted) = 1;
    if (integrate(F, n, T, Y, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS, IDID, RWORK, IWORK, RPAR,
                  IPAR, JAC) != 0)
        return refuse();
    info(kernel::info::kStart) = *IDID > 0 ? kernel::start::kContinue : kernel::start::kFailed;
    // The statistics in the positions the kernel reads them from.
    stats(kernel::stats::kEvaluations) = iw(kIwNfcn);
    stats(kernel::stats::kJacobians) = iw(kIwNjac);
    stats(kernel::stats::kSteps) = iw(kIwNstep) - iw(kIwNrejct);
    stats(kernel::stats::kErrorTestFailures) = iw(kIwNrejct);
    return 0;
}

namespace {
int grk4tCall(kernel::IntegratorCall& a) {
    return RPDOR1(a.rightHandSide, a.NEQ, a.T, a.Y, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.OPTIONS, a.STATS, a.IDID, a.RWORK, a.LRW, a.IWORK, a.LIW, a.RPAR, a.IPAR, a.odeJacobian);
}
}  // namespace

kernel::IntegrationMethod grk4tMethod() {
    return {kernel::kMethodGrk4t, kernel::kMethodGrk4t, "GRK4T", &grk4tWorkLengths, &grk4tCall};
}

}  // namespace integrators
