#pragma once
// The per-process state of the exported FMI functions: the host's logger and
// instance name (the last instantiation wins), the co-simulation state, the
// terminate flags and the forwarding table that fmi2Instantiate fills with the
// internal co-simulation entries. Also the logger adapter through which every
// kernel text of an instance reaches the host, and the report of a failure
// that the exports' guard (fmu/export_guard.h) caught.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fmu/fmi2_types.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/state/model_views.h"

namespace fmu {

using Component = kernel::KernelState;

// Co-simulation states.
inline constexpr int kStateInstantiated = 0;
inline constexpr int kStateSetUp = 1;
inline constexpr int kStateInitializing = 2;
inline constexpr int kStateReady = 3;

// Results of the step slot.
inline constexpr int kStepFailed = 0;
inline constexpr int kStepEndedEarly = 1;
inline constexpr int kStepReached = 2;
inline constexpr int kStepStoppedEarly = 3;
inline constexpr int kStepTerminated = 4;

inline constexpr std::size_t kInstanceNameSize = 400;  // 399 characters and the terminator

using InstantiateFn = Component* (*)(const kernel::ModelEntryTable* table, const char* logFileName,
                                     const char* resultFileName, const char* programName,
                                     std::FILE* outputStream, std::FILE* errorStream,
                                     kernel::LogCallback logCallback, int poll,
                                     const char* libraryFolder, int fmuMode);
using DirectionalDerivativeFn = int (*)(Component*, const fmi2ValueReference*, std::size_t,
                                        const fmi2ValueReference*, std::size_t, const fmi2Real*,
                                        fmi2Real*);
using InputDerivativesFn = int (*)(Component*, const fmi2ValueReference*, std::size_t,
                                   const fmi2Integer*, const fmi2Real*);
using OutputDerivativesFn = int (*)(Component*, const fmi2ValueReference*, std::size_t,
                                    const fmi2Integer*, fmi2Real*);

// The forwarding table. Empty slots are null; nothing sets the two hooks.
struct FmuEntryPoints {
    double (*getValue)(Component*, int category, int index) = nullptr;
    int (*setValue)(Component*, int category, int index, double value) = nullptr;
    const char* (*getString)(Component*, int category, int index) = nullptr;
    int (*setString)(Component*, int category, int index, const char* text) = nullptr;
    kernel::ExperimentRecord (*getExperiment)(const Component*) = nullptr;
    void (*setExperiment)(Component*, const kernel::ExperimentRecord&) = nullptr;
    kernel::MethodRecord (*getMethod)(const Component*) = nullptr;
    void (*setMethod)(Component*, kernel::MethodRecord) = nullptr;
    InstantiateFn instantiate = nullptr;
    int (*doStep)(Component*, double h) = nullptr;
    int (*freeInstance)(Component*, int terminateCalled, const char* finalStatesName,
                        int finalStatesFormat) = nullptr;
    int (*reset)(Component*, int value) = nullptr;
    int (*enterInitialization)(Component*) = nullptr;
    void (*leaveHook)(std::intptr_t context) = nullptr;
    std::intptr_t (*enterHook)() = nullptr;
    std::intptr_t hookContext = 0;
    DirectionalDerivativeFn directionalDerivative = nullptr;
    InputDerivativesFn setInputDerivatives = nullptr;
    OutputDerivativesFn getOutputDerivatives = nullptr;
    // The model evaluated at the present time from the values set so far;
    // results as the step slot.
    int (*evaluate)(Component*) = nullptr;
};

// One per loaded library, shared by every instance of the process.
struct ExportLayerState {
    int fmuState = kStateInstantiated;
    int fmuTerminateCalled = 0;  // 0 at every instantiation, 1 after fmi2Terminate
    int fmuTerminated = 0;       // sticky: a step ended with the model's termination
    // 1 from fmi2Terminate to the next fmi2Reset or fmi2Instantiate: the run
    // is over, so steps and writes are refused.
    int terminatedByHost = 0;
    // 1 from a call of the instance that answered fmi2Error to the next
    // fmi2Reset or fmi2Instantiate: only diagnosis, reset and free remain.
    int failed = 0;
    // 1 after a write in initialization mode, or of a parameter between
    // steps, until the model has been evaluated with it: a read then
    // computes from the values set so far.
    int evaluationPending = 0;
    // The end of the last completed communication step (at first the start
    // of the run), once there is a run.
    int hasSuccessfulTime = 0;
    double lastSuccessfulTime = 0;
    fmi2CallbackLogger fmuLogger = nullptr;
    fmi2ComponentEnvironment fmuComponentEnvironment = nullptr;
    char fmuInstanceName[kInstanceNameSize] = {};
    FmuEntryPoints entries;
    // The component handed out and not yet freed, or null (the unit can be
    // instantiated only once per process); a call with any other pointer is
    // refused before it is used.
    Component* liveComponent = nullptr;
};
namespace detail {
// The one record of the process; inline, as every export reaches it on
// every call.
inline constinit ExportLayerState exportLayer;
}  // namespace detail
inline ExportLayerState& exportLayerState() { return detail::exportLayer; }

// Fills the slots that fmi2Instantiate fills (all but the hooks and the
// hook context).
void fillEntryPoints(FmuEntryPoints& entries);

// The kernel's log callback of an instance: the text reaches the host's
// logger as the argument of "%s", category "Log", without the line ends it
// begins or ends with. The status is the severity of what the text says: fmi2Warning
// for type 1, fmi2Error for every type but 0, and for type 0 fmi2Error or
// fmi2Warning when the text says "Error" or "Warning" first, else fmi2OK.
// Nothing without a logger, and nothing for a text of line ends only.
void fmuLogMessage(int type, const char* text, void* extra);
// A text of the export layer itself, with the status the export answers.
void fmuLogStatus(fmi2Status status, const char* text);

namespace detail {
// Reports the exception in flight (called from a catch block): one error
// text naming the export; the current instance is cleared, since the entry
// that failed may have set it.
void reportExportFailure(const char* exportName) noexcept;
}  // namespace detail

}  // namespace fmu
