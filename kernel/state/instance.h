#pragma once
// The run a routine serves, and its groups one at a time. Every routine
// reaches the state of the run it serves through currentKernelState();
// nothing else keeps a pointer to it across calls. A file that uses a few
// groups includes this header and the groups' headers, not the whole record
// (kernel/state/kernel_state.h): each group accessor below is one call.

namespace kernel {

struct KernelState;
class OwnedSlot;

struct OutputGroup;
struct ExperimentGroup;
struct DimensionGroup;
struct RunDimensions;
struct SignalLayout;
struct IntegratorInterface;
struct MethodCatalogueGroup;
struct DriverState;
struct RunViews;
struct DriverViews;
struct NumberedMessageState;
struct StorageGroup;
struct SignalGroup;
struct FilesGroup;
struct ResultsGroup;
struct DiagnosticsGroup;
struct RequestsGroup;
struct GridState;
struct ModelViews;
struct EntryTableGroup;
struct ImpulseGroup;
struct HostExchangeGroup;
struct RootCheckGroup;
class MethodStates;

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
inline void setCurrentKernelState(KernelState* state) { detail::currentInstance.state = state; }
// Clears the current instance; kernel code then uses the static state.
inline void clearCurrentKernelState() { detail::currentInstance.state = nullptr; }

// Makes the state the current instance for the scope, unless it is null or
// current already; the pointer is cleared again only by the scope that set it.
class InstanceScope {
public:
    explicit InstanceScope(KernelState* state)
        : set_(state != nullptr && &currentKernelState() != state) {
        if (set_) setCurrentKernelState(state);
    }
    ~InstanceScope() {
        if (set_) clearCurrentKernelState();
    }
    InstanceScope(const InstanceScope&) = delete;
    InstanceScope& operator=(const InstanceScope&) = delete;

private:
    bool set_;
};

// Resets the current state to its defaults; fmuMode stays fixed afterwards.
// The record is rebuilt in place, so it must be a constructed KernelState
// (e.g. new KernelState()), never raw zero-filled memory.
void resetKernelState(int fmuMode);
void resetKernelStateStandalone();
// (A new run resets the record with kernel::resetRun, kernel/run/run_reset.h.)

// The group of type Group in the state: the record holds one group of each
// type declared above.
template <class Group>
Group& groupOf(KernelState& state);
template <class Group>
const Group& groupOf(const KernelState& state) {
    return groupOf<Group>(const_cast<KernelState&>(state));
}
// The group of type Group in the current state.
template <class Group>
Group& currentGroup() {
    return groupOf<Group>(currentKernelState());
}

template <> OutputGroup& groupOf<OutputGroup>(KernelState& state);
template <> ExperimentGroup& groupOf<ExperimentGroup>(KernelState& state);
template <> DimensionGroup& groupOf<DimensionGroup>(KernelState& state);
template <> RunDimensions& groupOf<RunDimensions>(KernelState& state);
template <> SignalLayout& groupOf<SignalLayout>(KernelState& state);
template <> IntegratorInterface& groupOf<IntegratorInterface>(KernelState& state);
template <> MethodCatalogueGroup& groupOf<MethodCatalogueGroup>(KernelState& state);
template <> DriverState& groupOf<DriverState>(KernelState& state);
template <> RunViews& groupOf<RunViews>(KernelState& state);
template <> DriverViews& groupOf<DriverViews>(KernelState& state);
template <> NumberedMessageState& groupOf<NumberedMessageState>(KernelState& state);
template <> StorageGroup& groupOf<StorageGroup>(KernelState& state);
template <> SignalGroup& groupOf<SignalGroup>(KernelState& state);
template <> FilesGroup& groupOf<FilesGroup>(KernelState& state);
template <> ResultsGroup& groupOf<ResultsGroup>(KernelState& state);
template <> DiagnosticsGroup& groupOf<DiagnosticsGroup>(KernelState& state);
template <> RequestsGroup& groupOf<RequestsGroup>(KernelState& state);
template <> GridState& groupOf<GridState>(KernelState& state);
template <> ModelViews& groupOf<ModelViews>(KernelState& state);
template <> EntryTableGroup& groupOf<EntryTableGroup>(KernelState& state);
template <> ImpulseGroup& groupOf<ImpulseGroup>(KernelState& state);
template <> HostExchangeGroup& groupOf<HostExchangeGroup>(KernelState& state);
template <> RootCheckGroup& groupOf<RootCheckGroup>(KernelState& state);
// The integration methods' own groups (kernel/state/method_states.h).
template <> MethodStates& groupOf<MethodStates>(KernelState& state);

// The owners of the record's owned slots: the groups of the layers above,
// each reached only through its owner's accessor (the header named).
enum class SlotOwner {
    kDelays,           // modellib/delay_state.h
    kOptimizer,        // solvers/optimizer/optimizer_state.h
    kSparse,           // solvers/services/sparse_solver_state.h
    kRunfiles,         // runfiles/runfiles_state.h
    kUnit,             // fmu/unit_state.h
};
// The slot of the owner in the state.
OwnedSlot& ownedSlot(KernelState& state, SlotOwner owner);
inline const OwnedSlot& ownedSlot(const KernelState& state, SlotOwner owner) {
    return ownedSlot(const_cast<KernelState&>(state), owner);
}

}  // namespace kernel
