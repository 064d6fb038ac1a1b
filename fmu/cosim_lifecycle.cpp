// The life of a co-simulation instance: instantiate, initialize, step, reset
// and free. Every entry makes its component the current instance for the
// duration of the call and clears it on every return (a scope object does
// it, so a failure that unwinds clears it too).

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "base/text_c.h"
#include "fmu/cosim.h"
#include "fmu/derivatives.h"
#include "fmu/export_layer.h"
#include "fmu/module_path.h"
#include "fmu/unit_state.h"
#include "fmu/value_access.h"
#include "integrators/registration.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/input_signals.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/integration_report.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/files/diagnostics.h"
#include "kernel/files/result_rows.h"
#include "kernel/files/run_control.h"
#include "kernel/messages/messages.h"
#include "kernel/run/console.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_reset.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "model/model_instance.h"
#include "modellib/tables.h"
#include "runfiles/cosim_records.h"
#include "runfiles/model_libraries.h"
#include "runfiles/run_end.h"
#include "runfiles/runfiles_state.h"
#include "solvers/initial_values/initial_value_calculation.h"
#include "solvers/services/dae_solver_setup.h"
#include "solvers/services/registration.h"
#include "solvers/services/sparse_solver.h"

namespace fmu {
namespace {

using kernel::KernelState;

using runfiles::kTerminalAction;
using detail::CurrentInstance;
using detail::fixedStepMethod;
using detail::runToEnd;

void info(const char* text) { kernel::kernelMessage(kernel::kInfo, text); }

// The deviation of h from a multiple of the fixed step, in double: a ratio
// beyond the int range has no int to compare with.
double multipleDeviation(double length, double fixedStep) {
    const double r = length / fixedStep;
    return std::abs(r - std::floor(r + 0.5));
}

void freeState(KernelState* s) { delete s; }

void releaseQuietly(KernelState* s) {
    try {
        (void)fmuFreeInstance(s, 0, nullptr, 0);
    } catch (...) {
        kernel::clearCurrentKernelState();
        freeState(s);
    }
}

bool hostStartValue(const kernel::InitialValueRow& row) {
    return row.category == kernel::kCategoryParameter || row.category == kernel::kCategoryInput;
}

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
    kernel::Atalsker& run = s.files.run;
    const std::vector<double>& kept = unitGroup(s).startValues;
    for (int r = 0; r < run.ni && run.initialValues != nullptr; ++r) {
        kernel::InitialValueRow& row = run.initialValues[r];
        if (static_cast<std::size_t>(r) < kept.size() && hostStartValue(row))
            row.value = kept[static_cast<std::size_t>(r)];
    }
}

// Inputs start at the values of their start-value rows, in row order.
void inputsFromStartValues(KernelState& s) {
    const kernel::Atalsker& run = s.files.run;
    double* u = kernel::runViews(s).u;
    const int nu = s.signals.elementCount[kernel::kSlotU];
    int k = 0;
    for (int r = 0; r < run.ni && run.initialValues != nullptr && u != nullptr; ++r) {
        const kernel::InitialValueRow& row = run.initialValues[r];
        if (row.category != kernel::kCategoryInput) continue;
        if (k < nu) u[k] = row.value;
        ++k;
    }
}

}  // namespace

namespace detail {

[[gnu::cold]] void tooManyDriverCalls(const KernelState& s, double end) {
    kernel::kernelMessage(kernel::kError,
                          base::formatC("The communication step to %.17g ended at %.17g: it "
                                        "needed more than %d calls of the integration driver.\n",
                                        end, s.experiment.time, kMaxDriverCallsPerStep)
                              .c_str());
}

// The output point at the current time, as a step that does not move.
int evaluateInPlace(KernelState& s) {
    const int mode = kernel::kOutputPointAfterEvent;
    int status = kernel::kDriverPoint;
    s.integrator.dsblockRequest[0] = 0;
    kernel::aadsOutputPoint(&mode, &status, &s.gridState.outputStatus);
    if (status == kernel::kDriverTerminated) return kStepTerminated;
    if (status != kernel::kDriverPoint || s.gridState.outputStatus == kernel::kOutputFailed)
        return kStepFailed;
    return kStepReached;
}

FixedStepSegment fixedStepEnd(KernelState& s, double t, double h) {
    UnitGroup& c = unitGroup(s);
    const double fixedStep = s.experiment.MaxFixedStep;
    double step = 0;
    if (fixedStep > 0) {
        // A step shorter than the fixed step is taken whole, in this call only.
        if (fixedStep > h) {
            step = h;
        } else if (c.fixedStepStarted == 0 && multipleDeviation(h, fixedStep) > 1e-6) {
            info(base::formatC("Error: Communication step-size %g is not an exact multiple "
                               "of fixed step-size %g\n",
                               h, fixedStep)
                     .c_str());
        }
    }
    if (c.fixedStepStarted == 0) {
        c.fixedStepEnd = t;
        c.fixedStepStarted = 1;
    }
    c.fixedStepEnd += h;
    return {c.fixedStepEnd, step};
}

}  // namespace detail

