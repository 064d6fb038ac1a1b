#pragma once
// Checks of the experiment and method values of a run, after the owner has
// copied them into the KernelState and before the initial-value calculation
// and aadsSetupGrid: refuses what cannot work (an error message), repairs
// what has an obvious repair (a warning or an information line) and lists
// the settings the chosen method ignores.

namespace kernel {

// result: 0 all values usable (possibly adjusted), 1 refused at the first
// error. Adjustments made before a refusal stay.
void aadsCheckParameters(int* result);
// The check of output flag number (1..13: lprec, lx, lxd, lu, ly, lz, lw,
// la, lperf, levent, lres, lshare, lform) alone: result 2 after dserrs_ 60
// when it is neither 0 nor 1, else 0; other numbers pass.
void aadsCheckOutputFlag(const int* number, int* result);

}  // namespace kernel
