// The life of a co-simulation instance: instantiate, initialize, step, reset
// and free. Every entry makes its component the current instance for the
// duration of the call and clears it on every return (a scope object does
// it, so a failure that unwinds clears it too).

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "base/text_c.h"
#include "fmu/cosim.h"
#include "fmu/derivatives.h"
#include "fmu/module_path.h"
#include "fmu/unit_state.h"
#include "kernel/driver/host_exchange.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/messages/messages.h"
#include "kernel/run/run_reset.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "model/model_instance.h"
#include "runfiles/run_owner.h"
#include "runfiles/runfiles_state.h"

namespace fmu {
namespace {

using kernel::KernelState;

using detail::CurrentInstance;
using detail::fixedStepMethod;
using detail::runToEnd;

void info(const char* text) { kernel::kernelMessage(kernel::kInfo, text); }

// The deviation of h from a multiple of the fixed step, in double: a ratio
// beyond the int range has no int to compare with.
double multipleDeviation(double length, double fixedStep) {
    // The result is a fraction of one fixed step, not a time: length 0.75 with fixedStep 0.5 gives
    // r = 1.5, nearest whole number 2, deviation 0.5, while length 1.0 gives 0. Both callers rule
    // out a fixedStep of 0 or less before they call.
    const double r = length / fixedStep;
    return std::abs(r - std::floor(r + 0.5));
}

void freeState(KernelState* s) { delete s; }

// Runs inside the handler of fmuInstantiate, so a second exception must not replace the one being
// handled. When fmuFreeInstance throws, it has not reached its own freeState, which is its last
// step; the state is therefore deleted here exactly once.
void releaseQuietly(KernelState* s) {
    try {
        (void)fmuFreeInstance(s, 0, nullptr, 0);
    } catch (...) {
        // The current-instance pointer must not stay on the state that the next line deletes.
        kernel::clearCurrentKernelState();
        freeState(s);
    }
}

// Rows of other categories are left by restoreStartValues with the value they hold.
bool hostStartValue(const kernel::InitialValueRow& row) {
    return row.category == kernel::kCategoryParameter || row.category == kernel::kCategoryInput;
}

// Entry r of startValues belongs to row r of the initial-value table, whatever its category, so
// that restoreStartValues can use the row number as the index. Without a table the copy is empty.
void keepStartValues(KernelState& s) {
    const kernel::Atalsker& run = s.files.run;
    std::vector<double>& kept = unitGroup(s).startValues;
    kept.clear();
    for (int r = 0; r < run.ni && run.initialValues != nullptr; ++r)
        kept.push_back(run.initialValues[r].value);
}

// After a reset the unit is as instantiated: what the host wrote into the
// start values of parameters and inputs is forgotten.
void restoreStartValues(KernelState& s) {
    const kernel::Atalsker& run = s.files.run;
    const std::vector<double>& kept = unitGroup(s).startValues;
    for (int r = 0; r < run.ni && run.initialValues != nullptr; ++r) {
        kernel::InitialValueRow& row = run.initialValues[r];
        // The size test covers an instance whose start values were never kept or whose table has
        // more rows than the copy: those rows keep their present value.
        if (static_cast<std::size_t>(r) < kept.size() && hostStartValue(row))
            row.value = kept[static_cast<std::size_t>(r)];
    }
}

}  // namespace

namespace detail {

[[gnu::cold]] void tooManyDriverCalls(const KernelState& s, double end) {
    // Both times are given because the run stands at the second one, somewhere before the wanted
    // end; runToEnd then returns kStepFailed.
    kernel::kernelMessage(kernel::kError,
                          base::formatC("The communication step to %.17g ended at %.17g: it "
                                        "needed more than %d calls of the integration driver.\n",
                                        end, s.experiment.time, kMaxDriverCallsPerStep)
                              .c_str());
}

// The output point at the current time, as a step that does not move.
int evaluateInPlace(KernelState& s) {
    switch (kernel::evaluateAtCurrentTime(s)) {
        case kernel::kDriverPoint: return kStepReached;
        case kernel::kDriverTerminated: return kStepTerminated;
        default: return kStepFailed;
    }
}

// The end is summed on its own grid and not taken as t + h. With a first step from t = 0 by h =
// 0.5 the end is 0.5, and the next call gives 1.0 even when the driver's time stands a rounding
// away from 0.5. Only startStepAt moves the grid to another point.
FixedStepSegment fixedStepEnd(KernelState& s, double t, double h) {
    UnitGroup& c = unitGroup(s);
    const double fixedStep = s.experiment.MaxFixedStep;
    double step = 0;
    if (fixedStep > 0) {
        // A step shorter than the fixed step is taken whole, in this call only.
        if (fixedStep > h) {
            step = h;
        } else if (c.fixedStepStarted == 0 && multipleDeviation(h, fixedStep) > 1e-6) {
            // Tested only while the grid has not started, so a run gives this text at its first
            // step or not at all. The step is still taken. The limit 1e-6 is a fraction of the
            // fixed step.
            info(base::formatC("Error: Communication step-size %g is not an exact multiple "
                               "of fixed step-size %g\n",
                               h, fixedStep)
                     .c_str());
        }
    }
    // The start time enters the sum once per run; fmuReset clears the flag so that the next run
    // takes its own start.
    if (c.fixedStepStarted == 0) {
        c.fixedStepEnd = t;
        c.fixedStepStarted = 1;
    }
    c.fixedStepEnd += h;
    return {c.fixedStepEnd, step};
}

}  // namespace detail

KernelState* fmuInstantiate(const kernel::ModelEntryTable* table, const char* logFileName,
                            const char* resultFileName, const char* programName,
                            std::FILE* outputStream, std::FILE* errorStream,
                            kernel::LogCallback logCallback, int poll, const char* libraryFolder,
                            int fmuMode) {
    KernelState* s = new (std::nothrow) KernelState();
    if (s == nullptr) return nullptr;
    // Declared outside the try block, so that the current-instance scope has ended before the
    // failure path calls fmuFreeInstance, which opens a scope of its own.
    bool ok = false;
    try {
        CurrentInstance current(s);
        kernel::resetRun(fmuMode);
        (void)startupHook();
        runfiles::RunSetup setup;
        setup.table = table;
        setup.openLog = true;
        setup.programName = programName;
        setup.logFileName = logFileName;
        // The flags combine two cases. A program name with fmuMode 0 leaves setStreams false and
        // sets linePrefix; a name with fmuMode 1 sets setStreams, wholeMessages and linePrefix; no
        // name sets setStreams but no prefix.
        setup.setStreams = programName == nullptr || fmuMode != 0;
        setup.outputStream = outputStream;
        setup.errorStream = errorStream;
        setup.logCallback = logCallback;
        setup.wholeMessages = fmuMode != 0;
        setup.linePrefix = programName != nullptr;
        setup.poll = poll;
        setup.resultFileName = resultFileName != nullptr ? resultFileName : "";
        setup.loadLibraries = true;
        setup.libraryFolder = libraryFolder;
        ok = runfiles::startRun(*s, setup) == runfiles::kRunOk;
        // The copy is made before the caller has the pointer, so it holds the values of the set-up
        // and nothing written by the host.
        if (ok) keepStartValues(*s);
    } catch (...) {
        // What unwinds out of the set-up leaves no half-built instance behind.
        releaseQuietly(s);
        throw;
    }
    if (ok) return s;
    (void)fmuFreeInstance(s, 0, nullptr, 0);
    // fmuFreeInstance has deleted the state by now, so s must not be used or returned.
    return nullptr;
}

KernelState* fmuInstantiateDefault(const kernel::ModelEntryTable* table, const char* logFileName,
                                   const char* resultFileName, const char* programName,
                                   std::FILE* outputStream, std::FILE* errorStream,
                                   kernel::LogCallback logCallback, int poll) {
    // With fmuMode 0 the streams are passed on only when programName is null, see setStreams in
    // fmuInstantiate.
    return fmuInstantiate(table, logFileName, resultFileName, programName, outputStream,
                          errorStream, logCallback, poll, nullptr, 0);
}

int fmuEnterInitialization(KernelState* component) {
    if (component == nullptr) return 0;
    CurrentInstance current(component);
    return fmuInitialize();
}

int fmuInitialize() {
    // Needs a current instance: the callers open their CurrentInstance scope before this call.
    KernelState& s = kernel::currentKernelState();
    if (s.files.initialized != 0) return 1;
    // The start values move the point without moving the time.
    unitGroup(s).jacobianStale = 1;
    runfiles::RunInitialization init;
    init.resultFileName = s.files.resultFileName;
    return runfiles::initializeRun(s, init) == runfiles::kRunOk ? 1 : 0;
}

int fmuEvaluate(KernelState* component) {
    if (component == nullptr || component->files.initialized == 0) return kStepFailed;
    CurrentInstance current(component);
    return detail::evaluateInPlace(*component);
}

int fmuRunUntil(KernelState* component, double* end, int stopEarly) {
    // A NaN end would fail the comparison with tGridEnd below and silently turn the run into one
    // to the end of the grid.
    if (component == nullptr || end == nullptr || std::isnan(*end)) return kStepFailed;
    CurrentInstance current(component);
    KernelState& s = *component;
    if (fmuInitialize() == 0) return kStepFailed;
    UnitGroup& c = unitGroup(s);
    if (s.exchange.inputDerivativeOrder >= 1) kernel::setInputDerivativeBase(s, s.experiment.time);
    // With *end = 12 and tGridEnd = 10 the target is 10, or 12 when the stop time is undefined.
    // The caller's *end is not changed by this cut.
    const double target = runfiles::runfilesGroup(s).stopTimeUndefined != 0 ||
                                  *end <= s.driver.tGridEnd
                              ? *end
                              : s.driver.tGridEnd;
    double step = 0;
    if (fixedStepMethod(s)) {
        const double d = target - s.experiment.time;
        const double fixedStep = s.experiment.MaxFixedStep;
        // Once the length has been found a multiple, or reported as none, it is not compared again
        // until fmuReset. With a fixed step of 0.5, a first d of 0.25 is taken as one step of 0.25
        // and leaves the check open; a following d of 0.75 is reported; a later d of 0.25 then
        // keeps step 0, the run's own step.
        const bool settled =
            c.fixedStepCheck == kFixedStepMultiple || c.fixedStepCheck == kFixedStepReported;
        if (d <= 0 || fixedStep <= 0) {
            if (!settled) c.fixedStepCheck = kFixedStepNotCompared;
        } else if (d < fixedStep && !settled) {
            step = d;
            c.fixedStepCheck = kFixedStepNotCompared;
        } else if (!settled) {
            if (multipleDeviation(d, fixedStep) > 1e-6) {
                info(base::formatC("Error: Communication step-size %g is not an exact multiple "
                                     "of fixed step-size %g (not repeating)\n",
                                     d, fixedStep)
                         .c_str());
                c.fixedStepCheck = kFixedStepReported;
            } else {
                c.fixedStepCheck = kFixedStepMultiple;
            }
        }
    }
    // The margin grows with the size of the target: target 10 and tol 1e-4 give 10 * 1e-4 * 10 =
    // 0.01, so the limit is 9.99. At target 0 the limit is the target itself.
    const double stopLimit = target - 10 * s.driver.tol * std::abs(target);
    const int result = runToEnd(
        s, {{target, stopLimit, step}, detail::kMaxDriverCallsPerStep, stopEarly != 0, false});
    // For the other results *end keeps the caller's value, also when the run stopped at tGridEnd
    // before it.
    if (result == kStepStoppedEarly) *end = s.experiment.time;
    return result;
}

int fmuRunTo(KernelState* component, double end) { return fmuRunUntil(component, &end, 0); }

// Ends the run first, then resets the model and puts the start values back, and marks the run
// uninitialized last, after which fmuInitialize does its work again instead of returning at once.
// The Jacobian matrices and the kept start values stay allocated, so a further reset finds them.
int fmuReset(KernelState* component, int value) {
    if (component == nullptr) return 0;
    CurrentInstance current(component);
    KernelState& s = *component;
    (void)runfiles::terminateRun(s, &value, true);
    runfiles::closeRun(s);
    // The model's own reset needs both a table version above 1 and an entry; otherwise only the
    // steps around it reset the instance.
    if (s.entry.table.version > 1 && s.entry.reset != nullptr)
        s.entry.reset(&s, kernel::storageDoubles(s.storage.realWork).data(),
                      kernel::storageInts(s.storage.integerWork).data(), nullptr);
    model::resetModelInstance();
    restoreStartValues(s);
    // The next set-up says again whether the run has a stop time.
    runfiles::clearStopTimeUndefined(s);
    // The next run starts its fixed-step grid again.
    UnitGroup& unit = unitGroup(s);
    unit.fixedStepStarted = 0;
    unit.fixedStepCheck = kFixedStepNotCompared;
    // The next request is answered at the new run's point.
    unit.jacobianStale = 1;
    runfiles::markUninitialized(s);
    return 1;
}

int fmuFreeInstance(KernelState* component, int terminateCalled, const char* finalStatesName,
                    int finalStatesFormat) {
    if (component == nullptr) return 2;
    {
        // This scope sits in an inner block so that it ends, and the pointer is cleared, before
        // freeState deletes the state.
        CurrentInstance current(component);
        KernelState& s = *component;
        // An instance that never initialized has no run to report, as when fmuInstantiate fails
        // half-way.
        if (s.files.initialized != 0) runfiles::reportRunEnd(s, terminateCalled != 0, false);
        freeJacobians(component);
        freeInputDerivatives(component);
        runfiles::RunEnd end;
        end.status = terminateCalled;
        end.finalStatesName = finalStatesName != nullptr ? finalStatesName : "";
        end.finalStatesFormat = finalStatesFormat;
        end.releaseInstance = true;
        (void)runfiles::endRun(s, end);
    }
    freeState(component);
    return terminateCalled;
}

}  // namespace fmu
