#pragma once
// The hook the generated model's driver calls once while it initializes.

namespace solvers {

// Nothing to prepare in this system; returns 0.
int dsModelInitHook();

}  // namespace solvers
