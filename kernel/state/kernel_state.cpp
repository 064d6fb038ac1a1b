/*
 * Holds the stand-alone simulator's state record, rebuilds the current instance's record for a new
 * run, and maps a group type or slot owner to the member that stores it. The resets and the view
 * functions act on whatever currentKernelState() returns, while the accessors act on the record
 * passed to them. A reset also clears the model views, so setModelViews has to run again before
 * the view getters return anything but null.
 */
#include "kernel/state/kernel_state.h"

#include <cstdio>
#include <new>

namespace kernel {
namespace {

// Per process: the stand-alone simulator's state (the current-instance
// pointer is detail::currentInstance of the header).
struct StateRegistry {
    KernelState standalone;
};

StateRegistry& registry() {
    // Built on the first call rather than at program start, so code running during static
    // initialisation can already use it.
    static StateRegistry r;
    return r;
}

}  // namespace

KernelState& standaloneKernelState() { return registry().standalone; }

void resetKernelState(int fmuMode) {
    KernelState& s = currentKernelState();
    // The log file openLog opened is the state's: closed here, it would
    // otherwise stay open with nothing left that could reach it.
    if (s.output.logFile != nullptr) std::fclose(s.output.logFile);
    // Rebuild in place: every field takes its zero or default value, and no
    // temporary of the (large) record is made on the stack.
    s.~KernelState();
    // The record keeps its address, so pointers to it stay valid. Pointers into groups held by the
    // owned slots or the method store do not, because the destructor freed those groups.
    new (&s) KernelState();
    // Must follow the rebuild, which would overwrite it with the default.
    s.files.fmuMode = fmuMode;
}

void resetKernelStateStandalone() { resetKernelState(0); }

int* getRunFlagsBlock() { return currentKernelState().views.runFlagsBlock; }

double* getTimeEventBlock() { return currentKernelState().views.timeEventBlock; }

// Keeps only the pointers, so both blocks must outlive their use through the record.
void setModelViews(double* timeEventBlock, int* runFlagsBlock) {
    auto& v = currentKernelState().views;
    v.timeEventBlock = timeEventBlock;
    v.runFlagsBlock = runFlagsBlock;
}

// Selection is by type, not by member name: RunViews gives s.vectorViews, while s.views belongs to
// ModelViews.
template <> OutputGroup& groupOf<OutputGroup>(KernelState& s) { return s.output; }
template <> ExperimentGroup& groupOf<ExperimentGroup>(KernelState& s) { return s.experiment; }
template <> DimensionGroup& groupOf<DimensionGroup>(KernelState& s) { return s.dims; }
template <> RunDimensions& groupOf<RunDimensions>(KernelState& s) { return s.sizes; }
template <> SignalLayout& groupOf<SignalLayout>(KernelState& s) { return s.layout; }
template <> IntegratorInterface& groupOf<IntegratorInterface>(KernelState& s) { return s.integrator; }
template <> MethodCatalogueGroup& groupOf<MethodCatalogueGroup>(KernelState& s) { return s.method; }
template <> DriverState& groupOf<DriverState>(KernelState& s) { return s.driver; }
template <> RunViews& groupOf<RunViews>(KernelState& s) { return s.vectorViews; }
template <> DriverViews& groupOf<DriverViews>(KernelState& s) { return s.driverViews; }
template <> NumberedMessageState& groupOf<NumberedMessageState>(KernelState& s) { return s.numbered; }
template <> StorageGroup& groupOf<StorageGroup>(KernelState& s) { return s.storage; }
template <> SignalGroup& groupOf<SignalGroup>(KernelState& s) { return s.signals; }
template <> FilesGroup& groupOf<FilesGroup>(KernelState& s) { return s.files; }
template <> ResultsGroup& groupOf<ResultsGroup>(KernelState& s) { return s.results; }
template <> DiagnosticsGroup& groupOf<DiagnosticsGroup>(KernelState& s) { return s.diagnostics; }
template <> RequestsGroup& groupOf<RequestsGroup>(KernelState& s) { return s.requests; }
template <> GridState& groupOf<GridState>(KernelState& s) { return s.gridState; }
template <> ModelViews& groupOf<ModelViews>(KernelState& s) { return s.views; }
template <> EntryTableGroup& groupOf<EntryTableGroup>(KernelState& s) { return s.entry; }
template <> ImpulseGroup& groupOf<ImpulseGroup>(KernelState& s) { return s.impulses; }
template <> HostExchangeGroup& groupOf<HostExchangeGroup>(KernelState& s) { return s.exchange; }
template <> RootCheckGroup& groupOf<RootCheckGroup>(KernelState& s) { return s.rootCheck; }
template <> MethodStates& groupOf<MethodStates>(KernelState& s) { return s.methodStates; }

// The slots share one type, so an enum value selects among them. This creates no group; the slot's
// get does that on first use.
OwnedSlot& ownedSlot(KernelState& s, SlotOwner owner) {
    switch (owner) {
        case SlotOwner::kDelays: return s.delays;
        case SlotOwner::kOptimizer: return s.optimizer;
        case SlotOwner::kSparse: return s.sparse;
        case SlotOwner::kRunfiles: return s.runfiles;
        case SlotOwner::kUnit: return s.unit;
    }
    // An owner added without its own case would land here and share the unit slot, whose group has
    // a different type.
    return s.unit;  // not reached: every owner is listed
}

}  // namespace kernel
