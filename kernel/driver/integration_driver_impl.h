#pragma once
// Internals shared by the integration driver, the output point and the event
// step.

#include "kernel/driver/method_catalogue.h"
#include "kernel/run/kernel_state.h"
#include "kernel/state/driver_views.h"

namespace kernel {

namespace detail {

// The run's vectors as the driver uses them; null where a vector does not
// exist. Taken without a block lookup once the storage has settled; the
// integrators' vectors (Y, YPRIME, tolerances, work arrays, root flags, time
// grid) come from the base.
using DriverVectors = kernel::DriverVectors;
// Takes the views (and the integrator's argument record) from the storage.
void takeDriverViews(KernelState& s);
// Kept in the state until the storage generation moves: the indices change
// only with it.
inline const DriverVectors& driverVectors(KernelState& s) {
    if (s.driverViews.generation != s.storage.generation) takeDriverViews(s);
    return s.driverViews;
}

// Adds the integrator's running counts (indicator and Jacobian evaluations,
// steps) to the run totals and clears them with the evaluation count.
void takeRunningCounts(KernelState& s);
// The restart of events and of dense grid points: the DsblockRequest
// cleared, the running counts taken, a new problem (aadsMethodRestart).
void restartIntegrator(KernelState& s);
// Event kinds from the pending events and the choice of the next one.
void applyKindRule(DriverState& d);
// Y := x / xScale and, for a DAE method, YPRIME := xd / xScale (NEQ values).
void rescaleStates(KernelState& s, const DriverVectors& v);
// x := xScale Y and, for a DAE method, xd := xScale YPRIME (NEQ values).
inline void unscaleStates(KernelState& s, const DriverVectors& v) {
    const int neq = s.sizes.NEQ;
    if (neq <= 0 || !v.statesScaled) return;
    for (int i = 0; i < neq; ++i) v.x[i] = v.xScale[i] * v.Y[i];
    if (s.method.properties.modelForm == kFormDae && v.derivativesScaled)
        for (int i = 0; i < neq; ++i) v.xd[i] = v.xScale[i] * v.YPRIME[i];
}
// The derivatives at T by the model form, for the start and after a restart:
// FTYPE 0 xd from the router and YPRIME := xd / xScale; FTYPE 2 the F vector,
// its first DIM(12) values into xd and (scaled) YPRIME, the rest up to nx 0;
// other forms nothing. Returns the router's code.
int derivativesByForm(KernelState& s, const DriverVectors& v);
// aadsOutputPoint on the given state.
void outputPoint(KernelState& s, int mode, int* status, int* outputStatus);
// The quiet bit of the model's flags word.
bool quietRun(const KernelState& s);
}  // namespace detail
}  // namespace kernel
