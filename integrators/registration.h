#pragma once
// The records of the integration methods of this layer, one a method, handed
// to the registration of whoever runs them: the run owner gives the kernel's
// (kernel/driver/method_table.h: registerMethod).
// A static library drops an object nothing refers to, so nothing registers
// itself: the run's owner and tests register these once before a run.

#include "kernel/state/integrator_call.h"

namespace integrators {

// Hands the record of every method built here to `accept`, in number order.
void forEachIntegrationMethod(void (*accept)(const kernel::IntegrationMethod& record));

}  // namespace integrators
