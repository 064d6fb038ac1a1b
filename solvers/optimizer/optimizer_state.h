#pragma once
// The run's optimizer group: what the min-max optimizer and its SQP core
// keep from one reverse-communication call to the next, and the number of
// the last optimizer error. Positions are 1-based elements of the caller's
// work arrays. Reached through optimizerGroup().

#include "kernel/state/instance.h"
#include "kernel/state/owned_slot.h"

namespace solvers {

// Forward or central difference quotients of one gradient.
struct OptimizerDifference {
    int column = 0;       // the tuner being perturbed
    double delta = 0.0;   // relative step factor
    double savedX = 0.0;  // x(column) before the perturbation
    double step = 0.0;    // h
};

// The partition of the SQP work made on the core's start.
struct SqpPartition {
    int augmentedRows = 0;  // 2(n+1) + u
    int n1 = 0;             // n + 1
    int mineq = 0;          // u - meq + 2(n+1)
    int direction = 0;
    int lowerStep = 0;
    int upperStep = 0;
    int subproblem = 0;
    int scaling = 0;
    int factor = 0;
    int penalty = 0;
    int transformedGradient = 0;
    int required = 0;  // the least work length
};

struct OptimizerGroup {
    // The current point as seen by the min-max layer.
    double objective = 0.0;      // F
    double largestMinimized = 0.0;  // fmax of the type-0 values
    double exponentialSum = 0.0;    // sum of exp(20 (f_i - fmax))
    double coreObjective = 0.0;     // F as handed to the core
    int constraintCount = 0;        // u
    int typeCounts[3] = {};         // type 2, type 0, type 1
    int listBases[3] = {};          // first index-list element of each
    double objectivePlus = 0.0;     // F at x + h (central)
    double objectiveBase = 0.0;     // F at x (forward) or at x - h (central)
    int constraintPosition = 0;
    int rowDimension = 1;           // max(1, u)
    int gradientPosition = 0;
    int jacobianPosition = 0;
    int basePosition = 0;       // negated values at the base point or x - h
    int perturbedPosition = 0;  // negated values at x + h
    int boundsPosition = 0;
    int upperBoundsPosition = 0;
    int sqpPosition = 0;
    int sqpLength = 0;
    int sqpIntPosition = 0;
    char banner[60] = {};
    int differenceState = 0;  // 0 idle, 1 or 2 while a quotient is formed
    int sqpState = 0;         // the core's mode: 0, 1 values wanted, -1 gradients
    int iterationAtCall = 0;  // iter before the last core call
    int iterationLimit = 0;   // taken from iter on the first call
    OptimizerDifference forward;
    OptimizerDifference central;

    // The SQP core.
    SqpPartition partition;
    int coreIterationLimit = 0;
    int resetCount = 0;
    int newIteration = 0;       // 1 from a subproblem until its step is taken
    int lineSearchCount = 0;
    double stepBsProduct = 0.0;  // s'Bs during the update, then the violation
    double directional = 0.0;    // g's
    double convergenceSum = 0.0; // H1, then the penalty sum
    double startObjective = 0.0; // F at the start of the line search
    double theta = 0.0;          // damping of the update; 1 - s(n+1) after a subproblem
    double meritStart = 0.0;     // T0
    double alpha = 0.0;          // step length
    double sqrtScaling = 0.0;
    double meritSlope = 0.0;     // H3
    double averaging = 0.5;
    char routineName[6] = {};    // as the error-state query reports it
    int subsolverNumber = 0;     // as the error-state query reports it
    // The number of the last error report (0 none).
    int lastError = 0;
};

inline OptimizerGroup& optimizerGroup(kernel::KernelState& s) {
    return kernel::ownedSlot(s, kernel::SlotOwner::kOptimizer).get<OptimizerGroup>();
}
inline OptimizerGroup& optimizerGroup() { return optimizerGroup(kernel::currentKernelState()); }

}  // namespace solvers
