// The interval routine of the Prince-Dormand pairs (RPDOL2, RPDOM2: one
// routine, the stage routine and the constants as parameters) and the
// drivers RPDOL1, RPDOM1 that map the integrator call onto it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/one_based.h"
#include "integrators/common/step_size.h"
#include "integrators/common/input_errors.h"
#include "integrators/common/integrator_flags.h"
#include "integrators/ode/dopri.h"
#include "kernel/driver/integrator_codes.h"
#include "kernel/run/kernel_state.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/driver/method_catalogue.h"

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
    int FurtherIntegratorGroup::*firstUse;
};

constexpr Pair kDopri5 = {"RPDOL1", "RPDOL2", 5, 4, 3, 1, 6, 5, 0.2, 59049.0, 1.889568e-4,
                          1000.0, true, &FurtherIntegratorGroup::dopri5Flag};
constexpr Pair kDopri8 = {"RPDOM1", "RPDOM2", 7, 3, 6, -1, 12, 8, 0.125, 43046721.0,
                          4.3046721e-9, 10.0, false, &FurtherIntegratorGroup::dopri8Flag};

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

// The interval routine: 0 with IFLAG set, 1 after a refused call or a failed
// evaluation. H points at the step, HOLD behind it; arrays are the stage
// arrays; SAVRE and SAVAE follow them.
int interval(const Pair& p, OdeRhs F, int* NEQ, double* Y, double* T, double* TOUT, int* INFO,
             double* RELERR, double* ABSERR, int* IFLAG, int* IDID, int* STATS, double* YP,
             double* H, double* const* arrays, double* SAVRE, double* SAVAE, int* NFE, int* KOP,
             int* INIT, int* JFLAG, int* KFLAG, double* RPAR, int* IPAR, double* OPTIONS) {
    base::Vec1<int> info{INFO, kernel::info::kLength};
    base::Vec1<int> stats{STATS, kernel::stats::kLength};
    double& hold = H[1];
    int request[kernel::request::kLength] = {};
    *IDID = 0;
    const int stepsAtEntry = stats(kernel::stats::kSteps);
    const int n = *NEQ;
    if (n < 1) {
        reportIllegalInput(kernel::rpderr::kNeqNotPositive, {}, {n});
        return fail(p.intervalTag, INFO);
    }
    if (*RELERR < 0) {
        reportIllegalInput(kernel::rpderr::kRtolNegative, {}, {});
        return fail(p.intervalTag, INFO);
    }
    if (*ABSERR < 0) {
        reportIllegalInput(kernel::rpderr::kAtolNegative, {}, {});
        return fail(p.intervalTag, INFO);
    }
    const std::size_t N = static_cast<std::size_t>(n);

    int mflag = std::abs(*IFLAG);
    if (mflag != 1) {
        if (*T == *TOUT && *KFLAG != 3) {
            reportIllegalInput(kernel::rpderr::kContinuationToutEqualsT, {*T}, {});
            return fail(p.intervalTag, INFO);
        }
        bool restore = false;
        if (mflag == 2) {
            if (*KFLAG == 3 || *INIT == 0) {
                restore = true;
            } else if (*KFLAG == 4) {
                // NFE counts on: the counters are totals of the problem.
            } else if ((*KFLAG == 5 && *ABSERR == 0) ||
                       (*KFLAG == 6 && *RELERR <= *SAVRE && *ABSERR <= *SAVAE)) {
                reportIllegalInput(kernel::rpderr::kInfoMinusOne, {}, {});
                return fail(p.intervalTag, INFO);
            }
        } else if (*IFLAG == 3) {
            restore = true;
        } else if (*IFLAG == 4) {
            restore = true;
        } else if (*IFLAG == 5 && *ABSERR > 0) {
            restore = true;
        } else {
            reportIllegalInput(kernel::rpderr::kInfoMinusOne, {}, {});
            return fail(p.intervalTag, INFO);
        }
        if (restore) {
            *IFLAG = *JFLAG;
            if (*KFLAG == 3) mflag = std::abs(*IFLAG);
        }
    }
    *JFLAG = *IFLAG;
    *KFLAG = 0;
    *SAVRE = *RELERR;
    *SAVAE = *ABSERR;
    if (*RELERR < kRelerrFloor) {
        *RELERR = kRelerrFloor;
        *IFLAG = *KFLAG = 3;
        return 0;
    }
    const double cfac = -0.1 * std::log10(*RELERR);
    double dt = *TOUT - *T;

    bool start = mflag == 1;
    if (start) {
        int& firstUse = integratorFlags().*(p.firstUse);
        if (firstUse != 0) {
            (void)(p.nextStageArray >= 0 ? dopri5Stages() : dopri8Stages());
            firstUse = 0;
        }
        *INIT = 0;
        *KOP = 0;
        if (F(request, T, Y, YP, RPAR, IPAR) != 0) return fail(p.intervalTag, INFO);
        *NFE = 1;
        if (*T == *TOUT) {
            *IFLAG = 2;
            return 0;
        }
    }
    if (start || *INIT == 0) {
        *INIT = 1;
        double h = std::fabs(dt);
        bool any = false;
        for (std::size_t k = 0; k < N; ++k) {
            const double tol = *RELERR * std::fabs(Y[k]) + *ABSERR;
            if (tol > 0) {
                any = true;
                const double ypk = std::fabs(YP[k]);
                if (ypk * std::pow(h, p.startPower) > tol) h = std::pow(tol / ypk, 1 / p.startPower);
            }
        }
        if (!any) h = 0;
        *H = std::max(h, kU26 * std::max(std::fabs(*T), std::fabs(dt)));
        *JFLAG = *IFLAG < 0 ? -2 : 2;
    }

    *H = dt < 0 ? -std::fabs(*H) : std::fabs(*H);
    if (std::fabs(*H) >= 2 * std::fabs(dt)) {
        ++*KOP;
        // Fires once: a count kept above the limit would refuse every later call.
        if (*KOP == kKopLimit) {
            *IFLAG = 7;
            return 0;
        }
    }
    if (std::fabs(dt) <= kU26 * std::fabs(*T)) {
        for (std::size_t k = 0; k < N; ++k) Y[k] += dt * YP[k];
        if (F(request, TOUT, Y, YP, RPAR, IPAR) != 0) return fail(p.intervalTag, INFO);
        ++*NFE;
        *T = *TOUT;
        *IFLAG = 2;
        return 0;
    }

    double* y1 = arrays[p.solutionArray];
    double* e = arrays[p.errorArray];
    std::vector<double> scratch(p.nextStageArray >= 0 ? 0 : 6 * N);
    bool output = false;
    const double scale = 2 / *RELERR;
    const double ae = scale * *ABSERR;
    bool firstAccepted = true;
    double errPrevious = 0;
    for (;;) {
        bool failed = false;
        const double hmin = kU26 * std::fabs(*T);
        dt = *TOUT - *T;
        if (std::fabs(dt) < 2 * std::fabs(*H)) {
            if (std::fabs(dt) <= std::fabs(*H) / 0.9) {
                output = true;
                *H = dt;
            } else {
                *H = dt / 2;
            }
        }
        double esttol = 0;
        for (;;) {
            if (stats(kernel::stats::kSteps) - stepsAtEntry > kStepsPerCall) {
                *IFLAG = *KFLAG = 4;
                return 0;
            }
            if (takeStep(p, request, F, NEQ, Y, T, H, YP, arrays, scratch, RPAR, IPAR) != 0)
                return fail(p.intervalTag, INFO);
            *NFE += p.stageEvaluations;
            double eeoet = 0;
            for (std::size_t k = 0; k < N; ++k) {
                const double et = std::fabs(Y[k]) + std::fabs(y1[k]) + ae;
                if (et <= 0) {
                    *IFLAG = *KFLAG = 5;
                    return 0;
                }
                const double ratio = std::fabs(e[k]) / et;
                // A NaN estimate must not be lost to the maximum.
                if (!(ratio <= eeoet)) eeoet = std::isnan(eeoet) ? eeoet : ratio;
            }
            // E of the 5(4) pair holds the step already: carrying it twice
            // would make the accepted error depend on the time unit.
            esttol = eeoet * scale * (p.errorCarriesH ? 1.0 : std::fabs(*H));
            if (esttol <= 1) break;
            // Rejected (also a NaN estimate, which shrinks the step most).
            failed = true;
            output = false;
            const double s = esttol < p.rejectLimit ? 0.9 / std::pow(esttol, p.exponent) : 0.1;
            *H *= s;
            if (!(std::fabs(*H) > hmin)) {
                *IFLAG = *KFLAG = 6;
                return 0;
            }
        }

        *T += *H;
        std::copy(y1, y1 + N, Y);
        if (p.nextStageArray >= 0) {
            const double* next = arrays[p.nextStageArray];
            std::copy(next, next + N, YP);
        } else {
            if (F(request, T, Y, YP, RPAR, IPAR) != 0) return fail(p.intervalTag, INFO);
            ++*NFE;
        }
        double s = 0;
        if (firstAccepted) {
            s = esttol <= p.smallError ? p.firstGrowth : 0.9 / std::pow(esttol, p.exponent);
            // Floored as every later error: a first error of 0 would make the
            // next factor 0 and the step collapse to the smallest.
            errPrevious = std::max(esttol, p.smallError);
            firstAccepted = false;
        } else {
            const double err = std::max(esttol, p.smallError);
            s = std::min(10.0, std::pow(cfac / err * errPrevious / err, p.exponent) * *H / hold);
            errPrevious = err;
        }
        if (failed) s = std::min(s, 1.0);
        hold = *H;
        noteAcceptedStep(OPTIONS, hold);
        const double hnew = std::max(std::fabs(*H) * s, hmin);
        *H = *H < 0 ? -hnew : hnew;
        ++stats(kernel::stats::kSteps);

        if (info(kernel::info::kStopAtEvents) == 1) {
            request[kernel::request::kAccepted] = 1;
            (void)F(request, T, Y, YP, RPAR, IPAR);
            if (request[kernel::request::kAccepted] == 1) {
                *IDID = kernel::idid::kEventStop;
                if (*IFLAG <= 0) {
                    *IFLAG = -2;
                } else {
                    *IFLAG = 2;
                    if (output) *T = *TOUT;
                }
                return 0;
            }
            request[kernel::request::kFlag] = request[kernel::request::kAccepted] = 0;
        }
        if (output) {
            *T = *TOUT;
            *IFLAG = 2;
            return 0;
        }
        if (*IFLAG <= 0) {
            *IFLAG = -2;
            return 0;
        }
    }
}

