#pragma once
// The console's poll, which every model evaluation and the nonlinear solver
// take. The console itself stands with the run (kernel/run/console.h): the
// stand-alone program installs its poll in the record, so the floors that
// poll call nothing above them by name.

#include "kernel/state/kernel_state.h"

namespace kernel {

// The console's chance to run. nfev: function evaluations of the calling
// nonlinear solver, negative when not called from it; n, x, names: its
// iteration variables (n <= 0 for none). Returns 1 when the user asked to stop
// the nonlinear solver, else 0. Returns 0 at once while no console is
// installed in the current state (always so inside the co-simulation unit);
// with no press pending it makes no system call.
inline int dsConsolePoll(int nfev, int n, const double* x, const char* const* names) {
    const ConsolePoll poll = currentKernelState().consolePoll;
    return poll != nullptr ? poll(nfev, n, x, names) : 0;
}

}  // namespace kernel
