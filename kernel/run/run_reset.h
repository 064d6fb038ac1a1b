#pragma once
// The reset of a run in one place: the current record and the per-process
// data of a run that lives outside it.

namespace kernel {

// resetKernelState(fmuMode), then the per-process state that holds data of a
// run: the CPU timer's start, the copy of the analytic-Jacobian flag, and
// through the solver and model services the nonlinear solver's shared state,
// the model's nonlinear counters and its crossing prediction.
void resetRun(int fmuMode);

}  // namespace kernel
