#pragma once
// The run's two IDASSL groups: what IDASSL's step hands the model's inline
// corrector before each corrector run and what the corrector hands back
// (idasslInline()), and the inline corrector's own state between its
// reverse-communication calls, from a start (a negative REQUEST) to the end
// of the solve (idasslCorrector()). IDASSL's record names both types.

#include "kernel/state/integrator_call.h"

namespace integrators {

// Outcomes of the inline corrector (status).
inline constexpr int kInlineRunning = -1;
inline constexpr int kInlineConverged = 0;
inline constexpr int kInlineNotConverged = 1;
inline constexpr int kInlineSingularStep = 2;  // singular, as the step counts it
inline constexpr int kInlineSingular = 3;      // singular, as the corrector reports it

struct IdasslInlineRecord {
    double CJOLD = 0;   // coefficient when the corrector's matrix was formed
    double S = 0;       // convergence-rate factor
    double H = 0;       // step size
    double ALPHAS = 0;  // -sum 1/i, i = 1..K
    double UROUND = 0;
    int NEQ = 0;
    int NINT = 0;      // leading components solved for their derivative
    int JCALC = 0;     // -1: a new matrix is needed; 0 once the corrector formed one
    int MAXIT = 0;     // iteration limit
    int NTEMP = 0;
    int status = 0;    // kInline* above
    int o1 = 0, o2 = 0, o3 = 0, o4 = 0;  // starts in the inline work area (1-based)
    int NSF = 0;       // singular matrices of the step
    int o5 = 0, o6 = 0;
};

// Phases of the inline corrector.
inline constexpr int kCorrectorIdle = 0;
inline constexpr int kCorrectorStart = 1;
inline constexpr int kCorrectorFirstResidual = 2;
inline constexpr int kCorrectorIterating = 3;
inline constexpr int kCorrectorColumn = 4;
inline constexpr int kCorrectorColumnRaised = 5;  // a column lost in rounding, again

struct IdasslCorrectorState {
    int loopIndex = 0;
    int component = 0;        // k of the current iteration variable
    int iteration = 0;        // M
    double solutionValue = 0;  // of the perturbed variable
    int accumulatorBase = 0;  // start of the error accumulators - 1
    int row = 0;
    double increment = 0;  // DEL
    int ier = 0;
    double cj = 0;
    int weightBase = 0;           // start of the weights - 1
    int iterationWeightBase = 0;  // start of the iteration weights - 1
    int matrixEvaluations = 0;
    int baseResidualBase = 0;  // start of the base residual - 1
    double rate = 0;
    int normIpar = 0;  // handed to the weighted norm
    int residualEvaluations = 0;
    double normRpar = 0;
    int phase = kCorrectorIdle;
    int columnOffset = 0;
    double squr = 0;  // sqrt(UROUND)
    double acceleration = 0;
    double savedValue = 0;  // of the perturbed variable
    double pnorm = 0;
    double delnrm = 0;
    double columnScale = 0;
    double oldnrm = 0;
    double hy = 0;  // H y' of the perturbed variable
};

inline constexpr kernel::MethodState<IdasslInlineRecord> kIdasslInlineState =
    kernel::methodState<IdasslInlineRecord>();
inline constexpr kernel::MethodState<IdasslCorrectorState> kIdasslCorrectorState =
    kernel::methodState<IdasslCorrectorState>();

inline IdasslInlineRecord& idasslInline(kernel::MethodStates& s) {
    return s.get(kIdasslInlineState);
}
inline IdasslCorrectorState& idasslCorrector(kernel::MethodStates& s) {
    return s.get(kIdasslCorrectorState);
}

}  // namespace integrators
