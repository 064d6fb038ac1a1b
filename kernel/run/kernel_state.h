#pragma once
// The whole state of one simulation run. Every routine reaches the state of the
// run it serves through currentKernelState(); nothing else keeps a pointer to it
// across calls.

#include "kernel/state/cosim.h"
#include "kernel/state/delays.h"
#include "kernel/state/diagnostics.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/driver_views.h"
#include "kernel/state/entry_table.h"
#include "kernel/state/experiment.h"
#include "kernel/state/files.h"
#include "kernel/state/grid.h"
#include "kernel/state/idassl_corrector.h"
#include "kernel/state/idassl_inline.h"
#include "kernel/state/impulses.h"
#include "kernel/state/integrators.h"
#include "kernel/state/lsode.h"
#include "kernel/state/method_catalogue.h"
#include "kernel/state/mexx.h"
#include "kernel/state/model_views.h"
#include "kernel/state/numbered_messages.h"
#include "kernel/state/odassl.h"
#include "kernel/state/optimizer.h"
#include "kernel/state/output.h"
#include "kernel/state/requests.h"
#include "kernel/state/results.h"
#include "kernel/state/run.h"
#include "kernel/state/signals.h"
#include "kernel/state/storage.h"
#include "kernel/state/vector_views.h"

namespace kernel {

// A plain record: each group is declared in its own header under
// kernel/state/, which includes no module header. A new group is one header
// there and one member line here.
struct KernelState {
    OutputGroup output;
    DelayGroup delays;
    ExperimentGroup experiment;
    DimensionGroup dims;
    RunDimensions sizes;
    SignalLayout layout;
    IntegratorInterface integrator;
    MethodCatalogueGroup method;
    DriverState driver;
    RunViews vectorViews;
    DriverViews driverViews;
    NumberedMessageState numbered;
    StorageGroup storage;
    SignalGroup signals;
    FilesGroup files;
    int consoleEnabled = 0;
    ResultsGroup results;
    DiagnosticsGroup diagnostics;
    RequestsGroup requests;
    GridState gridState;
    FurtherIntegratorGroup integrators;
    LsodeGroup lsode;
    ModelViews views;
    EntryTableGroup entry;
    ImpulseGroup impulses;
    CosimBuffers cosim;
    OptimizerGroup optimizer;
    IdasslInlineRecord idasslInline;
    IdasslCorrectorState idasslCorrector;
    MexxGroup mexx;
    OdasslGroup odassl;
};

// The static instance of the stand-alone simulator.
KernelState& standaloneKernelState();

namespace detail {
// Per process: the current-instance pointer, null outside a co-simulation
// entry. Inline so that the accessor, called on every evaluation, costs a
// load and a branch.
struct CurrentInstance {
    KernelState* state = nullptr;
};
inline constinit CurrentInstance currentInstance;
}  // namespace detail

// The state of the current instance, else the stand-alone simulator's static one.
inline KernelState& currentKernelState() {
    KernelState* s = detail::currentInstance.state;
    return s != nullptr ? *s : standaloneKernelState();
}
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
