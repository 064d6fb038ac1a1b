#pragma once
// The end of a run, shared by the co-simulation unit and the stand-alone
// program: the terminal section with its output point, the final states, the
// release of the run, the reports, the log and the status files.

#include "kernel/kernel_state.h"

namespace standalone {

// The action that ends a run with the terminal section and frees it all.
inline constexpr int kTerminalAction = 5;

// On the current instance: the model's outputs at the current time and, with
// action kTerminalAction, the terminal section (the terminal routine when
// *status is nonzero) and its output point. Returns the last status met.
int callTerminalSection(int* status, int action);
// The end of a run: terminal section and final states, the release of the
// run, the reports, the log and the status files ("success." / "failure.",
// "status."). Returns the result of writing the status files. A command is
// not run by this unit (runCommand must be 0).
int endSimulation(int status, const kernel::Atalsker* record, int action, int runCommand,
                  const char* command);

}  // namespace standalone
