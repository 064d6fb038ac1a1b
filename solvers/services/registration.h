#pragma once
// The solvers' entries in the kernel's table of solver services. A static
// library drops an object nothing refers to, so nothing registers itself: the
// stand-alone main, the co-simulation unit and tests call this once.

namespace solvers {

// Fills every entry of the kernel's SolverServices. Safe to call again.
void registerSolverServices();

}  // namespace solvers
