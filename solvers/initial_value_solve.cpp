// The solve paths of the initial-value calculation with free start values.
// This build has neither the nonlinear path nor the optimizer path: both
// answer a hard failure, so a calculation that needs them fails clearly.

#include "kernel/messages.h"
#include "solvers/initial_value_calculation.h"
#include "solvers/initial_value_calculation_impl.h"

namespace solvers {
namespace {

int notAvailable(InitialValueData* record) {
    if (record == nullptr) return 1;
    detail::ivcMessage(*record, kernel::kError,
                       "Initial value calculation with free start values is not available in "
                       "this build.\n");
    return 1;
}

}  // namespace

int ivcSolveNonlinear(InitialValueData* record) { return notAvailable(record); }

int ivcOptimize(InitialValueData* record) { return notAvailable(record); }

}  // namespace solvers
