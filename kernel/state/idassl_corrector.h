#pragma once
// KernelState group "idasslCorrector": the inline corrector's state between
// its reverse-communication calls, from a start (a negative REQUEST) to the
// end of the solve.

namespace kernel {

// Phases of the inline corrector.
inline constexpr int kCorrectorIdle = 0;
inline constexpr int kCorrectorStart = 1;
inline constexpr int kCorrectorFirstResidual = 2;
inline constexpr int kCorrectorIterating = 3;
inline constexpr int kCorrectorColumn = 4;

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

}  // namespace kernel
