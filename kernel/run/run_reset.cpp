// The reset of a run: the record, then the per-process data of the last run.

#include "kernel/run/run_reset.h"

#include "kernel/driver/integration_report.h"
#include "kernel/driver/solver_services.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/instance.h"

namespace kernel {

void resetRun(int fmuMode) {
    resetKernelState(fmuMode);
    resetCpuTimer();
    resetJacobianFlagCopy();
    if (const auto reset = solverServices().resetRunState; reset != nullptr) reset();
    if (const auto reset = modelServices().resetRunState; reset != nullptr) reset();
}

}  // namespace kernel
