#pragma once
// KernelState group "driver": the dimensions of the run, the layout of its
// signal vectors and the cells that the integration driver and the model
// callbacks share. The run set-up fills it; the callbacks, the input signals
// and the result rows read it.

#include <cstdint>

namespace kernel {

// Views of the run's vectors, fixed once the set-up has allocated them. They
// are taken again whenever the typed storage changed (its generation).
struct RunViews {
    std::uint64_t generation = 0;  // 0: never taken
    std::int64_t key[12] = {};     // the indices they were taken from
    double* signals = nullptr;     // the signal vector from its time element
    double* x = nullptr;
    double* u = nullptr;
    double* z = nullptr;
    double* xd = nullptr;
    double* extra = nullptr;     // inline work after xd (nExtra elements)
    double* previous = nullptr;  // the previous signals from their time element
    double* previousXd = nullptr;
    double* F = nullptr;
    double* xScale = nullptr;
    int* iw = nullptr;  // the model's integer work: DsblockParts first
    int signalLength = 0;    // elements of the signal vector
    int previousLength = 0;  // elements of the previous signals
    int fLength = 0;         // elements of the F vector
    int xScaleLength = 0;
};

struct DriverGroup {
    // Dimensions (DIM(1), states integrated, DIM(2), DIM(3), DIM(4) and the
    // indicator functions in use, DIM(5)).
    int nx = 0, NEQ = 0, nu = 0, ny = 0, nzMax = 0, NG = 0, nw = 0;
    int nSignals = 0;  // 1 + 2 nx + nu + ny + nzMax + nw
    int nExtra = 0;    // 5 nx + 1: also the bound niter of inline integration
    int NF[5] = {};    // HDAE part sizes NF_1 .. NF_5 (DIM(12) .. DIM(16) in use)
    // Working HDAE sizes P1 .. P5, their total and the flags: HDAE model,
    // NF_2 > 0, f3, f4 and f5 active.
    int hdaeSizes[5] = {};
    int NT = 0;
    int hdaeFlags[5] = {};

    // Storage indices of the signal vector and its parts, the previous
    // signals (same layout up to xd) and the F vector.
    std::int64_t signalTime = 0, signalX = 0, signalU = 0, signalY = 0, signalZ = 0,
                 signalW = 0, signalXd = 0, signalExtra = 0;
    std::int64_t previousTime = 0, previousX = 0, previousU = 0, previousY = 0,
                 previousZ = 0, previousW = 0, previousXd = 0;
    std::int64_t fVector = 0;

    // Level computed at the current point, flag for the model, accepted-step
    // question and answer; passed as the request of every DSblock evaluation.
    int DsblockRequest[3] = {};
    double lastInputTime = 0;      // time of the last input and model evaluation
    double lastIndicatorTime = 0;  // time of the last indicator evaluation
    int indicatorReevaluation = 0;
    int fEvaluations = 0;  // model evaluations counted by the callbacks

    int outputDone = 0;  // result rows due: 0 none, 1 one, 2 before and after an event
    int inputEventPending = 0;
    double tU = 0;  // next discontinuity of the input signals

    RunViews views;
};

}  // namespace kernel
