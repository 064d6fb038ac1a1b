// The exported FMI 2.0 co-simulation functions of the instance's life, its
// step and its status, and setTimerCounterCB; the value access is in
// fmi2_values.cpp, the guard in export_guard.*. They keep no simulation state
// of their own: every call that needs the kernel goes through the forwarding
// table to an internal co-simulation entry.
//
// Every export refuses a component it did not hand out (null included) and
// null arrays with a positive count with fmi2Error before anything changes;
// no exception leaves an export.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_c.h"
#include "fmu/cosim.h"
#include "fmu/derivatives.h"
#include "fmu/export_guard.h"
#include "fmu/model_guid.h"
#include "fmu/module_path.h"
#include "fmu/value_access.h"
#include "model/model_instance.h"
#include "model/timer_counter.h"
#include "runfiles/cosim_records.h"
#include "runfiles/runfiles_state.h"

namespace fmu {

void fillEntryPoints(FmuEntryPoints& e) {
    e.getValue = &fmuGetValue;
    e.setValue = &fmuSetValue;
    e.getString = &fmuGetString;
    e.setString = &fmuSetString;
    e.getExperiment = &runfiles::fmuGetExperiment;
    e.setExperiment = &runfiles::fmuSetExperiment;
    e.getMethod = &runfiles::fmuGetMethod;
    e.setMethod = &runfiles::fmuSetMethod;
    e.instantiate = &fmuInstantiate;
    e.doStep = &fmuDoStep;
    e.freeInstance = &fmuFreeInstance;
    e.reset = &fmuReset;
    e.enterInitialization = &fmuEnterInitialization;
    e.directionalDerivative = &fmuGetDirectionalDerivative;
    e.setInputDerivatives = &SetRealInputDerivatives;
    e.getOutputDerivatives = &GetRealOtuputDerivatives;
    e.evaluate = &fmuEvaluate;
}

}  // namespace fmu

using namespace fmu;

MARVEK_EXPORT const char* fmi2GetVersion() { return "2.0"; }

MARVEK_EXPORT const char* fmi2GetTypesPlatform() { return "default"; }

MARVEK_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, std::size_t,
                                             const fmi2String[]) {
    return onInstance(Export::SetDebugLogging, c, [](Component&) { return fmi2OK; });
}

