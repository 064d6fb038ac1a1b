#pragma once
// The run's unit group: what the co-simulation unit alone keeps of an
// instance (the start values a reset gives back, the linearization, the
// fixed-step bookkeeping, the blocks of the host's reads and writes). Every
// buffer is owned here and freed with the record. Reached through unitGroup().

#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "fmu/model_guid.h"
#include "kernel/state/kernel_state.h"

namespace fmu {

// The difference Jacobian's work vectors: nx, nx, ny, ny, nx, ny, nx+nu, nx+nu doubles.
inline constexpr int kJacobianWorkVectors = 8;

// States of the fixed-step check of a run to an absolute time.
inline constexpr int kFixedStepNotCompared = 0;
inline constexpr int kFixedStepMultiple = 2;
inline constexpr int kFixedStepReported = 3;

// The block a host's reads and writes of one vector reach: its address and
// the elements from `index` to the block's end, for the state `owner` at the
// storage generation it was found in (value_access).
struct HostBlockView {
    const void* owner = nullptr;
    std::uint64_t generation = 0;
    std::int64_t index = 0;
    double* first = nullptr;
    std::int64_t length = 0;
};

// Where a host's read of one reference of the model description lands: the
// cell, known while `index` stays below the instance's own `count` of the
// reference's category (value_access).
struct HostRead {
    const double* cell = nullptr;
    const int* count = nullptr;
    int index = 0;
};

// The reads of every declared reference, in the description's order, for the
// storage generation they were resolved at: the cells move only with it (it
// moves with every block and every index of the run's vectors).
struct HostReadTable {
    std::uint64_t generation = 0;  // 0: never resolved
    std::array<HostRead, std::size(kDeclaredReferences)> reads{};
};

struct UnitGroup {
    // The values of the run record's start-value rows as the instance was
    // made: a reset gives the parameters and inputs these back.
    std::vector<double> startValues;
    // The linearization A (nx x nx), B (nx x nu), C (ny x nx), D (ny x nu),
    // column by column, the sizes they were made for, the stale mark (1:
    // compute again) and the time they hold for. A run that moves the time
    // leaves them stale without a mark; what changes the point at the same
    // time (a write, the initialization, a reset) marks them.
    std::vector<double> jacobianA, jacobianB, jacobianC, jacobianD;
    std::array<std::vector<double>, kJacobianWorkVectors> jacobianWork;
    std::int64_t jacobianNx = 0, jacobianNu = 0, jacobianNy = 0;
    int jacobianStale = 0;
    double jacobianTime = 0;
    // Fixed-step methods: the first communication step is still to come
    // (0) or taken (1); the step ends accumulated as start + sum of steps, so
    // that they do not drift; the check of a run to an absolute time.
    int fixedStepStarted = 0;
    double fixedStepEnd = 0;
    int fixedStepCheck = kFixedStepNotCompared;
    HostBlockView hostSignals, hostParameters;
    HostReadTable hostReads;
};

inline UnitGroup& unitGroup(kernel::KernelState& s) { return s.unit.get<UnitGroup>(); }
inline UnitGroup& unitGroup() { return unitGroup(kernel::currentKernelState()); }

}  // namespace fmu
