// The integrator's answers but TOUT reached: roots and event stops, the
// warnings and errors of the negative IDIDs, a fatal result.

#include "kernel/driver/idid_evaluation.h"

#include <algorithm>
#include <initializer_list>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"

namespace kernel {
namespace detail {
namespace {

// Error numbers the error-state hook gets argument 2 for: a failed
// callback's (kCallbackErrorNumber) and a model's.
constexpr int kModelFailure = -99;

// The pending event is at T: it takes T and its kinds.
void eventAtThisTime(KernelState& s) {
    DriverState& d = s.driver;
    const double T = s.experiment.time;
    if (d.eventKind != 0 && std::abs(T - d.tEvent) <= std::abs(T) * s.experiment.teps) {
        d.tEvent = T;
        applyKindRule(d);
    } else {
        noEventKinds(d);
    }
}

// A state event with a model that may ask for a stop at accepted steps:
// the accepted-step question at T. False when the model failed.
bool askStepEvent(KernelState& s) {
    int* request = s.integrator.dsblockRequest;
    int r[request::kLength] = {request[request::kLevel], request[request::kFlag], 1};
    request[request::kAccepted] = 1;
    double rpar = 0;
    int ipar = 0;
    if (aadsff(r, &s.experiment.time, s.driverViews.Y, s.driverViews.F, &rpar, &ipar) != 0)
        return false;
    if (r[request::kAccepted] == 1) s.driver.stepEventFlag = 1;
    return true;
}

bool printingDue(const KernelState& s, int k) {
    return s.experiment.error != 0 || s.driver.iddCount[std::min(k, kIddCountCells) - 1] == 1;
}
int warningType(const KernelState& s) { return s.experiment.error == 2 ? kError : kWarning; }

// Message 49 with the first tolerance the integrator raised: an RTOL
// above the run's (0 for a state under absolute control only stays 0),
// else an ATOL that differs from it. Nothing raised, no text.
void reportRaisedTolerance(const KernelState& s) {
    const int neq = std::max(s.sizes.NEQ, 0);
    const double tolerance = s.experiment.Tolerance;
    const DriverVectors& v = s.driverViews;
    if (v.RTOL != nullptr) {
        for (int i = 0; i < neq; ++i) {
            if (v.RTOL[i] > tolerance) {
                runMessage(warningType(s), 49, {s.experiment.time, v.RTOL[i]}, {i + 1},
                           {"TolRel"});
                return;
            }
        }
    }
    if (v.ATOL == nullptr) return;
    for (int i = 0; i < neq; ++i) {
        if (v.ATOL[i] != tolerance) {
            runMessage(warningType(s), 49, {s.experiment.time, v.ATOL[i]}, {i + 1}, {"TolAbs"});
            return;
        }
    }
}

constexpr double kLargestRaisedRtol = 0.1;

// After a raise: an RTOL past 0.1 or a state that is not finite.
bool raisedPastUse(const KernelState& s) {
    const int neq = std::max(s.sizes.NEQ, 0);
    const DriverVectors& v = s.driverViews;
    for (int i = 0; i < neq; ++i) {
        if (v.RTOL != nullptr && v.RTOL[i] > kLargestRaisedRtol) return true;
        if (v.Y != nullptr && !std::isfinite(v.Y[i])) return true;
    }
    return false;
}

// The error of a failing IDID; false. After raises the warning did not
// name (it names the first of them), the tolerances in force first.
bool failWith(const KernelState& s, int number, std::initializer_list<double> values) {
    if (s.experiment.error == 0 && s.driver.iddCount[-idid::kToleranceRaised - 1] >= 2)
        reportRaisedTolerance(s);
    runMessage(kError, number, values);
    return false;
}

}  // namespace

bool otherIdid(KernelState& s) {
    DriverState& d = s.driver;
    switch (d.IDID) {
        case idid::kStep:
            d.stateEventFlag = d.stepEventFlag = 0;
            d.atOutputTime = 1;
            noEventKinds(d);
            break;
        case idid::kRoot:
        case idid::kRootRestart:
            d.stateEventFlag = 1;
            d.eventPending = 1;
            d.atOutputTime = nearOrPast(s, d.tNext) ? 1 : 0;
            eventAtThisTime(s);
            d.stepEventFlag = 0;
            if (s.dims.info2 == 1 && !askStepEvent(s)) return false;
            break;
        case idid::kEventStop: {
            d.stepEventFlag = 1;
            d.eventPending = 1;
            d.stateEventFlag = 0;
            const double T = s.experiment.time;
            if (std::abs(T - d.tNext) <= std::abs(T) * s.experiment.teps) {
                d.tNext = T;
                d.atOutputTime = 1;
            } else {
                d.atOutputTime = 0;
            }
            eventAtThisTime(s);
            break;
        }
        default: reachedTout(s); break;
    }
    return true;
}

bool negativeIdid(KernelState& s, int k) {
    const DriverState& d = s.driver;
    const double T = s.experiment.time;
    const double H = s.integrator.options(options::kNextStep);
    switch (k) {
        case -idid::kToleranceRaised:
            // Past a relative tolerance of 0.1, or from a solution that
            // is not finite, a raise cannot give a result: the run fails
            // with the tolerances then in force named.
            if (raisedPastUse(s)) {
                reportRaisedTolerance(s);
                runMessage(kError, 50, {T});
                return false;
            }
            if (printingDue(s, k)) reportRaisedTolerance(s);
            return true;
        case -idid::kWeightNotPositive: return failWith(s, 50, {T});
        case -idid::kStiff:
            if (printingDue(s, k)) {
                const std::string name = runMethodName(s);
                runMessage(warningType(s), 51, {T, d.tIntervalStart, d.TOUT}, {}, {name});
            }
            return true;
        case -idid::kShortInterval:
            if (printingDue(s, k)) {
                const std::string name = runMethodName(s);
                runMessage(warningType(s), 52, {T}, {}, {name});
            }
            return true;
        case -idid::kErrorTest: return failWith(s, 59, {T, H});
        case -idid::kCorrector: return failWith(s, 53, {T, H});
        case -idid::kSingularMatrix: return failWith(s, 54, {T, H});
        case -idid::kCorrectorAfterErrorTest: return failWith(s, 55, {T});
        case -idid::kResidualRetry: return failWith(s, 56, {T, H});
        case -idid::kResidualFailed: return failWith(s, 57, {T, H});
        case -idid::kInitialDerivative: return failWith(s, 58, {T, H});
        default:
            if (printingDue(s, k)) {
                dsPrintDominatingSummary(T);
                runMessage(warningType(s), 48, {T, d.tIntervalStart, d.TOUT});
            }
            return true;
    }
}

bool workMovesT(KernelState& s, int k, double before, int& standing) {
    if (k == -idid::kToleranceRaised) return true;  // bounded by the raises themselves
    const double T = s.experiment.time;
    if (std::abs(T - before) > std::abs(before) * s.experiment.teps) {
        standing = 0;
        return true;
    }
    if (++standing < kStandingCalls) return true;
    const std::string text = base::formatC(
        "At time T = %e and stepsize\nH = %e the integrator returned %d times in a row after "
        "a large amount\nof work without moving T: the step size is below what T can "
        "resolve.\nIntegration will be terminated.\n",
        T, s.integrator.options(options::kNextStep), standing);
    kernelMessage(kError, text.c_str());
    return false;
}

void fatalIntegratorResult(KernelState& s) {
    unscaleStates(s, s.driverViews);
    const int one = 1;
    int number = 0;
    char name[8];
    (void)getErrorState(&one, &number, name, static_cast<int>(sizeof name));
    s.driver.IPAR = number;
    const int argument = (number == kCallbackErrorNumber || number == kModelFailure) ? 2 : 1;
    (void)errorStateHook(&argument);
}

std::string runMethodName(const KernelState& s) {
    return std::string(base::readPadded(s.dims.methodName, kMethodNameLength));
}

}  // namespace detail
}  // namespace kernel
