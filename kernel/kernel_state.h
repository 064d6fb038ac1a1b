#pragma once
// The whole state of one simulation run. Every routine reaches the state of the
// run it serves through currentKernelState(); nothing else keeps a pointer to it
// across calls.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/block_settings.h"
#include "kernel/diagnostics.h"
#include "kernel/dsblock.h"
#include "kernel/numbered_messages.h"
#include "kernel/run_control.h"
#include "kernel/signal_table.h"
#include "kernel/typed_storage.h"
#include "modellib/delay.h"

namespace kernel {

// Every text of the system is handed to this callback when it is set.
using LogCallback = void (*)(int type, const char* text, void* extra);

inline constexpr const char* kUnsetName = "?????";

// Where the texts of the run go.
struct OutputGroup {
    std::FILE* outputStream = nullptr;  // information; null: none
    std::FILE* errorStream = nullptr;   // warnings and errors; null: none
    std::string logFileName = kUnsetName;  // "nolog": no log file is kept
    std::string programName = kUnsetName;  // header and line-prefix name
    std::FILE* logFile = nullptr;          // the file openLog opened, if any
    int linePrefix = 0;                    // 1: every line starts with "name | "
    int instantiationMode = 0;             // read by the co-simulation layer only
};

// Copies of the experiment and method values of the run.
struct ExperimentGroup {
    double StartTime = 0, StopTime = 0, Increment = 0, Tolerance = 0, MaxFixedStep = 0;
    double hmax = 0, hmin = 0, h0 = 0, teps = 0, eveps = 0, delaym = 0, tscale = 0;
    int nInterval = 0, Algorithm = 0;
    int nt = 0, evuord = 0, pdebug = 0, fmax = 0, ordmax = 0, eviter = 0, memkey = 0;
    int grid = 0, dense = 0, evgrid = 0, evu = 0, error = 0, jac = 0, xd0c = 0, f3 = 0,
        f4 = 0, f5 = 0, debug = 0, fexcep = 0, shared = 0;
    std::int64_t tgrid = 0;  // storage index of the time grid
    int ntgrid = 0;
    std::int64_t x = 0, xd = 0, xScale = 0;  // storage indices, DIM(1) doubles each
    int lprec = 0, lx = 0, lxd = 0, lu = 0, ly = 0, lz = 0, lw = 0, la = 0, lperf = 0,
        levent = 0, lres = 0, lshare = 0, lform = 0;
    double time = 0;     // current simulation time, passed to every model call
    double cpuTime = 0;  // CPU time of the run
};

// Dimensions, DSblock identity and the DSblock utility groups.
struct DimensionGroup {
    int idBlock = 0;  // the DSblock number, always 1 once set up
    int ftype = 0;    // 0 ODE, 1 DAE, 2 HDAE, 3 inline
    int info2 = 0, info3 = 0;
    char methodDescription[133] = {};
    char blockName[9] = {};
    char methodName[9] = {};
    // DAE structure counts of the solver set-up: the length of the first two
    // blocks of the Jacobian column groups and of their row maps, where the
    // DAE iteration matrix's groups start.
    int daeStructureLength = 0;
    int daeStructureTotal = 0;
    SettingsGroup settings;
    DsblockDefinitionGroups definitions;
};

// Flags that integrators keep from one call to the next.
struct FurtherIntegratorGroup {
    int dopri5Flag = 1;
    int deabmNoProgress = 0;
    int idasslInlineStep = 1;
    // Slow convergence of the BDF corrector at order one.
    int slowRateCount = 0;      // corrector runs whose second-iteration rate exceeded 0.9
    int orderOneTestCount = 0;  // error tests at order one
    int slowConvergence = 0;    // 1: a quarter of at least four such tests were slow
};

// Files of the run.
struct FilesGroup {
    std::string finalStatesName = "dsfinal.txt";
    int finalStatesFormat = 0;
    std::string resultFileName;
    int initialized = 0;
    int fmuMode = 0;  // 1 inside the co-simulation unit
};

// Grid-4 and grid-5 state of the driver.
struct GridState {
    double gridStartTime = 0;
    std::int64_t gridStepCounter = 0;
    double nextHardwareTime = 0;
    int realtimeStatus = 0;
    int outputStatus = 0;
};

// Views into the model's work storage, and the log callback.
struct ModelViews {
    double* timeEventBlock = nullptr;
    int* runFlagsBlock = nullptr;
    char** stringParameters = nullptr;
    LogCallback logCallback = nullptr;
};

struct ImpulseGroup {
    int nImpulses = 0;
    int initialized = 0;
    int probedImpulse = -1;
    int insideStartOrEvent = 0;  // 1 exactly while the start or event adapter runs
};

// Buffers of the co-simulation road.
struct CosimBuffers {
    int eventContinued = 0;  // 1 once the model answered an event with -995
    std::vector<double> previousOutputs;  // outputs at the end of the latest integrator step
    double previousOutputsTime = 0;
    void* sparseSolver = nullptr;  // the sparse-solver handle; none is ever created
    int sparseFlags[2] = {};       // first factorisation, structure analysis
};

struct KernelState {
    OutputGroup output;
    modellib::DelayGroup delays;
    ExperimentGroup experiment;
    DimensionGroup dims;
    NumberedMessageState numbered;
    StorageGroup storage;
    SignalGroup signals;
    FilesGroup files;
    int consoleEnabled = 0;
    DiagnosticsGroup diagnostics;
    RequestsGroup requests;
    GridState gridState;
    FurtherIntegratorGroup integrators;
    ModelViews views;
    EntryTableGroup entry;
    ImpulseGroup impulses;
    CosimBuffers cosim;
};

// The state of the current instance, else the stand-alone simulator's static one.
KernelState& currentKernelState();
// The static instance of the stand-alone simulator.
KernelState& standaloneKernelState();
// Makes the given state current (a co-simulation entry does this on entry).
void setCurrentKernelState(KernelState* state);
// Clears the current instance; kernel code then uses the static state.
void clearCurrentKernelState();

// Resets the current state to its defaults; fmuMode stays fixed afterwards.
// The record is rebuilt in place, so it must be a constructed KernelState
// (e.g. new KernelState()), never raw zero-filled memory.
void resetKernelState(int fmuMode);
void resetKernelStateStandalone();

// Views into the model's work storage; null until the DSblock set-up has run.
int* getRunFlagsBlock();
double* getTimeEventBlock();
void setModelViews(double* timeEventBlock, int* runFlagsBlock);

}  // namespace kernel
