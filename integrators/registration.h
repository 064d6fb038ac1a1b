#pragma once
// The records of the integration methods of this layer, one a method, which
// the run owner registers in the kernel's method table
// (kernel/driver/method_table.h: registerMethods).
// A static library drops an object nothing refers to, so nothing registers
// itself: the run's owner and tests register these once before a run.

#include <array>

#include "kernel/state/integrator_call.h"

namespace integrators {

inline constexpr int kBuiltMethodCount = 11;
// The record of every method built here, in number order.
std::array<kernel::IntegrationMethod, kBuiltMethodCount> integrationMethods();

}  // namespace integrators