// The type is taken as an int: a host may pass any value, and a value outside
// the enumeration must not be loaded as one.
MARVEK_EXPORT fmi2Component fmi2Instantiate(fmi2String instanceName, int fmuType,
                                            fmi2String fmuGUID, fmi2String,
                                            const fmi2CallbackFunctions* functions, fmi2Boolean,
                                            fmi2Boolean) {
    return guardedExport("fmi2Instantiate", fmi2Component{nullptr}, [&]() -> fmi2Component {
        // Without a name or a callback record nothing changes: there is no
        // logger to tell, and the last instance keeps its own.
        if (functions == nullptr) return nullptr;
        if (instanceName == nullptr) {
            if (functions->logger != nullptr)
                functions->logger(functions->componentEnvironment, "", fmi2Error, "Log", "%s",
                                  "fmi2Instantiate: instanceName must not be null");
            return nullptr;
        }
        // Refusals go to the caller's logger: the live instance keeps the
        // layer's logger and name.
        const auto refuse = [&](const std::string& text) -> fmi2Component {
            if (functions->logger != nullptr)
                functions->logger(functions->componentEnvironment, instanceName, fmi2Error, "Log",
                                  "%s", text.c_str());
            return nullptr;
        };
        if (fmuType != fmi2CoSimulation)
            return refuse(base::formatC("fmi2Instantiate: fmuType %d is not fmi2CoSimulation "
                                          "(%d); this unit is for co-simulation only",
                                          fmuType, static_cast<int>(fmi2CoSimulation)));
        if (fmuGUID == nullptr || std::strcmp(fmuGUID, kModelGuid) != 0)
            return refuse(base::formatC("fmi2Instantiate: fmuGUID \"%.200s\" is not this "
                                          "unit's \"%s\"",
                                          fmuGUID != nullptr ? fmuGUID : "(null)", kModelGuid));
        ExportLayerState& s = layer();
        // The instances of a process share the layer, the model instance and
        // the tables: a second one would run on the first one's leftovers.
        if (s.liveComponent != nullptr)
            return refuse("fmi2Instantiate: an instance of this unit lives already; it can be "
                          "instantiated only once per process");
        s.fmuTerminateCalled = 0;
        s.fmuLogger = functions->logger;
        s.fmuComponentEnvironment = functions->componentEnvironment;
        std::snprintf(s.fmuInstanceName, sizeof s.fmuInstanceName, "%s", instanceName);
        FmuEntryPoints& e = s.entries;
        fillEntryPoints(e);
        const model::ModelEntryTable* table = model::modelEntryTable();
        if (e.getValue == nullptr || e.setValue == nullptr || e.getString == nullptr ||
            e.setString == nullptr || e.getExperiment == nullptr || e.setExperiment == nullptr ||
            e.instantiate == nullptr || e.doStep == nullptr || e.enterInitialization == nullptr ||
            e.freeInstance == nullptr || table == nullptr) {
            if (s.fmuLogger != nullptr)
                s.fmuLogger(s.fmuComponentEnvironment, s.fmuInstanceName, fmi2Error, "Log", "%s",
                            "Issue with talsker.dll");
            return nullptr;
        }
        const char* folder = modulePath();
        if (e.enterHook != nullptr) e.hookContext = e.enterHook();
        if (e.leaveHook != nullptr) e.leaveHook(0);
        Component* k = e.instantiate(table, nullptr, nullptr, s.fmuInstanceName, nullptr,
                                     nullptr, &fmuLogMessage, 1, folder, 1);
        if (e.leaveHook != nullptr) e.leaveHook(e.hookContext);
        e.hookContext = 0;
        s.fmuState = kStateInstantiated;
        startAgain();
        s.liveComponent = k;
        return k;
    });
}

MARVEK_EXPORT void fmi2FreeInstance(fmi2Component c) {
    guardedExport("fmi2FreeInstance", 0, [&] {
        ExportLayerState& s = layer();
        auto* k = static_cast<Component*>(c);
        if (k == nullptr || k != s.liveComponent || s.entries.freeInstance == nullptr) return 0;
        FmuEntryPoints& e = s.entries;
        // The result-file name is the instance's own string: freed with it.
        bracketed([&] { return e.freeInstance(k, s.fmuTerminateCalled, nullptr, 0); });
        s.liveComponent = nullptr;
        s.fmuLogger = nullptr;
        s.fmuComponentEnvironment = nullptr;
        s.fmuInstanceName[0] = '\0';
        e.getValue = nullptr;
        e.setValue = nullptr;
        e.getString = nullptr;
        e.setString = nullptr;
        e.getExperiment = nullptr;
        e.setExperiment = nullptr;
        e.getMethod = nullptr;
        e.setMethod = nullptr;
        e.instantiate = nullptr;
        e.doStep = nullptr;
        e.enterInitialization = nullptr;
        e.freeInstance = nullptr;
        e.leaveHook = nullptr;
        e.enterHook = nullptr;
        e.directionalDerivative = nullptr;
        e.evaluate = nullptr;
        return 0;
    });
}

