#include "kernel/console.h"

#include "kernel/kernel_state.h"

namespace kernel {

int dsConsolePoll(int /*nfev*/, int /*n*/, const double* /*x*/, const char* const* /*names*/) {
    // Outside the stand-alone simulator the console flag is never set.
    if (currentKernelState().consoleEnabled == 0) return 0;
    // TODO(console): the interactive session after Ctrl-C is built with the
    // signal handlers; until then an enabled console answers "continue".
    return 0;
}

}  // namespace kernel
