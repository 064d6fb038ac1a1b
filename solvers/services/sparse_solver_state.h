#pragma once
// The run's sparse-solver group: the handle the DAE solver set-up made (never
// created in this system) and its two flags. Reached through
// sparseSolverGroup().

#include "kernel/state/instance.h"
#include "kernel/state/owned_slot.h"

namespace solvers {

struct SparseSolver;

struct SparseSolverGroup {
    SparseSolver* solver = nullptr;
    int flags[2] = {};  // first factorisation, structure analysis
};

inline SparseSolverGroup& sparseSolverGroup(kernel::KernelState& s) {
    return kernel::ownedSlot(s, kernel::SlotOwner::kSparse).get<SparseSolverGroup>();
}
inline SparseSolverGroup& sparseSolverGroup() {
    return sparseSolverGroup(kernel::currentKernelState());
}

}  // namespace solvers
