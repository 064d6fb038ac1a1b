#pragma once
// The generated beam model: its equations and the DSblock driver that every
// DSblock call of the model reaches. The driver catches model errors,
// detects parameter changes, iterates events to consistent restart
// conditions, drives the global homotopy of the initialization and hands
// crossing information to the step prediction.

#include "model/model_runtime.h"

namespace model {

// Evaluation modes of the DSblock call.
inline constexpr int kModeStart = 0;
inline constexpr int kModeOutputs = 1;
inline constexpr int kModeDerivatives = 2;
inline constexpr int kModeAuxiliaries = 3;
inline constexpr int kModeIndicators = 4;
inline constexpr int kModeEvent = 5;
inline constexpr int kModeTerminal = 7;

// Status codes of a DSblock call.
inline constexpr int kStatusFailure = 1;
inline constexpr int kStatusTerminate = -999;
inline constexpr int kStatusAgain = -998;
inline constexpr int kStatusHomotopyStart = -997;
inline constexpr int kStatusHomotopyStep = -996;
inline constexpr int kStatusEventConverged = -995;
inline constexpr int kStatusEventRestart = -994;

// RunFlagsBlock elements the driver uses (0-based).
inline constexpr int kRunStepPrediction = 0;
inline constexpr int kRunFlagsWord = 1;
inline constexpr int kRunEventPending = 6;
inline constexpr int kRunHostWrites = 8;
inline constexpr int kRunEventFlag = 9;
inline constexpr int kRunExtraEvaluation = 12;
// Bits of the flags word.
inline constexpr int kLogEvents = 0x2;
inline constexpr int kLogEventsInitialization = 0x4;
inline constexpr int kQuiet = 0x400;

// TimeEventBlock elements (0-based).
inline constexpr int kTimeStepFactor = 1;
inline constexpr int kTimeNextEvent = 2;
inline constexpr int kTimeScale = 3;

// Positions of the model's eleven size counts.
inline constexpr int kCountStates = 0;
inline constexpr int kCountCrossingValues = 7;
inline constexpr int kCountCrossingFunctions = 8;

// The DSblock argument list of one call, all by pointer.
struct DsblockArgs {
    int* mode = nullptr;
    int* level = nullptr;  // how far the current point is evaluated
    double* time = nullptr;
    double* x = nullptr;
    double* xd = nullptr;
    double* u = nullptr;
    double* dp = nullptr;
    int* ip = nullptr;
    int* lp = nullptr;
    double* f = nullptr;  // derivatives or residuals
    double* y = nullptr;  // outputs
    double* w = nullptr;  // auxiliaries
    double* z = nullptr;  // crossing functions
    double* timeEvents = nullptr;
    int* runFlags = nullptr;
    void* extra = nullptr;
    int* status = nullptr;
};

using Equations = void (*)(DsblockArgs& args, fmu::ModelInstance& instance);
using Dimensions = void (*)(int*, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*);

// What the driver evaluates: the equations and the model's size counts. The
// beam by default; tests put scripted equations in its place.
struct ModelProgram {
    Equations equations = nullptr;
    Dimensions dimensions = nullptr;
};
ModelProgram& modelProgram();
// Puts the beam back.
void restoreBeamProgram();

// The beam's equations: y = F*L^3 / (3*E*I) when the parameters changed.
// Writes the call's status.
void dsmodelEquations(DsblockArgs& args, fmu::ModelInstance& instance);

// One DSblock call: returns through *args.status and sets *args.level; may
// change *args.mode (an event call before the next time event becomes a
// crossing check first).
void dsmodelDriver(DsblockArgs& args, fmu::ModelInstance& instance);

// homotopy(actual, simplified).
double homotopyBlend(double actual, double simplified, fmu::ModelInstance& instance);

// Raises "division by zero" as a model error with both texts and values.
[[noreturn]] void dsmodelDivisionByZero(const char* numeratorText, double numerator,
                                        const char* denominatorText, double denominator);

// The pointer set-up section of the generated code (empty for the beam).
void setupPointers(fmu::ModelInstance& instance);

// The counters of the model's nonlinear systems (none in the beam).
struct NonlinearCounters {
    int systems = 0;
    int residues[1] = {};
    int jacobians[1] = {};
    int calls[1] = {};
    int timersFlag = 0;
};
NonlinearCounters& nonlinearCounters();
void zeroNonlinearCounters();

}  // namespace model
