#pragma once
// Internals shared by the run set-up, the communication grid and the
// run-parameter checks.

#include <cstdint>
#include <span>

namespace kernel::detail {

// Values of the model's integration mode (RunFlagsBlock element 5).
inline constexpr int kIntegrationInline = 1;
inline constexpr int kIntegrationSampled = 2;

// The first n doubles of the block holding index (fewer when the block ends).
std::span<double> firstDoubles(std::int64_t index, int n);
// Copies as many values as both spans hold.
void copyValues(std::span<double> to, std::span<const double> from);

// "... number of communication intervals nCom changed to <n>".
void reportCountChanged(int nCom);
// "... communication grid size dT changed to <dT>" (%.5e).
void reportStepChanged(double dT);

// The checks of the start routine's answer: NX (0..nx), NZ (0..nzMax) and
// the crossing directions jcross[0..NZ-1]. On success NEQ := NX and NG :=
// NZ; else the message (42, 43, 44) and false.
bool acceptStartDimensions(int NX, int NZ, const int* jcross);

}  // namespace kernel::detail
