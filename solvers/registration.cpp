/*
 * Enters printNamedVector in the kernel's table of solver services.
 */
#include "solvers/registration.h"

#include "kernel/solver_services.h"

namespace solvers {

void registerSolverServices() { kernel::solverServices().printNamedVector = &printNamedVector; }

}  // namespace solvers