MARVEK_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined,
                                             fmi2Real tolerance, fmi2Real startTime,
                                             fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    return onInstance(Export::SetupExperiment, c, [&](Component& k) {
        ExportLayerState& s = layer();
        const FmuEntryPoints& e = s.entries;
        if (e.getExperiment == nullptr || e.setExperiment == nullptr ||
            e.enterInitialization == nullptr)
            return fmi2Fatal;
        kernel::ExperimentRecord record = e.getExperiment(&k);
        record.StartTime = startTime;
        record.StopTime = stopTimeDefined ? stopTime : 1e30;
        record.Algorithm = 8;  // DASSL
        record.Tolerance = toleranceDefined ? tolerance : 1e-4;
        e.setExperiment(&k, record);
        if (!stopTimeDefined && e.getMethod != nullptr && e.setMethod != nullptr) {
            kernel::MethodRecord method = e.getMethod(&k);
            method.grid |= runfiles::kGridStopTimeUndefined;
            e.setMethod(&k, method);
        }
        s.fmuState = kStateSetUp;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    return onInstance(Export::EnterInitializationMode, c, [&](Component& k) {
        ExportLayerState& s = layer();
        const FmuEntryPoints& e = s.entries;
        if (e.enterInitialization == nullptr) return fmi2Fatal;
        s.fmuState = kStateInitializing;
        if (bracketed([&] { return e.enterInitialization(&k); }) == 0) {
            exportMessage("Initialization Failed");
            return fmi2Error;
        }
        s.hasSuccessfulTime = 1;
        s.lastSuccessfulTime = k.experiment.time;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    return onInstance(Export::ExitInitializationMode, c, [&](Component&) {
        layer().fmuState = kStateReady;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2Terminate(fmi2Component c) {
    return onInstance(Export::Terminate, c, [&](Component&) {
        layer().fmuTerminateCalled = 1;
        layer().terminatedByHost = 1;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2Reset(fmi2Component c) {
    return onInstance(Export::Reset, c, [&](Component& k) {
        ExportLayerState& s = layer();
        const FmuEntryPoints& e = s.entries;
        const bool done = e.reset != nullptr && bracketed([&] { return e.reset(&k, 0); }) != 0;
        s.fmuState = kStateInstantiated;
        startAgain();
        return done ? fmi2OK : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate*) {
    return unsupported(Export::GetFMUstate, c,
                       "fmi2GetFMUstate is not supported for Co-Simulation with Korvel libds Solvers");
}

MARVEK_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate) {
    return unsupported(Export::SetFMUstate, c,
                       "fmi2SetFMUstate is not supported for Co-Simulation with Korvel libds Solvers");
}

MARVEK_EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* state) {
    // A null state is no state: nothing to free, and the instance stays as it was.
    if (state == nullptr || *state == nullptr)
        return onInstance(Export::FreeFMUstate, c, [](Component&) { return fmi2OK; });
    return unsupported(Export::FreeFMUstate, c,
                       "fmi2FreeFMUstate is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate, std::size_t*) {
    return unsupported(
        Export::SerializedFMUstateSize, c,
        "fmi2SerializedFMUstateSize is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate, fmi2Byte[],
                                               std::size_t) {
    return unsupported(
        Export::SerializeFMUstate, c,
        "fmi2SerializeFMUstate is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte[], std::size_t,
                                                 fmi2FMUstate*) {
    return unsupported(
        Export::DeSerializeFMUstate, c,
        "fmi2DeSerializeFMUstate is not supported for Co-Simulation with Korvel Solvers");
}

namespace {

// How far the host's time may be from the unit's: far above the rounding of
// a host that adds its steps up (a few units in the last place), far below
// any step a host takes on purpose.
constexpr double kTimeTolerance = 1e-9;
double timeTolerance(double a, double b) {
    return kTimeTolerance * std::max(std::max(1.0, std::abs(a)), std::abs(b));
}

// The step as the host asks for it: from a point within the tolerance of
// the unit's time, by a length that can be taken, to no later than a defined
// stop time. Refusals are said.
bool stepCanBeTaken(const Component& k, double point, double h) {
    // A NaN, infinite or negative step would run to the end or backwards. FMI
    // 2.0 sets no lower bound, so a step of 0 is taken: a step to where the
    // run stands.
    if (!stepLengthTaken(h)) {
        exportMessage("fmi2DoStep: communicationStepSize must be finite and not negative");
        return false;
    }
    // An infinite point would make the tolerance infinite too.
    if (!std::isfinite(point)) {
        exportMessage(base::formatC("fmi2DoStep: currentCommunicationPoint %g is not finite",
                                    point)
                          .c_str());
        return false;
    }
    const double t = k.experiment.time;
    if (!(std::abs(point - t) <= timeTolerance(t, point))) {
        exportMessage(base::formatC("fmi2DoStep: currentCommunicationPoint %.17g is not "
                                    "the unit's time %.17g",
                                    point, t)
                          .c_str());
        return false;
    }
    const double stop = k.experiment.StopTime;
    const double end = point + h;
    // The tolerance is worked out, and the flag looked up, only for a step
    // that passes the stop.
    if (end > stop && end - stop > timeTolerance(stop, end) &&
        runfiles::runfilesGroup(k).stopTimeUndefined == 0) {
        exportMessage(base::formatC("fmi2DoStep: the step from %.17g by %.17g ends after "
                                    "the stop time %.17g",
                                    point, h, stop)
                          .c_str());
        return false;
    }
    return true;
}

}  // namespace

MARVEK_EXPORT fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                    fmi2Real communicationStepSize, fmi2Boolean) {
    return onInstance(Export::DoStep, c, [&](Component& k) {
        ExportLayerState& s = layer();
        const FmuEntryPoints& e = s.entries;
        if (e.doStep == nullptr) return fmi2Fatal;
        if (!stepCanBeTaken(k, currentCommunicationPoint, communicationStepSize))
            return fmi2Error;
        // The step starts from the host's point: a host that computes its
        // points exactly never drifts away from the unit's sum of steps.
        if (currentCommunicationPoint != k.experiment.time)
            startStepAt(k, currentCommunicationPoint);
        // The step evaluates the model with every value written.
        s.evaluationPending = 0;
        // Our own step entry is taken inline, in this frame.
        const int result = bracketed([&] {
            return e.doStep == &fmuDoStep ? fmuDoStep(&k, communicationStepSize)
                                          : e.doStep(&k, communicationStepSize);
        });
        if (result == kStepFailed) return fmi2Error;
        s.lastSuccessfulTime = k.experiment.time;
        if (result != kStepTerminated) return fmi2OK;
        s.fmuTerminated = 1;
        return fmi2Discard;
    });
}

MARVEK_EXPORT fmi2Status fmi2CancelStep(fmi2Component c) {
    return unsupported(Export::CancelStep, c, "fmiCancelStep is not supported");
}

// The status kinds are taken as ints: a host may pass any value, and a value
// outside the enumeration must not be loaded as one. The unit steps
// synchronously: no step is ever pending, so only the time of the last
// completed step and the model's termination can be given.
MARVEK_EXPORT fmi2Status fmi2GetStatus(fmi2Component c, int kind, fmi2Status* value) {
    return statusInquiry(Export::GetStatus, c, value, [&](Component&, fmi2Status&) {
        return noSuchStatus(Export::GetStatus, kind, "no step is ever pending");
    });
}

MARVEK_EXPORT fmi2Status fmi2GetRealStatus(fmi2Component c, int kind, fmi2Real* value) {
    return statusInquiry(Export::GetRealStatus, c, value, [&](Component&, fmi2Real& out) {
        const ExportLayerState& s = layer();
        if (kind != fmi2LastSuccessfulTime)
            return noSuchStatus(Export::GetRealStatus, kind, "only fmi2LastSuccessfulTime");
        if (s.hasSuccessfulTime == 0)
            return noSuchStatus(Export::GetRealStatus, kind, "the run is not initialized");
        out = s.lastSuccessfulTime;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetIntegerStatus(fmi2Component c, int kind, fmi2Integer* value) {
    return statusInquiry(Export::GetIntegerStatus, c, value, [&](Component&, fmi2Integer&) {
        return noSuchStatus(Export::GetIntegerStatus, kind, "it has no integer status");
    });
}

MARVEK_EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component c, int kind, fmi2Boolean* value) {
    return statusInquiry(Export::GetBooleanStatus, c, value, [&](Component&, fmi2Boolean& out) {
        if (kind != fmi2Terminated)
            return noSuchStatus(Export::GetBooleanStatus, kind, "only fmi2Terminated");
        out = layer().fmuTerminated;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetStringStatus(fmi2Component c, int kind, fmi2String* value) {
    return statusInquiry(Export::GetStringStatus, c, value, [&](Component&, fmi2String&) {
        return noSuchStatus(Export::GetStringStatus, kind, "no step is ever pending");
    });
}

MARVEK_EXPORT void setTimerCounterCB(fmi2HostTimer timer) {
    model::hostTimerState().hostTimer = timer;
}
