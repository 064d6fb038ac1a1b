#pragma once
// The generated beam model: its equations and the DSblock driver that every
// DSblock call of the model reaches. The driver catches model errors,
// detects parameter changes, iterates events to consistent restart
// conditions, drives the global homotopy of the initialization and hands
// crossing information to the step prediction.

#include "kernel/codes/dsblock_layout.h"
#include "kernel/state/model_entry_table.h"
#include "model/model_runtime.h"

namespace model {

// The evaluation modes, return codes and work-block positions are the
// kernel's (kernel/codes/dsblock_layout.h).
using kernel::kModeAuxiliaries;
using kernel::kModeDerivatives;
using kernel::kModeEvent;
using kernel::kModeIndicators;
using kernel::kModeOutputs;
using kernel::kModeStart;
using kernel::kModeTerminal;

// Positions of the model's eleven size counts.
inline constexpr int kCountStates = 0;
inline constexpr int kCountCrossingValues = 7;
inline constexpr int kCountCrossingFunctions = 8;

// The DSblock argument list of one call, all by pointer: the kernel's record.
using DsblockArgs = kernel::DsblockCallArgs;

using Equations = void (*)(DsblockArgs& args, ModelInstance& instance);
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
void dsmodelEquations(DsblockArgs& args, ModelInstance& instance);

// One DSblock call: returns through *args.status and sets *args.level; may
// change *args.mode (an event call before the next time event becomes a
// crossing check first).
void dsmodelDriver(DsblockArgs& args, ModelInstance& instance);

// homotopy(actual, simplified).
double homotopyBlend(double actual, double simplified, ModelInstance& instance);

// Raises "division by zero" as a model error with both texts and values.
[[noreturn]] void dsmodelDivisionByZero(const char* numeratorText, double numerator,
                                        const char* denominatorText, double denominator);

// The pointer set-up section of the generated code (empty for the beam).
void setupPointers(ModelInstance& instance);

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
