#include "solvers/services/registration.h"

#include "kernel/driver/solver_services.h"

namespace solvers {

void registerSolverServices() { kernel::solverServices().printNamedVector = &printNamedVector; }

}  // namespace solvers
