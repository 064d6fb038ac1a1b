#pragma once
// The whole state of one simulation run, for the files that use many of its
// groups or reach them on every evaluation; the others include
// kernel/state/instance.h and the headers of the groups they use.

#include "kernel/state/diagnostics.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/driver_views.h"
#include "kernel/state/entry_table.h"
#include "kernel/state/experiment.h"
#include "kernel/state/files.h"
#include "kernel/state/grid.h"
#include "kernel/state/host_exchange.h"
#include "kernel/state/impulses.h"
#include "kernel/state/instance.h"
#include "kernel/state/method_catalogue.h"
#include "kernel/state/method_states.h"
#include "kernel/state/model_views.h"
#include "kernel/state/numbered_messages.h"
#include "kernel/state/output.h"
#include "kernel/state/owned_slot.h"
#include "kernel/state/requests.h"
#include "kernel/state/results.h"
#include "kernel/state/root_check.h"
#include "kernel/state/run.h"
#include "kernel/state/signals.h"
#include "kernel/state/storage.h"
#include "kernel/state/vector_views.h"

namespace kernel {

// The console's poll (kernel/messages/console_poll.h): arguments and result
// as dsConsolePoll's.
using ConsolePoll = int (*)(int nfev, int n, const double* x, const char* const* names);

// A plain record: each group of the kernel is declared in its own header
// under kernel/state/, which includes no module header. A new group is one
// header there, one member line here and its accessor (kernel/state/instance.h). The groups of the layers above are
// owned slots: each layer declares its group and its accessor in its own
// folder (the slot's name says which), and the kernel only frees them with
// the record. The integration methods keep their groups in one store.
struct KernelState {
    OutputGroup output;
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
    ConsolePoll consolePoll = nullptr;  // the stand-alone console, kernel/run/console.h
    ResultsGroup results;
    DiagnosticsGroup diagnostics;
    RequestsGroup requests;
    GridState gridState;
    ModelViews views;
    EntryTableGroup entry;
    ImpulseGroup impulses;
    HostExchangeGroup exchange;
    RootCheckGroup rootCheck;

    OwnedSlot delays;           // modellib/delay_state.h
    OwnedSlot optimizer;        // solvers/optimizer/optimizer_state.h
    OwnedSlot sparse;           // solvers/services/sparse_solver_state.h
    OwnedSlot runfiles;         // runfiles/runfiles_state.h
    OwnedSlot unit;             // fmu/unit_state.h
    // The integration methods' own groups, each method's types in its record.
    MethodStates methodStates;
};

}  // namespace kernel
