// The output point, the terminal call and the helpers the driver and the
// event step share.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/integration_driver_impl.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/messages.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"

namespace kernel {
namespace detail {
namespace {

// The part of a block at `index`, given the block's first element `first`
// and its view `base`.
double* partOf(double* base, std::int64_t first, std::int64_t index) {
    // Both indices use the same numbering, so their difference is the offset in the block: with
    // first 101 and index 141 the part starts at base + 40. A missing view or a first index of 0
    // gives null.
    return base != nullptr && first != 0 ? base + (index - first) : nullptr;
}

// A negative dimension counts as zero, so loops bounded by it do not run.
int count(int n) { return std::max(n, 0); }

// The argument record of an integrator call: every callback and vector of
// the run, each member given once.
IntegratorCall integratorCall(KernelState& s, const DriverVectors& v) {
    // The record holds the addresses of the state's scalars, so a later change of TOUT, NEQ or LRW
    // is seen without building it again. The vector pointers are copied from v and hold only as
    // long as those views do.
    RunDimensions& sizes = s.sizes;
    IntegratorInterface& g = s.integrator;
    DriverState& d = s.driver;
    MethodCatalogueGroup& m = s.method;
    return IntegratorCall{.method = 0,
                          .rightHandSide = &aadsff,
                          .rightHandSideParts = &aadsffParts,
                          .residual = &AADSFD,
                          .inlineResidual = &AADSFI,
                          .indicators = &AADSFH,
                          .odeJacobian = &AADSJ1,
                          .daeJacobian = &AADSJ2,
                          .NEQ = &sizes.NEQ,
                          .NE = &g.NT,
                          .DIMS = g.splitRecord,
                          .T = &s.experiment.time,
                          .Y = v.Y,
                          .YPRIME = v.YPRIME,
                          .TOUT = &d.TOUT,
                          .INFO = g.INFO,
                          .RTOL = v.RTOL,
                          .ATOL = v.ATOL,
                          .OPTIONS = g.OPTIONS,
                          .STATS = g.STATS,
                          .IDID = &d.IDID,
                          .RWORK = v.RWORK,
                          .LRW = &m.LRW,
                          .IWORK = v.IWORK,
                          .LIW = &m.LIW,
                          .RPAR = &d.RPAR,
                          .IPAR = &d.IPAR,
                          .roots = false,
                          .NG = &sizes.NG,
                          .JCROSS = v.JCROSS,
                          .JROOT = v.JROOT,
                          .Z = v.z,
                          .ZPREVIOUS = v.previousZ,
                          .HEVALUATIONS = &g.stats(stats::kIndicatorEvaluations),
                          .TGRIDSTART = &d.tGridStart,
                          .FTYPE = &s.dims.ftype,
                          .services = runServices(),
                          .methodStates = &s.methodStates,
                          .runFlags = &s.views.runFlagsBlock,
                          .timeEvents = &s.views.timeEventBlock,
                          .sparseSolver = &ownedSlot(s, SlotOwner::kSparse)};
}

// Every view of the run's vectors, taken from the storage.
void takeViews(KernelState& s, DriverViews& v) {
    const SignalLayout& l = s.layout;
    v.Y = storageDoubles(l.Y).data();
    v.YPRIME = storageDoubles(l.YPRIME).data();
    v.RTOL = storageDoubles(l.RTOL).data();
    v.ATOL = storageDoubles(l.ATOL).data();
    v.RWORK = storageDoubles(s.method.RWORK).data();
    v.IWORK = storageInts(s.method.IWORK).data();
    v.JCROSS = storageInts(l.JCROSS).data();
    v.JROOT = storageInts(l.JROOT).data();
    const std::span<double> tgrid = storageDoubles(s.experiment.tgrid);
    v.tgrid = tgrid.data();
    v.tgridLength = static_cast<int>(tgrid.size());
    const RunViews& r = runViews(s);
    const SignalBlockIndices& c = l.current;
    const SignalBlockIndices& p = l.previous;
    v.signals = r.signals;
    v.x = r.x;
    v.u = r.u;
    v.z = r.z;
    v.xd = r.xd;
    // The time is the first element of a signal block, so its index is the origin from which
    // partOf measures the other parts.
    v.y = partOf(r.signals, c.time, c.y);
    v.w = partOf(r.signals, c.time, c.w);
    v.previous = r.previous;
    v.previousLength = r.previousLength;
    v.previousX = partOf(r.previous, p.time, p.x);
    v.previousU = partOf(r.previous, p.time, p.u);
    v.previousY = partOf(r.previous, p.time, p.y);
    v.previousZ = partOf(r.previous, p.time, p.z);
    v.previousW = partOf(r.previous, p.time, p.w);
    v.previousXd = r.previousXd;
    v.F = r.F;
    v.xScale = r.xScale;
    // These two flags gather the null tests once, so rescaleStates need not repeat them.
    // derivativesScaled does not cover xScale; its user tests statesScaled first, which does.
    v.statesScaled = v.Y != nullptr && v.x != nullptr && v.xScale != nullptr;
    v.derivativesScaled = v.YPRIME != nullptr && v.xd != nullptr;
    // Built last among the pointers, because the record copies those set above.
    v.call = integratorCall(s, v);
    // Notes the storage generation from which these pointers were taken.
    v.generation = s.storage.generation;
}

}  // namespace

void takeDriverViews(KernelState& s) { takeViews(s, s.driverViews); }

// Moves the integrator's counts into the run totals. Clearing the source makes a repeated call
// harmless: 120 steps in the total and 30 in STATS give 150, and a second call adds 0.
void takeRunningCounts(KernelState& s) {
    IntegratorInterface& g = s.integrator;
    DriverState& d = s.driver;
    d.hEvaluations += g.stats(stats::kIndicatorEvaluations);
    d.jacobianEvaluations += g.stats(stats::kJacobians);
    d.steps += g.stats(stats::kSteps);
    g.stats(stats::kEvaluations) = g.stats(stats::kIndicatorEvaluations) =
        g.stats(stats::kJacobians) = g.stats(stats::kSteps) = 0;
}

void restartIntegrator(KernelState& s) {
    std::fill(std::begin(s.integrator.dsblockRequest), std::end(s.integrator.dsblockRequest), 0);
    // The counts must be taken before aadsMethodRestart, which clears the integrator's statistics;
    // in the other order the steps since the last restart would be missing from the totals.
    takeRunningCounts(s);
    aadsMethodRestart();
}

// Turns the choice of aadsNextEvent into one flag per source. A pending event is held back only
// when the other comes first: kind 1 holds back the time event, kind 3 the input event. With both
// pending, kind 2 sets both flags, and kind 0 leaves the single pending one.
void applyKindRule(DriverState& d) {
    d.timeEventFlag = (d.timeEventPending == 1 && d.nextEventKind != 1) ? 1 : 0;
    d.inputEventFlag = (d.inputEventPending == 1 && d.nextEventKind != 3) ? 1 : 0;
}

// Rebuilds the integrator's scaled vectors from the model's states, for example x = 50 with xScale
// = 10 gives Y = 5. Without states or with a vector missing it changes nothing.
void rescaleStates(KernelState& s, const DriverVectors& v) {
    const int neq = count(s.sizes.NEQ);
    if (neq == 0 || !v.statesScaled) return;
    for (int i = 0; i < neq; ++i) v.Y[i] = v.x[i] / v.xScale[i];
    // The form the method integrates decides here, not the model's ftype; only a DAE method has
    // its YPRIME set as well.
    if (s.method.properties.modelForm == kFormDae && v.derivativesScaled)
        for (int i = 0; i < neq; ++i) v.YPRIME[i] = v.xd[i] / v.xScale[i];
}

// Evaluates the model at the current point and stores the derivatives twice, unscaled in xd and
// divided by xScale in YPRIME. Model forms other than ODE and HDAE are left untouched and return
// 0, as does a run without states or with a needed vector missing. A nonzero model code is
// returned before F is copied.
int derivativesByForm(KernelState& s, const DriverVectors& v) {
    const int neq = count(s.sizes.NEQ);
    int* request = s.integrator.dsblockRequest;
    double* t = &s.experiment.time;
    int ierr = 0;
    if (neq == 0 || v.xScale == nullptr || v.YPRIME == nullptr || v.F == nullptr) return 0;
    if (s.dims.ftype == kFormOde) {
        // The model is given the previous block's derivatives here, and xd is filled from F only
        // after success, so this function leaves xd as it was when the evaluation fails.
        dsblockDerivatives(&s.dims.idBlock, request, t, v.x, v.previousXd, v.u, v.F, &ierr);
        if (ierr != 0) return ierr;
        for (int i = 0; i < neq; ++i) {
            v.xd[i] = v.F[i];
            // With F = 20 and xScale = 10, xd becomes 20 and YPRIME 2.
            v.YPRIME[i] = v.F[i] / v.xScale[i];
        }
    } else if (s.dims.ftype == kFormHdae) {
        s.integrator.hdaeFlags[0] = 1;  // an HDAE call: the model computes every part
        placeConstraintMultipliers(s, v.Y);
        dsblockDerivatives(&s.dims.idBlock, request, t, v.x, v.xd, v.u, v.F, &ierr);
        if (ierr != 0) return ierr;
        const int nx = count(s.sizes.nx);
        // Only the leading part of the states takes its derivative from F, and the bound is
        // clamped to nx so that no vector is overrun. With a part size of 6 and nx = 8, states 0
        // to 5 are copied.
        const int first = std::min(count(s.sizes.currentDim(12)), nx);
        for (int i = 0; i < first; ++i) {
            v.xd[i] = v.F[i];
            v.YPRIME[i] = v.F[i] / v.xScale[i];
        }
        // The remaining states get zero in both vectors, so no values of an earlier point stay
        // behind.
        for (int i = first; i < nx; ++i) v.xd[i] = v.YPRIME[i] = 0;
    }
    return 0;
}

// A run without a flags block counts as not quiet, so its messages appear.
bool quietRun(const KernelState& s) {
    const int* flags = s.views.runFlagsBlock;
    return flags != nullptr && (flags[runflag::kFlagsWord] & kFlagQuiet) != 0;
}

}  // namespace detail

namespace {

// xd := xScale F after the catalogue's scaled derivatives.
int outputDerivatives(KernelState& s, const detail::DriverVectors& v) {
    // The call has to return a storage index, but the values are read through v.F, so it is not
    // used further.
    std::int64_t index = 0;
    int status = 0;
    aadsMethodDerivatives(&index, &status);
    if (status != 0) return status;
    const int neq = std::max(s.sizes.NEQ, 0);
    // The catalogue leaves F divided by xScale; multiplying restores the model's units, so F = 2
    // with xScale = 10 gives xd = 20.
    if (v.xd != nullptr && v.F != nullptr && v.xScale != nullptr)
        for (int i = 0; i < neq; ++i) v.xd[i] = v.F[i] * v.xScale[i];
    return 0;
}

}  // namespace

// Brings the derivatives up to date first, because the output evaluation receives xd. If they
// fail, the outputs are not evaluated and that code is returned. The result is also 0 when neither
// was wanted.
int detail::pointOutputs(KernelState& s, const DriverVectors& v, int mode) {
    ExperimentGroup& e = s.experiment;
    int failed = 0;
    if (mode == kOutputPointFull && derivativesWanted(s)) failed = outputDerivatives(s, v);
    if (failed == 0 && e.ly == 1 && s.sizes.ny > 0)
        dsblockOutputs(&s.dims.idBlock, s.integrator.dsblockRequest, &e.time, v.x, v.xd, v.u,
                       v.y, &failed);
    return failed;
}

void detail::failedPoint(KernelState& s, int failed, int* status, int* outputStatus) {
    // A terminate request is the model's answer, not a failure: it is never
    // skipped, and a later call must not integrate on.
    if (failed == kModelTerminate) {
        *status = kDriverTerminated;
        *outputStatus = kOutputFailed;
        return;
    }
    // With the extra-evaluation flag set, the failure costs the point but is not reported as a
    // failed run: status becomes kDriverEnded and outputStatus keeps the caller's value. The quiet
    // flag suppresses only the message.
    const int* flags = s.views.runFlagsBlock;
    if (flags != nullptr && flags[runflag::kExtraEvaluation] != 0) {
        if (!detail::quietRun(s))
            messageLine("Skipping output point due to failure to evaluate model.");
        *status = kDriverEnded;
    } else {
        *status = kDriverFailed;
        *outputStatus = kOutputFailed;
    }
}

namespace {

// " (name)", or nothing for a variable without a name.
std::string namedAs(const char* name) {
    // The precision limits a very long name to 400 characters in the message.
    return name != nullptr && name[0] != '\0' ? base::formatC(" (%.400s)", name) : std::string();
}

// The common ending of the non-finite reports: one error message, then both statuses set to
// failure.
void failRun(const std::string& text, int* status, int* outputStatus) {
    kernelMessage(kError, text.c_str());
    *status = kDriverFailed;
    *outputStatus = kOutputFailed;
}

// The first of n values that is not finite (the last when all are).
int firstNotFinite(const double* values, int n) {
    // The last value needs no test, since reaching it means that all before it were finite. For 1,
    // NaN, 2 the result is 1.
    int i = 0;
    while (i < n - 1 && std::isfinite(values[i])) ++i;
    return i;
}

}  // namespace

// Finds the first state whose value or derivative is not finite and ends the run with a message
// naming it. The search stops at the last state without testing it, so the caller must already
// know that something is not finite.
void detail::nonFiniteState(KernelState& s, const DriverVectors& v, int* status,
                            int* outputStatus) {
    int i = 0;
    const int nx = s.sizes.nx;
    while (i < nx - 1 && std::isfinite(v.x[i]) && (v.xd == nullptr || std::isfinite(v.xd[i]))) ++i;
    // DAE models take their names from the diagnostics, other forms from the state name table. The
    // message counts from 1, so index 2 is reported as state 3, and a missing derivative vector is
    // shown as 0.
    const char* name = s.dims.ftype == kFormDae ? dsDiagnosticsName(i) : stateName(i);
    failRun(base::formatC("At time T = %e state %d%s is not finite\n(value %g, derivative %g).\n"
                          "Integration will be terminated.\n",
                          s.experiment.time, i + 1, namedAs(name).c_str(), v.x[i],
                          v.xd != nullptr ? v.xd[i] : 0.0),
            status, outputStatus);
}

void detail::nonFiniteValue(KernelState& s, const DriverVectors& v, int* status,
                            int* outputStatus) {
    // Outputs are examined first. When they are all finite, the bad value is taken to be an
    // auxiliary variable, so this is meant to be called only after a check has failed.
    const bool output = !allFinite(v.y, s.sizes.ny);
    const double* values = output ? v.y : v.w;
    const int i = firstNotFinite(values, output ? s.sizes.ny : s.sizes.nw);
    const char* name = output ? outputName(i) : auxiliaryName(i);
    failRun(base::formatC("At time T = %e %s %d%s is not finite\n(value %g).\n"
                          "Integration will be terminated.\n",
                          s.experiment.time, output ? "output" : "auxiliary variable", i + 1,
                          namedAs(name).c_str(), values[i]),
            status, outputStatus);
}

void aadsOutputPoint(const int* mode, int* status, int* outputStatus) {
    detail::outputPoint(currentKernelState(), *mode, status, outputStatus);
}

// Makes the model's terminal call and returns 1 when its answer is acceptable, else 0.
int aadsTerminal(double* vector) {
    KernelState& s = currentKernelState();
    // Set before the model is called, so the request is already visible during the terminal
    // evaluation.
    s.requests.terminalFlag = 1;
    const detail::DriverVectors& v = detail::driverVectors(s);
    int ierr = 0;
    dsblockTerminal(&s.dims.idBlock, &s.driver.runStatus, &s.experiment.time, v.x, v.xd, v.u,
                    vector, &ierr);
    // The work arrays are released only when the run status is nonzero, and only after the model
    // call; with status 0 they stay allocated.
    if (s.driver.runStatus != 0) aadsMethodFree();
    // At the end of a run a terminate request or an accepted event code is a normal answer, so
    // both count as success.
    return (ierr == kModelSuccess || ierr == kModelTerminate || isAcceptedEventCode(ierr)) ? 1 : 0;
}

}  // namespace kernel
