#pragma once
// The integrators of this layer in the kernel's table of integrator entries.
// A static library drops an object nothing refers to, so nothing registers
// itself: the co-simulation unit, the stand-alone main and tests call this
// once before a run.

namespace integrators {

// Fills the entries of every integrator built here (DASSL's RPDAA1, ODASSL's
// RPDAC1 and RPDAB1O, MEXX's mexxIntegrate). Safe to call again.
void registerIntegrators();

}  // namespace integrators
