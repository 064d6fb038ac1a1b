#pragma once
// KernelState groups of a run: the model's dimensions as the run uses them,
// the layout of the run's vectors in typed storage, the vectors the kernel
// shares with the integrators, and the state of the integration driver.

#include <cstdint>

namespace kernel {

// DIM(12) .. DIM(20) are kept as declared and as currently in use.
inline constexpr int kFirstLateDim = 12;
inline constexpr int kLateDimCount = 9;

struct RunDimensions {
    int nx = 0;     // DIM(1), states
    int NEQ = 0;    // states integrated; the model may change it
    int nu = 0;     // DIM(2)
    int ny = 0;     // DIM(3)
    int nzMax = 0;  // DIM(4)
    int NG = 0;     // current number of indicator functions
    int nw = 0;     // DIM(5)
    int dim9 = 0;   // sizes of the model's real and integer work blocks
    int dim10 = 0;
    int dim11 = 0;
    int declared[kLateDimCount] = {};
    int current[kLateDimCount] = {};
    int nHdaeDeclared = 0;  // DIM(12) + ... + DIM(16)
    int nHdae = 0;
    int nSignals = 0;  // 1 + 2 nx + nu + ny + nzMax + nw
    int nExtra = 0;    // 5 nx + 1

    // i = 12 .. 20.
    int& declaredDim(int i) { return declared[i - kFirstLateDim]; }
    int& currentDim(int i) { return current[i - kFirstLateDim]; }
};

// Element indices of the parts of one signal block.
struct SignalBlockIndices {
    std::int64_t time = 0;
    std::int64_t x = 0;
    std::int64_t u = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
    std::int64_t w = 0;
    std::int64_t xd = 0;
};

// Storage indices of the run's vectors; 0 where a vector does not exist.
struct SignalLayout {
    std::int64_t signals = 0;          // block: the parts below, then the extra area
    SignalBlockIndices current;
    std::int64_t extra = 0;            // nExtra doubles after xd
    std::int64_t previousSignals = 0;  // block of the values before the last event
    SignalBlockIndices previous;
    std::int64_t F = 0;       // nx doubles, nHdae for an HDAE model
    std::int64_t Y = 0;       // scaled states
    std::int64_t YPRIME = 0;  // scaled derivatives
    std::int64_t ATOL = 0;
    std::int64_t RTOL = 0;
    std::int64_t JCROSS = 0;  // nzMax ints
    std::int64_t JROOT = 0;
};

inline constexpr int kIntegratorInfoLength = 25;
inline constexpr int kIntegratorOptionsLength = 15;
inline constexpr int kIntegratorStatsLength = 16;
inline constexpr int kDsblockRequestLength = 3;
inline constexpr int kHdaePartCount = 5;

// What the kernel hands every integrator (INFO, OPTIONS, STATS are 1-based
// in their meaning: INFO(i) is INFO[i - 1]).
struct IntegratorInterface {
    int INFO[kIntegratorInfoLength] = {};
    double OPTIONS[kIntegratorOptionsLength] = {};
    int STATS[kIntegratorStatsLength] = {};
    // Level computed at the current point, flag for the model, accepted-step
    // question and answer.
    int dsblockRequest[kDsblockRequestLength] = {};
    // Working HDAE part sizes, their total and the flags: HDAE model, second
    // part present, f3, f4 and f5 active.
    int hdaeSizes[kHdaePartCount] = {};
    int NT = 0;
    int hdaeFlags[kHdaePartCount] = {};
    // The dimension record MEXX (three sizes) and IDASSL (two) take for NEQ;
    // ODASSL's split of an HDAE model (states, multipliers).
    int splitRecord[3] = {};

    int& info(int i) { return INFO[i - 1]; }
    double& options(int i) { return OPTIONS[i - 1]; }
    int& stats(int i) { return STATS[i - 1]; }
};

inline constexpr int kIddCountCells = 13;  // abs(IDID) 1..12, then every value above
inline constexpr int kEventKinds = 4;      // time, state, step, input

// Where the driver's next call begins (DriverState::ACTION).
namespace action {
inline constexpr int kStart = 1;            // the run's first point
inline constexpr int kAfterFirstPoint = 2;
inline constexpr int kAfterPoint = 3;       // the call of every step
inline constexpr int kAfterEvent = 4;
inline constexpr int kEvaluateAtT = 5;      // an input written: a new evaluation at T
}  // namespace action

struct DriverState {
    double tol = 0;  // unit of the time comparisons
    int terminateRequested = 0;  // an integrator callback met the model's -999 in this aadsbs call
    int ACTION = 0;
    double TOUT = 0;
    double tNext = 0;
    double tIntervalStart = 0;
    double tGridStart = 0;
    double tGridEnd = 0;
    double tEndEps = 0;
    double dtCom = 0;
    int outputIndex = 0;
    std::int64_t gridVectorIndex = 0;
    int stepsPerCom = 0;
    int eventKind = 0;  // 0 none, 1 output first, 2 event first, 3 together
    double tEvent = 0;
    double tEventLimit = 0;
    int timeEventPending = 0;
    int inputEventPending = 0;
    int nextEventKind = 0;  // 0 time event only, 1 input first, 2 together, 3 time first
    int atOutputTime = 0;
    int eventPending = 0;
    int IDID = 0;  // of the last integrator return
    // Scratch arguments of the integrator call; after a fatal result IPAR
    // holds the error number kept by setErrorState.
    double RPAR = 0;
    int IPAR = 0;
    int timeEventFlag = 0;
    int inputEventFlag = 0;
    int stateEventFlag = 0;
    int stepEventFlag = 0;
    int outputCount = 0;
    int runStatus = 0;
    int fmaxThreshold = 0;
    int iddCount[kIddCountCells] = {};
    // Step statistics.
    int steps = 0;
    int fEvaluations = 0;  // model evaluations, counted by the callbacks
    int hEvaluations = 0;
    int jacobianEvaluations = 0;
    int eventCounts[kEventKinds] = {};
    int eventLogCounter = 0;
    int maximumOrderUsed = 0;
    double smallestStep = 0;
    double largestStep = 0;
    double smallestStepReference = 0;  // for the end report
    double lastInputTime = 0;
    // 1 once the indicators were evaluated at lastInputTime: a second
    // indicator call there evaluates everything again.
    int indicatorReevaluation = 0;
    // Event step.
    int IPRIOR = 0;
    double tTimeEvent = 0;  // TEVENT(1), TEVENT(2) of the last requested time event
    double tTimeLimit = 0;
    double tU = 0;  // next input discontinuity
    double lastIndicatorTime = 0;
    // Derivatives at output points: the outputs need them, and every point.
    int gxd = 0;
    int kxd = 0;
    int tgridGiven = 0;  // the time grid vector was accepted by the checks
    int eventContinued = 0;  // 1 once the model answered an event with -995
    double fixedStep = 0;    // the run's step of methods 11..14: OPTIONS(kHmax) of a call
};

}  // namespace kernel
