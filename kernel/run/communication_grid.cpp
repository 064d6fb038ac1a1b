// aadsSetupGrid: the communication grid, the method's work arrays and
// options, tolerances, counters and the driver's start values.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/next_event.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/run/run_setup.h"
#include "kernel/run/run_setup_impl.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "numerics/numeric_base.h"

namespace kernel {
namespace {

using detail::copyValues;
// The span may come back shorter than n or empty, so callers test it or bound their loops by the
// sizes they got.
std::span<double> doubles(std::int64_t index, int n) { return detail::firstDoubles(index, n); }

std::string trimmedMethodName(const KernelState& s) {
    return std::string(base::readPadded(s.dims.methodName, kMethodNameLength));
}

// The communication step from nCom and dT; false after message 40.
bool communicationStep(KernelState& s) {
    // The model's own communication step, if it is nonzero, wins over everything in the experiment
    // settings, but only when fmuMode is on. Otherwise StartTime, StopTime, nInterval and
    // Increment decide, and with both a count and an increment given the smaller step is used.
    ExperimentGroup& e = s.experiment;
    DriverState& d = s.driver;
    const double* timeEvents = s.views.timeEventBlock;
    if (s.files.fmuMode != 0 && timeEvents != nullptr &&
        timeEvents[timeevent::kCommunicationStep] != 0) {
        d.dtCom = timeEvents[timeevent::kCommunicationStep];
        return true;
    }
    const double span = e.StopTime - e.StartTime;
    if (e.nInterval > 0 && e.Increment > 0) {
        const double c = span / e.nInterval;
        if (c > e.Increment) {
            const int n = std::max(1, std::min(e.nInterval, numerics::roundedCount(span / e.Increment)));
            if (n != e.nInterval) {
                e.nInterval = n;
                detail::reportCountChanged(n);
            }
        } else if (c < e.Increment) {
            const double old = e.Increment;
            // The count asks for a finer grid than the increment, so the increment gives way. With
            // a span of 1, nInterval 500 and Increment 0.01, c is 0.002 and Increment becomes
            // 0.002.
            e.Increment = c;
            // A change no larger than 100 * d.tol is stored all the same, but without a message,
            // so plain rounding in the division stays silent.
            if (std::abs(c - old) > 100 * d.tol) detail::reportStepChanged(c);
        }
        d.dtCom = e.Increment;
    } else if (e.nInterval <= 0) {
        // Neither a count nor an increment is positive, so no step can be derived and the setup
        // has to fail.
        if (e.Increment <= 0) {
            runMessage(kError, 40, {});
            return false;
        }
        d.dtCom = e.Increment;
    } else {
        // Only the count is given. It is positive here, so the division is defined.
        d.dtCom = span / e.nInterval;
    }
    return true;
}

// A sampled model lowers the fixed step to its sampling period.
void samplingPeriod(KernelState& s, bool fixed) {
    // Must run after communicationStep, because dtCom stands in for a fixed step that was not
    // given, and before fixedStepGrid, which reads the MaxFixedStep set here.
    const int* runFlags = s.views.runFlagsBlock;
    const double* timeEvents = s.views.timeEventBlock;
    if (runFlags == nullptr || timeEvents == nullptr) return;
    const double p = timeEvents[timeevent::kSamplingPeriod];
    // Written as !(p > 0) so that a NaN period is turned away together with zero and negative
    // ones.
    if (runFlags[runflag::kIntegrationMode] != detail::kIntegrationSampled || !(p > 0)) return;
    ExperimentGroup& e = s.experiment;
    if (!fixed) {
        // A method with variable steps only gets the period as its initial step h0; its
        // communication step stays as it is.
        e.h0 = p;
        return;
    }
    const double step = e.MaxFixedStep > 0 ? e.MaxFixedStep : s.driver.dtCom;
    // The step is lowered but never raised: a step of 0.001 with a period of 0.002 stays 0.001,
    // while 0.01 becomes 0.002.
    if (step <= p) return;
    e.MaxFixedStep = p;
    // The note appears only when the old step was more than about 0.1 percent above the period; a
    // smaller correction is made silently.
    if (step > p / 0.999) {
        char text[160];
        base::sprintfC(text, sizeof text, "NOTE: Decreasing fixed step-size\n from %g to sampling rate %g.",
                 step, p);
        runLine(text);
    }
}

// The communication step of a fixed-step method becomes a multiple of its step.
void fixedStepGrid(KernelState& s) {
    const ExperimentGroup& e = s.experiment;
    DriverState& d = s.driver;
    const double h = e.MaxFixedStep;
    // Without a usable fixed step, or with one equal to the communication step, one step per
    // communication interval is enough and dtCom is kept.
    if (!(h > 0) || h == d.dtCom) {
        d.stepsPerCom = 1;
        return;
    }
    char text[200];
    if (h > d.dtCom) {
        base::sprintfC(text, sizeof text,
                 "NOTE: Increasing communication step-size\n from %g to fixed step-size %g.",
                 d.dtCom, h);
        runLine(text);
        // A fixed step cannot be divided, so the communication interval grows to one whole step.
        d.dtCom = h;
        d.stepsPerCom = 1;
        return;
    }
    // Here 0 < h < dtCom, so q is above 1. With dtCom 0.01 and h 0.003, q is about 3.33,
    // stepsPerCom becomes 3 and dtCom 0.009.
    const double q = d.dtCom / h;
    d.stepsPerCom = numerics::roundedCount(q);
    const double old = d.dtCom;
    d.dtCom = d.stepsPerCom * h;
    // Compares the quotient with its rounded count, so a dtCom that is a multiple of h except for
    // rounding error gives no note.
    if (std::abs(q - d.stepsPerCom) > 1e-6) {
        base::sprintfC(text, sizeof text,
                 "NOTE: Adjusting communication step-size\n from %g to %g which is closest "
                 "multiple of fixed step-size",
                 old, d.dtCom);
        runLine(text);
    }
}

void setTolerances(KernelState& s) {
    const ExperimentGroup& e = s.experiment;
    const RunDimensions& n = s.sizes;
    const std::span<double> atol = doubles(s.layout.ATOL, n.nx);
    const std::span<double> rtol = doubles(s.layout.RTOL, n.nx);
    const std::span<double> xScale = doubles(e.xScale, n.nx);
    // The shortest of the three spans bounds the loop, so missing storage leaves the tolerances
    // alone instead of being overrun.
    const std::size_t count = std::min({atol.size(), rtol.size(), xScale.size()});
    for (std::size_t i = 0; i < count; ++i) {
        atol[i] = e.Tolerance;
        rtol[i] = e.Tolerance;
        // A negative scale marks a state with absolute error control only.
        if (xScale[i] < 0) {
            rtol[i] = 0;
            // The sign has done its work once rtol is 0. A scale of -2 becomes 2, and scaleStates,
            // which runs later, divides by the positive value.
            xScale[i] = -xScale[i];
        }
    }
    if (s.dims.ftype == kFormHdae && e.f3 == 0 && e.f4 == 1 &&
        !s.method.traits.ownInvariantTolerances) {
        RunDimensions& c = s.sizes;
        // For this form the section of length currentDim(15) that follows sections 12 and 13 gets
        // a very loose absolute tolerance: a Tolerance of 1e-4 gives 1e4. That all but removes
        // these entries from the error test. The sum is formed in long long so that it cannot
        // overflow int, and its end is cut to the size of ATOL.
        const long long first = static_cast<long long>(c.currentDim(12)) + c.currentDim(13);
        const long long last = std::min<long long>(first + c.currentDim(15), atol.size());
        for (long long i = first; i < last; ++i) atol[static_cast<std::size_t>(i)] = 1e8 * e.Tolerance;
    }
}

void clearCounters(KernelState& s) {
    DriverState& d = s.driver;
    d.outputCount = 0;
    d.eventLogCounter = 0;
    std::fill(std::begin(d.eventCounts), std::end(d.eventCounts), 0);
    d.steps = d.fEvaluations = d.hEvaluations = d.jacobianEvaluations = 0;
    IntegratorInterface& g = s.integrator;
    g.stats(stats::kIndicatorEvaluations) = g.stats(stats::kJacobians) = g.stats(stats::kSteps) = 0;
    // Lies before the grid start, so the first indicator time of the run differs from it. setUp
    // must have set tGridStart by now.
    d.lastIndicatorTime = d.tGridStart - 1;
}

// Y := x / xScale and YPRIME := xd / xScale; the signal vector gets x and xd.
void scaleStates(KernelState& s) {
    // Needs nonzero scales, already made positive by setTolerances. With x = 6 and xScale = 2, Y
    // gets 3 while the signal vector keeps 6.
    const ExperimentGroup& e = s.experiment;
    const int nx = s.sizes.nx;
    const std::span<double> x = doubles(e.x, nx);
    const std::span<double> xd = doubles(e.xd, nx);
    const std::span<double> xScale = doubles(e.xScale, nx);
    const std::span<double> Y = doubles(s.layout.Y, nx);
    const std::span<double> YPRIME = doubles(s.layout.YPRIME, nx);
    const std::span<double> sx = doubles(s.layout.current.x, nx);
    const std::span<double> sxd = doubles(s.layout.current.xd, nx);
    const std::size_t n = std::min({x.size(), xd.size(), xScale.size(), Y.size(), YPRIME.size(),
                                    sx.size(), sxd.size()});
    for (std::size_t i = 0; i < n; ++i) {
        Y[i] = x[i] / xScale[i];
        YPRIME[i] = xd[i] / xScale[i];
        sx[i] = x[i];
        sxd[i] = xd[i];
    }
}

void startValues(KernelState& s) {
    DriverState& d = s.driver;
    const ExperimentGroup& e = s.experiment;
    const int order = s.method.properties.methodOrder;
    d.maximumOrderUsed = order > 0 ? order : 0;
    // The smallest step begins at the whole grid length and the largest at 0, so the first real
    // step can replace both. Without equations there is no step to measure and the smallest is 0.
    d.smallestStep = s.sizes.NEQ > 0 ? d.tGridEnd - d.tGridStart : 0;
    d.smallestStepReference = d.smallestStep;
    d.largestStep = 0;
    d.tNext = d.tIntervalStart = d.TOUT = d.tGridStart;
    d.fmaxThreshold = e.fmax;
    d.gridVectorIndex = e.tgrid;
    std::fill(std::begin(d.iddCount), std::end(d.iddCount), 0);
    d.outputIndex = 0;
    // The end time moved forward by a relative margin, so that a time just short of the end
    // through rounding can count as the end. For tGridEnd = 100 it is 100 - 1000 * d.tol; for
    // tGridEnd = 0 the margin vanishes.
    d.tEndEps = d.tGridEnd - std::abs(d.tGridEnd) * 10 * d.tol;
    d.atOutputTime = 1;
    d.eventPending = 0;
    d.timeEventFlag = d.inputEventFlag = d.stateEventFlag = d.stepEventFlag = 0;
}

bool setUp(KernelState& s) {
    // The order matters: the method decides whether the grid is fitted to a fixed step, the grid
    // gives the start time, and the start time is needed by the counters, the event search and the
    // start values. The first failure returns false and leaves the release of storage to
    // aadsSetupGrid.
    ExperimentGroup& e = s.experiment;
    DriverState& d = s.driver;
    int status = 0;
    const int algorithm = e.Algorithm;
    const int nameMode = 0;
    aadsMethodSelect(&algorithm, s.dims.methodName, &nameMode, &status, kMethodNameLength);
    if (status != 0) return false;
    const bool fixed = s.method.properties.fixedStep != 0;

    if (!communicationStep(s)) return false;
    samplingPeriod(s, fixed);
    if (fixed) fixedStepGrid(s);

    const std::span<double> tgrid = doubles(e.tgrid, e.ntgrid);
    if (e.grid == gridkind::kVector && !tgrid.empty()) {
        // For a vector grid the first and last entries replace StartTime and StopTime as the
        // limits of the run.
        d.tGridStart = tgrid.front();
        d.tGridEnd = tgrid.back();
    } else {
        d.tGridStart = e.StartTime;
        d.tGridEnd = e.StopTime;
    }

    const int nx = s.sizes.nx;
    std::span<double> Y = doubles(s.layout.Y, nx);
    std::span<double> YPRIME = doubles(s.layout.YPRIME, nx);
    std::fill(Y.begin(), Y.end(), 0.0);
    std::fill(YPRIME.begin(), YPRIME.end(), 0.0);
    copyValues(doubles(s.layout.current.x, nx), doubles(e.x, nx));
    copyValues(doubles(s.layout.current.xd, nx), doubles(e.xd, nx));
    // Storage of a previous method is released before new work arrays are set up.
    aadsMethodFree();
    aadsMethodWorkArrays(&status);
    if (status != 0) return false;
    aadsMethodOptions(&status);
    if (status != 0) return false;

    e.time = d.tGridStart;
    for (const std::int64_t t : {s.layout.current.time, s.layout.previous.time}) {
        const std::span<double> v = storageDoubles(t);
        if (!v.empty()) v[0] = e.time;
    }

    setTolerances(s);
    clearCounters(s);

    // The model has NG indicators but the chosen method does not handle state events, so the run
    // is refused here with the method's name in the message.
    if (s.sizes.NG >= 1 && s.method.properties.stateEvents == 0) {
        const std::string name = trimmedMethodName(s);
        runMessage(kError, 45, {}, {s.sizes.NG}, {name});
        return false;
    }

    // Only a time event strictly after the start counts as pending; one at or before the start
    // does not.
    d.timeEventPending = d.tTimeEvent > e.time ? 1 : 0;
    d.eventKind = 2;
    aadsNextEvent();
    scaleStates(s);
    if (e.grid == gridkind::kModel) {
        int given = 0;
        double step = 0;
        blo3GetGridStep(&given, &step);
        if (given != 0) {
            // The model's step replaces the one worked out above. If the model gives none, the
            // grid falls back to equidistant and keeps that earlier dtCom.
            d.dtCom = step;
        } else {
            runMessage(kWarning, 72, {});
            e.grid = gridkind::kEquidistant;
        }
    }
    startValues(s);
    return true;
}

}  // namespace

void aadsSetupGrid(int* ierr) {
    KernelState& s = currentKernelState();
    s.driver.ACTION = action::kStart;
    if (setUp(s)) {
        *ierr = 0;
        return;
    }
    // Reached from each failing exit of setUp, also from those before the work arrays exist, so
    // the call must work with nothing set up.
    aadsMethodFree();
    *ierr = 1;
}

}  // namespace kernel
