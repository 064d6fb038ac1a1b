#pragma once
// The run's sparse-solver group: the handle the DAE solver set-up made (never
// created in this system) and its two flags. The record holds it in an owned
// slot; an integrator finds it in its call (IntegratorCall::sparseSolver), the
// solvers' own code through sparseSolverGroup(state) (sparse_solver.h).

#include "kernel/state/owned_slot.h"

namespace solvers {

struct SparseSolver;

struct SparseSolverGroup {
    SparseSolver* solver = nullptr;
    int flags[2] = {};  // first factorisation, structure analysis
};

// The group held in the record's slot.
inline SparseSolverGroup& sparseSolverGroup(kernel::OwnedSlot& slot) {
    return slot.get<SparseSolverGroup>();
}
// The group of a call's slot; null when the call carries none.
inline SparseSolverGroup* sparseSolverGroupOf(kernel::OwnedSlot* slot) {
    return slot != nullptr ? &sparseSolverGroup(*slot) : nullptr;
}
// The run's solver in the call's slot; null: the dense or banded path.
inline SparseSolver* sparseSolverOf(kernel::OwnedSlot* slot) {
    return slot != nullptr ? sparseSolverGroup(*slot).solver : nullptr;
}

// Flag k of the group (kSparseFirstFactorisation, kSparseStructureAnalysis):
// whether that work is still due; a method clears it once done.
inline constexpr int kSparseFirstFactorisation = 0;
inline constexpr int kSparseStructureAnalysis = 1;
inline bool sparseWorkDue(const SparseSolverGroup& g, int k) { return g.flags[k] != 0; }
inline void sparseWorkDone(SparseSolverGroup& g, int k) { g.flags[k] = 0; }

}  // namespace solvers
