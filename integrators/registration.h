#pragma once
// The integration methods of this layer in the kernel's method table, one
// record a method (kernel/driver/method_table.h).
// A static library drops an object nothing refers to, so nothing registers
// itself: the co-simulation unit, the stand-alone main and tests call this
// once before a run.

namespace integrators {

// Registers the record of every method built here. Safe to call again.
void registerIntegrators();

}  // namespace integrators
