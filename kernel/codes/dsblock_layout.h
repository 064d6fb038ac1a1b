#pragma once
// The layouts the kernel and the generated model share, each named once: the
// DSblock description arrays, the model's work blocks (DsblockParts and the
// TimeEventBlock in RW, DsblockParts and the RunFlagsBlock in IW), the
// model's evaluation modes, blockB's option codes and the model's return
// codes. The request of a model call is one of the integrator codes
// (kernel/codes/integrator_codes.h), included here for the model's callers.
//
// Positions in the two blocks are the 0-based element numbers the blocks are
// documented with ("element 6"); the description arrays are read through the
// 1-based views of base/one_based.h, as DIM(1), SIG(4).

#include "kernel/codes/integrator_codes.h"

namespace kernel {

// ---- DSblock description arrays: INFO(1..3), SIG(1..8), DIM(1..20)
inline constexpr int kInfoLength = 3;
inline constexpr int kSigLength = 8;
inline constexpr int kDimLength = 20;
// An HDAE model reports the sizes of its parts F_3 to F_5 in DIM(14) to
// DIM(16). The set-up gives DIM(14) to the string parameters (an HDAE model
// has none: its DIM(16) is a part size) and keeps the three part sizes in
// DIM(17) to DIM(19), where the run takes them from.
inline constexpr int kDimFirstHdaePartKept = 17;
// Positions in the DSblock's INFO (not the integrators' INFO).
namespace dsinfo {
inline constexpr int kModelType = 1;         // model form: 0 ODE, 1 DAE, 2 HDAE, 3 inline
inline constexpr int kStepEvents = 2;        // 1: the model may ask for a stop at accepted steps
inline constexpr int kAnalyticJacobian = 3;  // 1: the model has a Jacobian
}  // namespace dsinfo
// Model forms: the DSblock's model type, FTYPE and a method's modelForm.
inline constexpr int kFormOde = 0;
inline constexpr int kFormDae = 1;
inline constexpr int kFormHdae = 2;
inline constexpr int kFormInline = 3;

// ---- DsblockParts: the first four elements of IW, sizes of the consecutive
// parts of RW; the TimeEventBlock follows the four parts.
namespace part {
inline constexpr int kDerivatives = 0;  // derivatives or residuals F
inline constexpr int kOutputs = 1;      // outputs y
inline constexpr int kAuxiliaries = 2;  // auxiliary values w
inline constexpr int kIndicators = 3;   // indicator (crossing) functions z
inline constexpr int kCount = 4;
}  // namespace part

// ---- TimeEventBlock: doubles of RW right after the four parts.
namespace timeevent {
inline constexpr int kSamplingPeriod = 0;    // of a sampled model
inline constexpr int kStepFactor = 1;        // read by the fixed-step integrator
inline constexpr int kNext = 2;              // next time event; the model lowers it
inline constexpr int kTimeScale = 3;         // time scale of the delay and time-event tolerances
inline constexpr int kCommunicationStep = 4; // a communication step fixed by the model
inline constexpr int kLength = 5;
}  // namespace timeevent
// The next time event before the model asks for one.
inline constexpr double kNoTimeEvent = 1e37;

// ---- RunFlagsBlock: ints of IW right after DsblockParts.
namespace runflag {
inline constexpr int kFixedStepMethod = 0;  // 2: a fixed-step method of order 1, else 0
inline constexpr int kFlagsWord = 1;        // the bits below
inline constexpr int kSingular = 2;         // bit 0x1: inconsistent singular systems allowed
inline constexpr int kEvaluationState = 3;  // the evaluation states below
inline constexpr int kExtraEvaluation = 4;  // 1 once the extra evaluation was routed
inline constexpr int kIntegrationMode = 5;  // set by the model: 1 inline, 2 sampled
inline constexpr int kPendingEvent = 6;     // the model wants a stop at the accepted step
inline constexpr int kOutputFlag = 7;       // lw of the result rows
inline constexpr int kChangeCounter = 8;    // host writes and other changes of values
inline constexpr int kModelEventFlag = 9;   // the model's own event flag; the kernel leaves it
inline constexpr int kTrimming = 10;        // set while the initial values are trimmed
inline constexpr int kRootCheck = 11;       // written by the DASSL root check
inline constexpr int kDasslExtra = 12;      // 1 during the DASSL extra evaluation
inline constexpr int kLength = 13;
}  // namespace runflag

// Position of the RunFlagsBlock in IW, and IW's length.
inline constexpr int kRunFlagsOffset = part::kCount;
inline constexpr int kIntegerWorkLength = part::kCount + runflag::kLength;

// Bits of the flags word (RunFlagsBlock element 1).
inline constexpr int kFlagLogEvents = 0x2;
inline constexpr int kFlagLogEventsInitialization = 0x4;
inline constexpr int kFlagLogNonlinearResults = 0x40;
inline constexpr int kFlagLogNonlinearIterations = 0x80;
inline constexpr int kFlagNonlinearDebug = 0x100;
inline constexpr int kFlagQuiet = 0x400;  // no model-error and warning texts
inline constexpr int kFlagLogSingular = 0x1000;
inline constexpr int kFlagDominatingComponent = 0x8000;
inline constexpr int kFlagStandaloneMain = 0x10000;
inline constexpr int kFlagNonlinearSummary = 0x20000;

// Evaluation states (RunFlagsBlock element 3).
inline constexpr int kEvaluationNormal = 0;
inline constexpr int kEvaluationJacobian = 1;
inline constexpr int kEvaluationLinearizing = 2;

// ---- Evaluation modes of the model's DSblock call.
inline constexpr int kModeStart = 0;
inline constexpr int kModeOutputs = 1;
inline constexpr int kModeDerivatives = 2;
inline constexpr int kModeAuxiliaries = 3;
inline constexpr int kModeIndicators = 4;
inline constexpr int kModeEvent = 5;
inline constexpr int kModeTerminal = 7;

// ---- Option codes IOPT of the model's blockB.
inline constexpr int kDescribeInstantiation = 1;
inline constexpr int kDescribeModel = 2;
inline constexpr int kDescribeDeclarations = 3;
inline constexpr int kDescribeStartValues = 4;
inline constexpr int kDescribeClear = 5;

// ---- Return codes IERR of the model's DSblock call.
inline constexpr int kModelSuccess = 0;
inline constexpr int kModelTerminate = -999;
inline constexpr int kModelEvaluateAgain = -998;
inline constexpr int kModelHomotopyStart = -997;  // within the model: start the homotopy
inline constexpr int kModelHomotopyStep = -996;   // within the model: the next homotopy step
inline constexpr int kModelEventContinue = -995;  // event handled without a restart
inline constexpr int kModelEventRestart = -994;   // event handled, the integration restarts
inline constexpr int kModelAcceptedLast = -990;   // -994..-990: further accepted codes
// The codes -995..-990 that a start or event answer accepts.
constexpr bool isAcceptedEventCode(int code) {
    return code >= kModelEventContinue && code <= kModelAcceptedLast;
}
// INFO of the event adapter: what the driver does after the event.
inline constexpr int kEventInfoContinue = 0;
inline constexpr int kEventInfoRestart = 1;
inline constexpr int kEventInfoError = 2;
inline constexpr int kEventInfoTerminate = 3;

// IERR of a failed evaluation; the model's status word while an error unwinds
// (kernel/dsblock/model_errors.h).
inline constexpr int kModelErrorStatus = 1;

}  // namespace kernel