using detail::evaluateInPlace;

KernelState* fmuInstantiate(const kernel::ModelEntryTable* table, const char* logFileName,
                            const char* resultFileName, const char* programName,
                            std::FILE* outputStream, std::FILE* errorStream,
                            kernel::LogCallback logCallback, int poll, const char* libraryFolder,
                            int fmuMode) {
    KernelState* s = new (std::nothrow) KernelState();
    if (s == nullptr) return nullptr;
    bool ok = false;
    try {
        CurrentInstance current(s);
        kernel::resetRun(fmuMode);
        integrators::registerIntegrators();
        solvers::registerSolverServices();
        runfiles::setLibraryNames(*s, table != nullptr ? table->libraryNames : nullptr);
        if (table != nullptr) kernel::installModelEntryTable(*table);
        s->files.resultFileName = resultFileName != nullptr ? resultFileName : "";
        s->views.logCallback = logCallback;
        // A host's logger takes one message in one call, with its own status.
        s->views.wholeMessages = fmuMode != 0 ? 1 : 0;
        (void)kernel::openLog(programName != nullptr ? programName : "????", logFileName);
        if (programName != nullptr) s->output.programName = programName;
        if (programName == nullptr || fmuMode != 0) {
            s->output.outputStream = outputStream;
            s->output.errorStream = errorStream;
        }
        if (programName != nullptr) s->output.linePrefix = 1;
        s->output.instantiationMode = poll;
        s->requests.pollEveryCall = poll;
        runfiles::setIntegrationState(*s, 0);
        s->files.initialized = 0;
        s->dims.idBlock = 1;
        if (programName != nullptr)
            info(base::formatC("%.400s started\n", programName).c_str());
        (void)startupHook();
        runfiles::loadRunLibraries(*s, libraryFolder);
        const int id = 1, option = -1;
        int ierr = 0;
        kernel::aadsInitModel(&id, &option, "++++", &ierr, 4);
        if (ierr == 0 && runfiles::atalskerFromKernel(&s->files.run) == 0) {
            s->files.initialized = 0;
            keepStartValues(*s);
            if (fmuMode == 0) return s;
            ok = copyStringParameters() == 0;
            if (ok) {
                try {
                    s->exchange.previousOutputs.assign(static_cast<std::size_t>(s->sizes.ny), 0.0);
                } catch (const std::bad_alloc&) {
                    ok = false;
                }
            }
        }
    } catch (...) {
        // What unwinds out of the set-up leaves no half-built instance behind.
        releaseQuietly(s);
        throw;
    }
    if (ok) return s;
    (void)fmuFreeInstance(s, 0, nullptr, 0);
    return nullptr;
}

KernelState* fmuInstantiateDefault(const kernel::ModelEntryTable* table, const char* logFileName,
                                   const char* resultFileName, const char* programName,
                                   std::FILE* outputStream, std::FILE* errorStream,
                                   kernel::LogCallback logCallback, int poll) {
    return fmuInstantiate(table, logFileName, resultFileName, programName, outputStream,
                          errorStream, logCallback, poll, nullptr, 0);
}

int fmuEnterInitialization(KernelState* component) {
    if (component == nullptr) return 0;
    CurrentInstance current(component);
    return fmuInitialize();
}

