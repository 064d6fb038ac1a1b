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

// Flag k of the group (kSparseFirstFactorisation, kSparseStructureAnalysis):
// whether that work is still due; a method clears it once done.
inline constexpr int kSparseFirstFactorisation = 0;
inline constexpr int kSparseStructureAnalysis = 1;
inline bool sparseWorkDue(kernel::KernelState& s, int k) { return sparseSolverGroup(s).flags[k] != 0; }
inline void sparseWorkDone(kernel::KernelState& s, int k) { sparseSolverGroup(s).flags[k] = 0; }

}  // namespace solvers
