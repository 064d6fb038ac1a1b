#pragma once
// The integrator interface by name: the method numbers, the 1-based
// positions of INFO, OPTIONS and STATS (IntegratorInterface of
// kernel/state/run.h), the IDID values, the positions of the request record a
// callback is handed, and the numbers of the integrators' messages (rpderr_). Kernel and integrators use only these
// names; no position or code is written as a number anywhere else.
//
// What every method shares (its meaning belongs to the integration driver
// and the method catalogue). A position only one method reads is named in
// that method's folder (e.g. integrators/dae/dassl.h), with the common names
// it refines left as they stand.

#include "kernel/state/run.h"

namespace kernel {

// Method numbers (the experiment's Algorithm).
inline constexpr int kMethodDeabm = 1;
inline constexpr int kMethodLsode1 = 2;
inline constexpr int kMethodLsode2 = 3;
inline constexpr int kMethodLsodar = 4;
inline constexpr int kMethodDopri5 = 5;
inline constexpr int kMethodDopri8 = 6;
inline constexpr int kMethodGrk4t = 7;
inline constexpr int kMethodDassl = 8;
inline constexpr int kMethodOdassl = 9;
inline constexpr int kMethodMexx = 10;
inline constexpr int kMethodEuler = 11;
inline constexpr int kMethodRkfix2 = 12;
inline constexpr int kMethodRkfix3 = 13;
inline constexpr int kMethodRkfix4 = 14;
inline constexpr int kMethodIdassl = 15;

// ---- INFO (ints): what the call asks of the integrator.
namespace info {
inline constexpr int kLength = kIntegratorInfoLength;
inline constexpr int kStart = 1;               // 0 new problem, 1 continuation, -1 after a failure
inline constexpr int kVectorTolerances = 2;    // 1: RTOL, ATOL of NEQ elements; 0: scalars
inline constexpr int kIntermediateOutput = 3;  // 1: return after every step
inline constexpr int kTstop = 4;               // 1: do not step past OPTIONS(kTstop)
inline constexpr int kJacobian = 5;            // 1: the model supplies the Jacobian
inline constexpr int kBanded = 6;              // 1: banded matrix, STATS(kLowerBandwidth/kUpper..)
inline constexpr int kHmax = 7;                // 1: OPTIONS(kHmax), the fixed step of 11..14
inline constexpr int kH0 = 8;                  // 1: OPTIONS(kH0)
inline constexpr int kMaxOrder = 9;            // 1: STATS(kMaxOrder), the order of 11..14
inline constexpr int kNonNegative = 10;        // 1: a non-negative solution is wanted
inline constexpr int kConsistentStart = 11;    // 1: compute a consistent initial derivative
inline constexpr int kStopAtEvents = 18;       // 1: ask the model after each step (IDID 5)
inline constexpr int kHmin = 19;               // 1: OPTIONS(kHmin)
inline constexpr int kInline = 20;             // 1: inline integration
}  // namespace info
// Values of INFO(info::kStart).
namespace start {
inline constexpr int kNewProblem = 0;
inline constexpr int kContinue = 1;
inline constexpr int kFailed = -1;  // refused on the next call
}  // namespace start

// ---- OPTIONS (doubles): step data in and out.
namespace options {
inline constexpr int kLength = kIntegratorOptionsLength;
inline constexpr int kTstop = 1;            // in, read on every call
inline constexpr int kHmax = 2;             // in: HMAX, or the fixed step of 11..14
inline constexpr int kH0 = 3;               // in: the initial step
inline constexpr int kLastStep = 4;         // out: the step size of the latest step
inline constexpr int kNextStep = 5;         // out: the step size to be tried next
inline constexpr int kToleranceFactor = 6;  // out: factor the tolerances were raised by (IDID -2)
inline constexpr int kTime = 7;             // out: the time the integrator has reached
inline constexpr int kSmallestStep = 9;     // out: smallest accepted step of this call (0: none)
inline constexpr int kLargestStep = 10;     // out: largest accepted step of this call (0: none)
inline constexpr int kHmin = 15;            // in: the minimum step
}  // namespace options

// ---- STATS (ints): sizes in, counters out.
namespace stats {
inline constexpr int kLength = kIntegratorStatsLength;
inline constexpr int kLowerBandwidth = 1;     // in: ML
inline constexpr int kUpperBandwidth = 2;     // in: MU
inline constexpr int kMaxOrder = 3;           // in: the maximum order (11..14: the order)
inline constexpr int kLastOrder = 5;          // out: the order of the latest step
inline constexpr int kNextOrder = 6;          // out: the order to be tried next
inline constexpr int kEvaluations = 7;        // out: residual or right-hand-side evaluations
inline constexpr int kIndicatorEvaluations = 8;  // out: indicator (H) evaluations
inline constexpr int kJacobians = 9;          // out: Jacobian or iteration-matrix evaluations
inline constexpr int kSteps = 11;             // out: steps
inline constexpr int kErrorTestFailures = 13;  // out
inline constexpr int kCorrectorFailures = 14;  // out
}  // namespace stats

// ---- IDID: how a call of the integrator ended. Negative values after which
// the driver sets INFO(kStart) := 1 and calls again are -1, -2, -4, -5 and
// the values below -12; the others end the run.
namespace idid {
inline constexpr int kRefused = 0;             // with result 1: refused argument or fatal failure
inline constexpr int kStep = 1;                // a step in intermediate output mode
inline constexpr int kTstopReached = 2;        // at TSTOP
inline constexpr int kToutReached = 3;         // at TOUT
inline constexpr int kRoot = 4;                // a root of the indicator functions at T
inline constexpr int kEventStop = 5;           // the model asks for an event at the step's end
inline constexpr int kRootRestart = 14;        // a root at T, the integrator restarts
inline constexpr int kManySteps = -1;          // about 500 steps on this call
inline constexpr int kToleranceRaised = -2;    // RTOL and ATOL raised
inline constexpr int kWeightNotPositive = -3;  // an error weight <= 0
inline constexpr int kStiff = -4;              // the problem seems stiff
inline constexpr int kShortInterval = -5;      // too small an output interval
inline constexpr int kErrorTest = -6;          // error test failed repeatedly or at HMIN
inline constexpr int kCorrector = -7;          // corrector failed repeatedly or at HMIN
inline constexpr int kSingularMatrix = -8;     // singular iteration matrix
inline constexpr int kCorrectorAfterErrorTest = -9;  // corrector failures after error-test ones
inline constexpr int kResidualRetry = -10;     // corrector failed with IRES -1
inline constexpr int kResidualFailed = -11;    // IRES -2
inline constexpr int kInitialDerivative = -12;  // no consistent initial derivative
}  // namespace idid

// ---- The DsblockRequest of a model call, the record R a callback is handed
// first: three ints.
namespace request {
inline constexpr int kLevel = 0;     // level already computed at this point
inline constexpr int kFlag = 1;      // handed to the model
inline constexpr int kAccepted = 2;  // accepted-step question and answer
inline constexpr int kLength = kDsblockRequestLength;
}  // namespace request
// Levels of request element kLevel.
inline constexpr int kLevelOutputs = 1;
inline constexpr int kLevelDerivatives = 2;
inline constexpr int kLevelAuxiliaries = 3;

// ---- Numbers of the integrators' messages (rpderr_, 1..50), the ones more
// than one method reports.
namespace rpderr {
inline constexpr int kInfoNotZeroOne = 1;
inline constexpr int kNeqNotPositive = 2;
inline constexpr int kMaxOrderRange = 3;
inline constexpr int kRealWorkShort = 4;
inline constexpr int kIntegerWorkShort = 5;
inline constexpr int kRtolNegative = 6;
inline constexpr int kAtolNegative = 7;
inline constexpr int kTolerancesZero = 8;
inline constexpr int kTstopBeforeTout = 9;
inline constexpr int kHmaxNotPositive = 10;
inline constexpr int kToutBehindT = 11;
inline constexpr int kH0Zero = 12;
inline constexpr int kWeightNotPositive = 13;
inline constexpr int kToutTooClose = 14;
inline constexpr int kTstopBehindT = 15;
inline constexpr int kLowerBandwidthRange = 16;
inline constexpr int kUpperBandwidthRange = 17;
inline constexpr int kToutEqualsT = 18;
inline constexpr int kInfoMinusOne = 21;
inline constexpr int kContinuationToutEqualsT = 25;
inline constexpr int kNotInitialized = 28;
inline constexpr int kDirectionChanged = 27;
}  // namespace rpderr

}  // namespace kernel