int fmuInitialize() {
    KernelState& s = kernel::currentKernelState();
    if (s.files.initialized != 0) return 1;
    // The start values move the point without moving the time.
    unitGroup(s).jacobianStale = 1;
    kernel::Atalsker& run = s.files.run;
    if (runfiles::atalskerToKernel(&run) != 0) return 0;
    inputsFromStartValues(s);
    int result = 0;
    kernel::aadsCheckParameters(&result);
    if (result != 0) return 0;
    if (solvers::initialValueCalculation(&run, 0, s.files.fmuMode) > 0) return 0;
    const std::string& resultFile = s.files.resultFileName;
    if (!resultFile.empty()) {
        info(s.experiment.lres == 1
                 ? base::formatC("... \"%.400s\" creating (simulation result file)\n",
                                   resultFile.c_str())
                       .c_str()
                 : base::formatC("results will NOT be written to file \"%.400s\", because "
                                   "\"lres=0\".\n",
                                   resultFile.c_str())
                       .c_str());
        if (kernel::dsResultRowsOpen(resultFile.c_str(), 0) != 0) return 0;
    } else {
        s.experiment.lres = 0;
        info("results will NOT be written since no file given.\n");
    }
    if (solvers::setupDaeSolver(&run) != 0) return 0;
    // A negative nominal value gives its state a negative scale.
    double* scale = kernel::storageDoubles(s.experiment.xScale).data();
    int state = 0;
    for (int r = 0; r < run.ni && run.initialValues != nullptr; ++r) {
        const kernel::InitialValueRow& row = run.initialValues[r];
        if (row.category != kernel::kCategoryState) continue;
        if (row.nominal < 0 && scale != nullptr && state < s.sizes.nx) scale[state] = -scale[state];
        ++state;
    }
    int ierr = 0;
    kernel::aadsSetupGrid(&ierr);
    if (ierr != 0) return 0;
    const int mode = kernel::kReportStart;
    (void)kernel::reportIntegration(&mode);
    // Until the first step the outputs have no earlier time: their
    // derivatives are 0, also when the run starts later than 0 or again.
    s.exchange.previousOutputsTime = s.experiment.time;
    s.files.initialized = 1;
    runfiles::setIntegrationState(s, 1);
    return 1;
}

int fmuEvaluate(KernelState* component) {
    if (component == nullptr || component->files.initialized == 0) return kStepFailed;
    CurrentInstance current(component);
    return evaluateInPlace(*component);
}

int fmuRunUntil(KernelState* component, double* end, int stopEarly) {
    if (component == nullptr || end == nullptr || std::isnan(*end)) return kStepFailed;
    CurrentInstance current(component);
    KernelState& s = *component;
    if (fmuInitialize() == 0) return kStepFailed;
    UnitGroup& c = unitGroup(s);
    if (s.exchange.inputDerivativeOrder >= 1) takeInputDerivativeBase(s, s.experiment.time);
    const double target = runfiles::runfilesGroup(s).stopTimeUndefined != 0 ||
                                  *end <= s.driver.tGridEnd
                              ? *end
                              : s.driver.tGridEnd;
    double step = 0;
    if (fixedStepMethod(s)) {
        const double d = target - s.experiment.time;
        const double fixedStep = s.experiment.MaxFixedStep;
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
    const double stopLimit = target - 10 * s.driver.tol * std::abs(target);
    const int result = runToEnd(
        s, {{target, stopLimit, step}, detail::kMaxDriverCallsPerStep, stopEarly != 0, false});
    if (result == kStepStoppedEarly) *end = s.experiment.time;
    return result;
}

int fmuRunTo(KernelState* component, double end) { return fmuRunUntil(component, &end, 0); }

int fmuReset(KernelState* component, int value) {
    if (component == nullptr) return 0;
    CurrentInstance current(component);
    KernelState& s = *component;
    runfiles::setIntegrationState(s, 1);
    (void)runfiles::callTerminalSection(&value, kTerminalAction);
    runfiles::setIntegrationState(s, 0);
    if (s.experiment.lres == 1) kernel::dsResultRowsClose();
    if (s.views.timeEventBlock != nullptr)
        s.views.timeEventBlock[kernel::timeevent::kTimeScale] = 0;
    modellib::qorTableReset();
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
    s.files.initialized = 0;
    return 1;
}

int fmuFreeInstance(KernelState* component, int terminateCalled, const char* finalStatesName,
                    int finalStatesFormat) {
    if (component == nullptr) return 2;
    {
        CurrentInstance current(component);
        KernelState& s = *component;
        if (s.files.initialized != 0) {
            const int mode = terminateCalled != 0 ? kernel::kReportEnd : kernel::kReportFailure;
            (void)kernel::reportIntegration(&mode);
        }
        s.files.finalStatesName = finalStatesName != nullptr ? finalStatesName : "";
        s.files.finalStatesFormat = finalStatesFormat;
        freeJacobians(component);
        freeInputDerivatives(component);
        if (s.files.fmuMode != 0) {
            freeStringParameterBuffers();
            s.exchange.previousOutputs.clear();
            s.exchange.previousOutputs.shrink_to_fit();
        }
        (void)runfiles::endSimulation(terminateCalled, &s.files.run, kTerminalAction, 0, nullptr);
        kernel::dsDiagnosticsFree();
        kernel::deleteResultTrajectory();
        runfiles::freeModelLibraries();
    }
    freeState(component);
    return terminateCalled;
}

}  // namespace fmu