int driver(const Pair& p, OdeRhs F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO,
           double* RTOL, double* ATOL, double* OPTIONS, int* STATS, int* IDID, double* RWORK,
           int* IWORK, double* RPAR, int* IPAR) {
    if (F == nullptr || NEQ == nullptr || T == nullptr || Y == nullptr || TOUT == nullptr ||
        INFO == nullptr || RTOL == nullptr || ATOL == nullptr || OPTIONS == nullptr ||
        STATS == nullptr || IDID == nullptr || RWORK == nullptr || IWORK == nullptr) {
        kernel::traceRoutine(p.driverTag);
        if (INFO != nullptr) INFO[kernel::info::kStart - 1] = kernel::start::kFailed;
        return 1;
    }
    base::Vec1<int> info{INFO, kernel::info::kLength};
    base::Vec1<double> options{OPTIONS, kernel::options::kLength};
    base::Vec1<int> stats{STATS, kernel::stats::kLength};
    base::Vec1<int> iwork{IWORK, kIwIflag};
    if (info(kernel::info::kStart) == kernel::start::kFailed) {
        reportIllegalInput(kernel::rpderr::kInfoMinusOne, {*T}, {});
        return fail(p.driverTag, INFO);
    }
    for (int k : {kernel::info::kStart, kernel::info::kIntermediateOutput, kernel::info::kStopAtEvents}) {
        if (info(k) != 0 && info(k) != 1) {
            reportIllegalInput(kernel::rpderr::kInfoNotZeroOne, {}, {});
            return fail(p.driverTag, INFO);
        }
    }
    int iflag = 0;
    clearStepRange(OPTIONS);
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
    const std::size_t N = static_cast<std::size_t>(std::max(*NEQ, 0));
    double* h = RWORK + N;
    double* arrays[7] = {};
    for (int k = 0; k < p.stageArrays; ++k) arrays[k] = RWORK + (k + 1) * N + 2;
    double* saved = RWORK + (p.stageArrays + 1) * N + 2;
    if (interval(p, F, NEQ, Y, T, TOUT, INFO, RTOL, ATOL, &iflag, IDID, STATS, RWORK, h, arrays,
                 saved, saved + 1, &iwork(kIwNfe), &iwork(kIwKop), &iwork(kIwInit),
                 &iwork(kIwJflag), &iwork(kIwKflag), RPAR, IPAR, OPTIONS) != 0)
        return fail(p.driverTag, INFO);
    stats(kernel::stats::kEvaluations) = iwork(kIwNfe);
    options(dopri::options::kLastStep) = h[1];
    options(dopri::options::kNextStep) = h[0];
    iwork(kIwIflag) = iflag;
    if (iwork(kIwInit) == 1) info(kernel::info::kStart) = kernel::start::kContinue;
    switch (iflag) {
        case 2:
            if (*IDID != kernel::idid::kEventStop) *IDID = kernel::idid::kTstopReached;
            break;
        case -2: *IDID = kernel::idid::kStep; break;
        case 3: *IDID = kernel::idid::kToleranceRaised; break;
        case 4: *IDID = kernel::idid::kManySteps; break;
        case 5: *IDID = kernel::idid::kWeightNotPositive; break;
        case 6: *IDID = kernel::idid::kErrorTest; break;
        case 7: *IDID = kernel::idid::kShortInterval; break;
        default: break;
    }
    if (*IDID < 0) info(kernel::info::kStart) = kernel::start::kFailed;
    return 0;
}

}  // namespace

