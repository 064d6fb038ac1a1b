/*
 * Answers each solver operation with a constant and never looks at the handle it is given, so a
 * null handle does no harm here. The only state touched is the handle in the kernel state's sparse
 * group, which sparseSolverRelease clears.
 */
#include "solvers/services/sparse_solver.h"

#include "kernel/state/instance.h"
#include "solvers/services/sparse_solver_state.h"

namespace solvers {

SparseSolver* sparseSolverNew(int, int, int, int, int, int) { return nullptr; }
int sparseSolverInit(SparseSolver*) { return 1; }
int sparseSolverCores(SparseSolver*) { return 0; }
int sparseSolverNonzeros(SparseSolver*) { return 0; }
int sparseSolverReset(SparseSolver*) { return 0; }
int sparseSolverSetColumn(SparseSolver*, int, double, const double*, const double*) { return 1; }
// A norm cannot be negative, so this value cannot pass for a computed one.
double sparseSolverNorm(SparseSolver*) { return -1.0; }
int sparseSolverAddDiagonal(SparseSolver*, double) { return 1; }
int sparseSolverMatrix(SparseSolver*, double**, int**, int**) { return 1; }
int sparseSolverAnalyse(SparseSolver*) { return 1; }
int sparseSolverRefill(SparseSolver*, void*, void*) { return 1; }
int sparseSolverMatrixDone(SparseSolver*, void*) { return 1; }
int sparseSolverFactorize(SparseSolver*) { return 1; }
int sparseSolverSolve(SparseSolver*, double*, void*) { return 1; }
void sparseSolverDelete(SparseSolver*) {}

SparseSolverGroup& sparseSolverGroup(kernel::KernelState& s) {
    // The argument is an owned slot, so this picks the inline overload of sparse_solver_state.h
    // and does not recurse.
    return sparseSolverGroup(kernel::ownedSlot(s, kernel::SlotOwner::kSparse));
}

void sparseSolverRelease(kernel::KernelState& s) {
    SparseSolverGroup& group = sparseSolverGroup(s);
    if (group.solver == nullptr) return;
    sparseSolverDelete(group.solver);
    // Clearing the handle makes a second release return at the null test.
    group.solver = nullptr;
}

}  // namespace solvers
