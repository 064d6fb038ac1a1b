#pragma once
// The interactive console of the stand-alone simulator, reached after Ctrl-C.

namespace kernel {

// The console's chance to run. nfev: function evaluations of the calling
// nonlinear solver, negative when not called from it; n, x, names: its
// iteration variables (n <= 0 for none). Returns 1 when the user asked to stop
// the nonlinear solver, else 0. Returns 0 at once while the console flag of
// the current state is 0 (always so inside the co-simulation unit).
int dsConsolePoll(int nfev, int n, const double* x, const char* const* names);

}  // namespace kernel
