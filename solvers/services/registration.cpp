/*
 * Fills three entries of the kernel's solver service table: the vector printer, the reset of the
 * QorNL state and a query for the sparse solver.
 */
#include "solvers/services/registration.h"

#include "kernel/driver/solver_services.h"
#include "kernel/state/instance.h"
#include "solvers/nonlinear/qornl.h"
#include "solvers/services/sparse_solver.h"
#include "solvers/services/sparse_solver_state.h"

namespace solvers {

void registerSolverServices() {
    kernel::SolverServices& table = kernel::solverServices();
    table.printNamedVector = &printNamedVector;
    // Looks up the current state at each call, so the answer follows the run that is active then.
    table.sparseSolverInUse = [] {
        return sparseSolverGroup(kernel::currentKernelState()).solver != nullptr ? 1 : 0;
    };
    table.resetRunState = &resetStaticQorNLState;
}

}  // namespace solvers
