#include "kernel/state/kernel_state.h"

#include <cstdio>
#include <new>

namespace kernel {
namespace {

// Per process: the stand-alone simulator's state (the current-instance
// pointer is detail::currentInstance of the header).
struct StateRegistry {
    KernelState standalone;
};

StateRegistry& registry() {
    static StateRegistry r;
    return r;
}

}  // namespace

KernelState& standaloneKernelState() { return registry().standalone; }

void resetKernelState(int fmuMode) {
    KernelState& s = currentKernelState();
    // The log file openLog opened is the state's: closed here, it would
    // otherwise stay open with nothing left that could reach it.
    if (s.output.logFile != nullptr) std::fclose(s.output.logFile);
    // Rebuild in place: every field takes its zero or default value, and no
    // temporary of the (large) record is made on the stack.
    s.~KernelState();
    new (&s) KernelState();
    s.files.fmuMode = fmuMode;
}

void resetKernelStateStandalone() { resetKernelState(0); }

int* getRunFlagsBlock() { return currentKernelState().views.runFlagsBlock; }

double* getTimeEventBlock() { return currentKernelState().views.timeEventBlock; }

void setModelViews(double* timeEventBlock, int* runFlagsBlock) {
    auto& v = currentKernelState().views;
    v.timeEventBlock = timeEventBlock;
    v.runFlagsBlock = runFlagsBlock;
}

}  // namespace kernel