kernel::WorkLengths dopriWorkLengths(const kernel::WorkLengthInputs& in) {
    return {kIwIflag, 12 * in.N + 3};
}

int RPDOL1(OdeRhs F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO, double* RTOL,
           double* ATOL, double* OPTIONS, int* STATS, int* IDID, double* RWORK, int* /*LRW*/,
           int* IWORK, int* /*LIW*/, double* RPAR, int* IPAR) {
    return driver(kDopri5, F, NEQ, T, Y, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS, IDID, RWORK,
                  IWORK, RPAR, IPAR);
}

int RPDOM1(OdeRhs F, int* NEQ, double* T, double* Y, double* TOUT, int* INFO, double* RTOL,
           double* ATOL, double* OPTIONS, int* STATS, int* IDID, double* RWORK, int* /*LRW*/,
           int* IWORK, int* /*LIW*/, double* RPAR, int* IPAR) {
    return driver(kDopri8, F, NEQ, T, Y, TOUT, INFO, RTOL, ATOL, OPTIONS, STATS, IDID, RWORK,
                  IWORK, RPAR, IPAR);
}

namespace {
int dopri5Call(kernel::IntegratorCall& a) {
    return RPDOL1(a.rightHandSide, a.NEQ, a.T, a.Y, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.OPTIONS, a.STATS, a.IDID, a.RWORK, a.LRW, a.IWORK, a.LIW, a.RPAR, a.IPAR);
}
int dopri8Call(kernel::IntegratorCall& a) {
    return RPDOM1(a.rightHandSide, a.NEQ, a.T, a.Y, a.TOUT, a.INFO, a.RTOL, a.ATOL, a.OPTIONS, a.STATS, a.IDID, a.RWORK, a.LRW, a.IWORK, a.LIW, a.RPAR, a.IPAR);
}
}  // namespace

kernel::IntegrationMethod dopri5Method() {
    return {kernel::kMethodDopri5, kernel::kMethodDopri5, "DOPRI5", &dopriWorkLengths, &dopri5Call};
}
kernel::IntegrationMethod dopri8Method() {
    return {kernel::kMethodDopri8, kernel::kMethodDopri8, "DOPRI8", &dopriWorkLengths, &dopri8Call};
}

}  // namespace integrators
