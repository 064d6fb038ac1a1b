#pragma once
// Internals shared by the integration driver, the output point and the event
// step.

#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/state/driver_views.h"
#include "kernel/state/kernel_state.h"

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
    if (s.method.properties.modelForm == kFormDae && v.derivativesScaled) {
        for (int i = 0; i < neq; ++i) {
            v.x[i] = v.xScale[i] * v.Y[i];
            v.xd[i] = v.xScale[i] * v.YPRIME[i];
        }
        return;
    }
    for (int i = 0; i < neq; ++i) v.x[i] = v.xScale[i] * v.Y[i];
}
// The derivatives at T by the model form, for the start and after a restart:
// FTYPE 0 xd from the router and YPRIME := xd / xScale; FTYPE 2 the F vector,
// its first DIM(12) values into xd and (scaled) YPRIME, the rest up to nx 0;
// other forms nothing. Returns the router's code.
int derivativesByForm(KernelState& s, const DriverVectors& v);
// The output derivatives are wanted at a full output point.
inline bool derivativesWanted(const KernelState& s) {
    const ExperimentGroup& e = s.experiment;
    const RunDimensions& n = s.sizes;
    const DriverState& d = s.driver;
    return (e.lxd == 1 && n.nx > 0) || d.kxd != 0 || (e.ly == 1 && n.ny > 0 && d.gxd != 0);
}
// The output derivatives (full mode) and the outputs; the model's code.
int pointOutputs(KernelState& s, const DriverVectors& v, int mode);
// The statuses after the outputs failed with the code.
void failedPoint(KernelState& s, int failed, int* status, int* outputStatus);

// The DASSL root check has evaluated the model at this time already.
inline bool rootCheckDone(KernelState& s) {
    RootCheckGroup& c = s.rootCheck;
    if (c.evaluated == 0) return false;
    c.evaluated = 0;
    return c.time == s.experiment.time;
}

// The extra evaluation at the output point of the methods that want one
// (DASSL), marked in the flags.
inline void extraEvaluation(KernelState& s) {
    if (!s.method.traits.evaluatesAtOutputPoints || rootCheckDone(s)) return;
    aadsMarkedExtraEvaluation(s.views, &s.experiment.time);
}

// The states and their derivatives are finite: one pass, x - x is 0 for a
// finite x and NaN otherwise.
inline bool statesFinite(const KernelState& s, const DriverVectors& v) {
    const int nx = s.sizes.nx;
    if (v.x == nullptr || nx <= 0) return true;
    double probe = 0;
    if (v.xd != nullptr) {
        for (int i = 0; i < nx; ++i) probe += (v.x[i] - v.x[i]) + (v.xd[i] - v.xd[i]);
    } else {
        for (int i = 0; i < nx; ++i) probe += v.x[i] - v.x[i];
    }
    return probe == 0;
}
// The error that names the first state (or derivative) that is not finite,
// and the statuses of a failed run.
void nonFiniteState(KernelState& s, const DriverVectors& v, int* status, int* outputStatus);

// All n values are finite: x - x is 0 for a finite x and NaN otherwise. The
// early exit keeps the short loops of a point scalar.
inline bool allFinite(const double* values, int n) {
    for (int i = 0; i < n; ++i)
        if (values[i] - values[i] != 0) return false;
    return true;
}
// The outputs and the auxiliaries are finite. They are checked at every
// point, whether the run stores them or not: the host reads them.
inline bool pointValuesFinite(const KernelState& s, const DriverVectors& v) {
    return allFinite(v.y, s.sizes.ny) && allFinite(v.w, s.sizes.nw);
}
// The error that names the first output or auxiliary that is not finite,
// and the statuses of a failed run.
[[gnu::cold]] void nonFiniteValue(KernelState& s, const DriverVectors& v, int* status,
                                 int* outputStatus);

// The output point (aadsOutputPoint) on the given state, inline for the
// driver's call on every step; the outputs and a failure out of line. A
// state, an output or an auxiliary that is not finite ends the run before it
// is written.
[[gnu::always_inline]] inline void outputPoint(KernelState& s, int mode, int* status,
                                               int* outputStatus) {
    const DriverVectors& v = driverVectors(s);
    ExperimentGroup& e = s.experiment;
    *status = kDriverPoint;
    *outputStatus = kOutputContinue;
    if (v.signals != nullptr) v.signals[0] = e.time;
    if (!statesFinite(s, v)) {
        nonFiniteState(s, v, status, outputStatus);
        return;
    }
    if ((mode == kOutputPointFull && derivativesWanted(s)) || (e.ly == 1 && s.sizes.ny > 0)) {
        const int failed = pointOutputs(s, v, mode);
        if (failed != 0) {
            failedPoint(s, failed, status, outputStatus);
            return;
        }
    }
    int* request = s.integrator.dsblockRequest;
    request[request::kFlag] = e.lw != 0 ? 1 : 0;
    int auxiliary = 0;
    dsblockAuxiliary(&s.dims.idBlock, request, &e.time, v.x, v.xd, v.u, v.w, &auxiliary);
    // A value that is not finite is no result: the run ends before the point.
    if (auxiliary == 0 && v.signals != nullptr && !pointValuesFinite(s, v)) [[unlikely]] {
        nonFiniteValue(s, v, status, outputStatus);
        return;
    }
    extraEvaluation(s);
    if (e.lperf == 1) aadsMethodPerformance();
    ++s.driver.outputCount;
    if (auxiliary == kModelTerminate) *status = kDriverTerminated;
    if (auxiliary != 0) *outputStatus = kOutputFailed;
}
// The quiet bit of the model's flags word.
bool quietRun(const KernelState& s);
}  // namespace detail
}  // namespace kernel
