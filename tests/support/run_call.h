#pragma once
// A call record a test hands an integrator directly: the current run's
// method store, run flags, time events, sparse-solver group and the run's
// services filled in, as the integration driver's own call carries them.

#include "kernel/driver/integrator_interface.h"
#include "kernel/state/instance.h"
#include "kernel/state/integrator_call.h"
#include "kernel/state/kernel_state.h"

namespace testsupport {

inline kernel::IntegratorCall inRun(kernel::IntegratorCall call) {
    kernel::KernelState& s = kernel::currentKernelState();
    call.methodStates = &s.methodStates;
    call.runFlags = &s.views.runFlagsBlock;
    call.timeEvents = &s.views.timeEventBlock;
    call.sparseSolver = &kernel::ownedSlot(s, kernel::SlotOwner::kSparse);
    call.services = kernel::runServices();
    return call;
}

}  // namespace testsupport
