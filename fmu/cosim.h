#pragma once
// The internal co-simulation entries behind fmi2Instantiate,
// fmi2EnterInitializationMode, fmi2DoStep, fmi2Reset and fmi2FreeInstance,
// and the runs to an absolute time. Each creates or moves one instance (its
// KernelState) and makes it the current instance for the duration of the
// call, clearing it on every return, failures included. The communication
// step is inline here, so that fmi2DoStep takes it in its own frame.

#include <cstdio>
#include <limits>

#include "fmu/derivatives.h"
#include "fmu/export_layer.h"
#include "fmu/unit_state.h"
#include "kernel/driver/driver_segment.h"
#include "kernel/driver/host_exchange.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/state/kernel_state.h"
#include "runfiles/runfiles_state.h"

namespace fmu {

// A new instance of the model, or null. The state is allocated and given its
// defaults, the entry table copied (a null table: none), every kernel text
// routed to logCallback, "<programName> started\n" reported, the model's
// external libraries loaded from the library's folder (libraryFolder: the
// library file's path), the model's DSblock set-up run and the run record
// filled. With fmuMode the string parameters get buffers of their own and
// previousOutputs is made. Any failure frees the partial instance.
kernel::KernelState* fmuInstantiate(const kernel::ModelEntryTable* table, const char* logFileName,
                                    const char* resultFileName, const char* programName,
                                    std::FILE* outputStream, std::FILE* errorStream,
                                    kernel::LogCallback logCallback, int poll,
                                    const char* libraryFolder, int fmuMode);
// fmuInstantiate without a library folder, fmuMode 0.
kernel::KernelState* fmuInstantiateDefault(const kernel::ModelEntryTable* table,
                                           const char* logFileName, const char* resultFileName,
                                           const char* programName, std::FILE* outputStream,
                                           std::FILE* errorStream,
                                           kernel::LogCallback logCallback, int poll);

// Initializes the run once (fmuInitialize). 1 success, 0 failure or null.
int fmuEnterInitialization(kernel::KernelState* component);
// On the current instance: the record into the kernel, the parameter checks,
// the initial-value calculation, the result file, the solver set-up, the
// signs of the state scales, the grid and the method, the start report. A
// second call does nothing. 1 success, 0 failure.
int fmuInitialize();

// One communication step of length h (initializing first when needed).
// Results as kStep* of fmu/export_layer.h: 0 error, 1 the run ended before
// the step end, 2 step end reached, 4 terminated by the model. A step
// length that is negative or not finite is refused (0) before anything
// changes; 0 is a step to the current time.
inline int fmuDoStep(kernel::KernelState* component, double h);
// Whether h is a step length fmuDoStep takes: 0 or positive and finite (one
// test that also fails for NaN).
inline bool stepLengthTaken(double h) { return h >= 0 && h <= std::numeric_limits<double>::max(); }
// The next step starts from the host's point, which agrees with the unit's
// time within the host's tolerance: the unit's time, and the fixed-step
// grid's, become the host's.
inline void startStepAt(kernel::KernelState& s, double point);
// Runs to the absolute time *end (or the stop time, unless it is undefined);
// with stopEarly, a driver point before it ends the call with 3 and *end :=
// the time reached. Other results as fmuDoStep.
int fmuRunUntil(kernel::KernelState* component, double* end, int stopEarly);
int fmuRunTo(kernel::KernelState* component, double end);
// The model evaluated at the current time with the values set so far, as a
// step that does not move: kStepReached, kStepTerminated or kStepFailed (also
// for a null or uninitialized component).
int fmuEvaluate(kernel::KernelState* component);

// Ends the run without releasing it (terminal section, result file, tables,
// model reset; the next set-up says again whether there is a stop time), so the next initialization starts again from the record. 1;
// 0 for a null component.
int fmuReset(kernel::KernelState* component, int value);

// Ends the run and frees the instance: the end report, the buffers, the end
// of run (the final-states file when a name is given, the status files), the
// diagnostics, the result trajectory and the external libraries. Returns
// terminateCalled; 2 for a null component. Safe on a half-built instance.
int fmuFreeInstance(kernel::KernelState* component, int terminateCalled,
                    const char* finalStatesName, int finalStatesFormat);

// Initializes the instance when needed, refreshes its run record from the
// kernel and writes the linearization at the initial point to output (null:
// "dslin.mat" or "dslin.txt" by lform) in the form lform names. The kernel's
// state scales stay as the initialization left them. 1 written; 0 failure
// (reported) or null component.
int fmuLinearize(kernel::KernelState* component, const char* output);

namespace detail {

// The component is the current instance while the object lives.
class CurrentInstance {
public:
    explicit CurrentInstance(kernel::KernelState* s) { kernel::setCurrentKernelState(s); }
    ~CurrentInstance() { kernel::clearCurrentKernelState(); }
    CurrentInstance(const CurrentInstance&) = delete;
    CurrentInstance& operator=(const CurrentInstance&) = delete;
};

// The driver calls one communication step may take: far more output points
// and events than any step of this model meets, few enough that a step
// never holds the host for long.
inline constexpr int kMaxDriverCallsPerStep = 10000;

// The run's method steps by a fixed step: its row says so, as the driver
// asks it.
inline bool fixedStepMethod(const kernel::KernelState& s) {
    return s.method.properties.fixedStep != 0;
}

// The parts of a step off the path of the common one (cosim_lifecycle.cpp):
// the output point at the current time as a step that does not move; the
// fixed-step grid's end of a step from t by h, with its checks, and the step
// of that one call (0: the run's own); the report of a step that needed too
// many driver calls.
int evaluateInPlace(kernel::KernelState& s);
struct FixedStepSegment {
    double end = 0;
    double fixedStep = 0;
};
FixedStepSegment fixedStepEnd(kernel::KernelState& s, double t, double h);
[[gnu::noinline, gnu::cold]] void tooManyDriverCalls(const kernel::KernelState& s, double end);

static_assert(kStepFailed == kernel::kSegmentFailed &&
              kStepEndedEarly == kernel::kSegmentEndedEarly &&
              kStepReached == kernel::kSegmentReached &&
              kStepStoppedEarly == kernel::kSegmentStoppedEarly &&
              kStepTerminated == kernel::kSegmentTerminated);

// The driver over one step to the end time with its stop limit. Returns the
// step result; with stopEarly the first driver point ends it.
[[gnu::always_inline]] inline int runToEnd(kernel::KernelState& s, const kernel::SegmentRun& run) {
    const int result = kernel::aadsRunSegment(run);
    if (result != kernel::kSegmentTooManyCalls) return result;
    tooManyDriverCalls(s, run.segment.end);
    return kStepFailed;
}

}  // namespace detail

inline void startStepAt(kernel::KernelState& s, double point) {
    kernel::aadsStandAt(s, point);
    UnitGroup& unit = unitGroup(s);
    if (unit.fixedStepStarted != 0) unit.fixedStepEnd = point;
}

// Always inline: in fmi2DoStep it shares the export's frame, and the checks
// the export made already fold away.
[[gnu::always_inline]] inline int fmuDoStep(kernel::KernelState* component, double h) {
    if (component == nullptr || !stepLengthTaken(h)) return kStepFailed;
    detail::CurrentInstance current(component);
    kernel::KernelState& s = *component;
    // The current instance's test of fmuInitialize, without the call.
    if (s.files.initialized == 0 && fmuInitialize() == 0) return kStepFailed;
    const double t = s.experiment.time;
    // Stored input derivatives expand from the step's start (the test spares
    // the call to every step without them).
    if (s.exchange.inputDerivativeOrder >= 1) kernel::setInputDerivativeBase(s, t);
    // A step that cannot move the time ends where it starts, with the model
    // evaluated there: what the host wrote reaches the outputs, and a failing
    // evaluation fails the step.
    if (t + h == t) return detail::evaluateInPlace(s);
    const detail::FixedStepSegment fixed = detail::fixedStepMethod(s)
                                               ? detail::fixedStepEnd(s, t, h)
                                               : detail::FixedStepSegment{t + h, 0};
    const double stepEnd = fixed.end;
    // The grid's end bounds the step only when there is a stop time; the flag
    // is looked up only for a step that would pass that end.
    const double gridEnd = s.driver.tGridEnd;
    const double end = stepEnd < gridEnd || runfiles::runfilesGroup(s).stopTimeUndefined != 0
                           ? stepEnd
                           : gridEnd;
    // A step from the stop time to a rounding past it does not move either.
    if (!(end > t)) return detail::evaluateInPlace(s);
    return detail::runToEnd(s, {{end, end - h * 1e-9, fixed.fixedStep},
                                detail::kMaxDriverCallsPerStep, false, true});
}

}  // namespace fmu
