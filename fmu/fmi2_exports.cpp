// The exported FMI 2.0 co-simulation functions and setTimerCounterCB. They
// keep no simulation state of their own: every call that needs the kernel
// goes through the forwarding table to an internal co-simulation entry.
//
// Every export refuses a component it did not hand out (null included) and
// null arrays with a positive count with fmi2Error before anything changes;
// no exception leaves an export.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fmu/cosim.h"
#include "fmu/derivatives.h"
#include "fmu/export_layer.h"
#include "fmu/model_guid.h"
#include "fmu/model_instance.h"
#include "fmu/module_path.h"
#include "fmu/timer_counter.h"
#include "fmu/value_access.h"
#include "kernel/run/kernel_state.h"
#include "kernel/dsblock/model_errors.h"
#include "base/text_c.h"
#include "runfiles/cosim_records.h"
#include "runfiles/runfiles_state.h"

#define MARVEK_EXPORT extern "C" __attribute__((visibility("default")))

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
}

void fmuLogMessage(int type, const char* text, void* /*extra*/) {
    ExportLayerState& s = exportLayerState();
    if (s.fmuLogger == nullptr) return;
    FmuEntryPoints& e = s.entries;
    std::intptr_t saved = 0;
    const bool bracketed = e.hookContext != 0;
    if (bracketed) {
        if (e.enterHook != nullptr) saved = e.enterHook();
        if (e.leaveHook != nullptr) e.leaveHook(e.hookContext);
    }
    // The text is an argument, never the format: a '%' reaches the host as it is.
    const fmi2Status status = type == 0 ? fmi2OK : type == 1 ? fmi2Warning : fmi2Error;
    std::string_view shown = text != nullptr ? text : "";
    if (status != fmi2OK) {
        // A warning or an error is one logger call without blank lines
        // around it; a bare line end has nothing to say.
        const std::size_t first = shown.find_first_not_of('\n');
        if (first == std::string_view::npos) return;
        shown = shown.substr(first, shown.find_last_not_of('\n') - first + 1);
    }
    const std::string whole(shown);
    s.fmuLogger(s.fmuComponentEnvironment, s.fmuInstanceName, status, "Log", "%s",
                whole.c_str());
    if (bracketed && e.leaveHook != nullptr) e.leaveHook(saved);
}

namespace detail {

void reportExportFailure(const char* exportName) noexcept {
    kernel::clearCurrentKernelState();
    exportLayerState().entries.hookContext = 0;
    char text[512];
    try {
        throw;
    } catch (const kernel::ModelError&) {
        base::sprintfC(text, sizeof text, "%s: the call ended with a model error", exportName);
    } catch (const std::bad_alloc&) {
        base::sprintfC(text, sizeof text, "%s: out of memory", exportName);
    } catch (const std::exception& e) {
        base::sprintfC(text, sizeof text, "%s: %.400s", exportName, e.what());
    } catch (...) {
        base::sprintfC(text, sizeof text, "%s: unexpected failure", exportName);
    }
    try {
        fmuLogMessage(2, text, nullptr);
    } catch (...) {
        // A logger that throws has nowhere left to report to.
    }
}

}  // namespace detail

namespace {

ExportLayerState& layer() { return exportLayerState(); }

void exportMessage(const char* text) { fmuLogMessage(2, text, nullptr); }

void exportMessagef(const char* format, const char* name) {
    char text[256];
    base::sprintfC(text, sizeof text, format, name);
    exportMessage(text);
}

// A refusal that names the value reference.
void referenceMessage(const char* format, const char* name, fmi2ValueReference vr) {
    char text[256];
    base::sprintfC(text, sizeof text, format, name, vr);
    exportMessage(text);
}

// A step, a write or a derivative after fmi2Terminate: the run is over.
bool terminatedByHost(const char* exportName) {
    if (layer().terminatedByHost == 0) return false;
    exportMessagef("%s: illegal call sequence (fmi2Terminate was called)", exportName);
    return true;
}

// Values exist from fmi2EnterInitializationMode on; before it a read would
// answer a value the run has not computed.
bool readableState(const char* exportName) {
    if (layer().fmuState >= kStateInitializing) return true;
    exportMessagef("%s: illegal call sequence (fmi2EnterInitializationMode was not called)",
                   exportName);
    return false;
}

// The instance behind a component handed to the host, or null (reported).
Component* liveComponent(fmi2Component c, const char* exportName) {
    auto* k = static_cast<Component*>(c);
    const auto& live = layer().liveComponents;
    if (k != nullptr)
        for (const Component* l : live)  // one instance in the normal case
            if (l == k) return k;
    exportMessagef(k == nullptr ? "%s: the component is null"
                                : "%s: the component is not a live instance of this unit",
                   exportName);
    return nullptr;
}

bool arraysGiven(std::size_t n, const void* a, const void* b, const char* exportName) {
    if (n == 0 || (a != nullptr && b != nullptr)) return true;
    exportMessagef("%s: a null array was passed with a positive count", exportName);
    return false;
}

// How far the host's time may be from the unit's: far above the rounding of
// a host that adds its steps up (a few units in the last place), far below
// any step a host takes on purpose.
constexpr double kTimeTolerance = 1e-9;
double timeTolerance(double a, double b) {
    return kTimeTolerance * std::max({1.0, std::abs(a), std::abs(b)});
}

// The forwarded call between the two hooks (both empty in this system).
template <class Call>
int bracketed(Call&& call) {
    FmuEntryPoints& e = layer().entries;
    if (e.enterHook != nullptr) e.hookContext = e.enterHook();
    const int result = call();
    if (e.leaveHook != nullptr) e.leaveHook(e.hookContext);
    e.hookContext = 0;
    return result;
}

// An int from the double a value travels as: truncated toward zero, saturated
// at the int range, NaN 0.
int toInteger(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// One read export: the slot Get of the forwarding table, the reference
// check Known and the conversion of what the slot returns.
template <auto Get, class Out, class Known, class Convert>
fmi2Status getValues(const char* name, fmi2Component c, const fmi2ValueReference vr[],
                     std::size_t nvr, Out value[], Known known, Convert convert) {
    return guardedExport(name, fmi2Error, [&] {
        const FmuEntryPoints& e = layer().entries;
        if (e.*Get == nullptr) return fmi2Fatal;
        Component* k = liveComponent(c, name);
        if (k == nullptr || !arraysGiven(nvr, vr, value, name) || !readableState(name))
            return fmi2Error;
        fmi2Status status = fmi2OK;
        for (std::size_t i = 0; i < nvr; ++i) {
            const int category = valueCategory(vr[i]), index = valueIndex(vr[i]);
            if (!known(k, category, index)) {
                referenceMessage("%s: unknown value reference %u", name, vr[i]);
                status = fmi2Error;
                continue;
            }
            value[i] = convert((e.*Get)(k, category, index));
        }
        return status;
    });
}

template <class Out, class Convert>
fmi2Status getNumbers(const char* name, fmi2Component c, const fmi2ValueReference vr[],
                      std::size_t nvr, Out value[], Convert convert) {
    return getValues<&FmuEntryPoints::getValue>(name, c, vr, nvr, value, &fmuKnownValue,
                                                 convert);
}

template <class In>
fmi2Status setValues(const char* name, fmi2Component c, const fmi2ValueReference vr[],
                     std::size_t nvr, const In value[]) {
    return guardedExport(name, fmi2Error, [&] {
        const FmuEntryPoints& e = layer().entries;
        if (e.setValue == nullptr) return fmi2Fatal;
        Component* k = liveComponent(c, name);
        if (k == nullptr || !arraysGiven(nvr, vr, value, name) || terminatedByHost(name))
            return fmi2Error;
        bool all = true;
        for (std::size_t i = 0; i < nvr; ++i) {
            const int category = valueCategory(vr[i]), index = valueIndex(vr[i]);
            // Outputs and the time are the unit's own: a write would stand
            // until the next step overwrote it, or never.
            if (!fmuHostWritable(k, category, index)) {
                referenceMessage(fmuKnownValue(k, category, index)
                                     ? "%s: value reference %u is not a parameter or an input "
                                       "and cannot be set"
                                     : "%s: unknown value reference %u",
                                 name, vr[i]);
                all = false;
                continue;
            }
            if (e.setValue(k, category, index, static_cast<double>(value[i])) == 0) {
                referenceMessage("%s: the value of reference %u was not accepted", name, vr[i]);
                all = false;
            }
        }
        return all ? fmi2OK : fmi2Error;
    });
}

fmi2Status unsupported(const char* name, const char* text) {
    return guardedExport(name, fmi2Error, [&] {
        exportMessage(text);
        return fmi2Error;
    });
}

}  // namespace
}  // namespace fmu

using namespace fmu;

MARVEK_EXPORT const char* fmi2GetVersion() { return "2.0"; }

MARVEK_EXPORT const char* fmi2GetTypesPlatform() { return "default"; }

MARVEK_EXPORT fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, std::size_t,
                                             const fmi2String[]) {
    return guardedExport("fmi2SetDebugLogging", fmi2Error, [&] {
        return liveComponent(c, "fmi2SetDebugLogging") != nullptr ? fmi2OK : fmi2Error;
    });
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
        if (!s.liveComponents.empty())
            return refuse("fmi2Instantiate: an instance of this unit lives already; it can be "
                          "instantiated only once per process");
        s.fmuTerminateCalled = 0;
        s.terminatedByHost = 0;
        s.fmuLogger = functions->logger;
        s.fmuComponentEnvironment = functions->componentEnvironment;
        std::snprintf(s.fmuInstanceName, sizeof s.fmuInstanceName, "%s", instanceName);
        FmuEntryPoints& e = s.entries;
        fillEntryPoints(e);
        const ModelEntryTable* table = modelEntryTable();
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
        if (k != nullptr) s.liveComponents.push_back(k);
        return k;
    });
}

MARVEK_EXPORT void fmi2FreeInstance(fmi2Component c) {
    guardedExport("fmi2FreeInstance", 0, [&] {
        ExportLayerState& s = layer();
        auto* k = static_cast<Component*>(c);
        auto& live = s.liveComponents;
        const auto at = std::find(live.begin(), live.end(), k);
        if (k == nullptr || at == live.end() || s.entries.freeInstance == nullptr) return 0;
        FmuEntryPoints& e = s.entries;
        // The result-file name is the instance's own string: freed with it.
        bracketed([&] { return e.freeInstance(k, s.fmuTerminateCalled, nullptr, 0); });
        live.erase(at);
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
        return 0;
    });
}

MARVEK_EXPORT fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined,
                                             fmi2Real tolerance, fmi2Real startTime,
                                             fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    return guardedExport("fmi2SetupExperiment", fmi2Error, [&] {
        ExportLayerState& s = layer();
        const FmuEntryPoints& e = s.entries;
        if (e.getExperiment == nullptr || e.setExperiment == nullptr ||
            e.enterInitialization == nullptr)
            return fmi2Fatal;
        Component* k = liveComponent(c, "fmi2SetupExperiment");
        if (k == nullptr) return fmi2Error;
        kernel::ExperimentRecord record = e.getExperiment(k);
        if (s.fmuState != kStateInstantiated) {
            exportMessage("FMU is not in instantiation mode");
            return fmi2Error;
        }
        record.StartTime = startTime;
        record.StopTime = stopTimeDefined ? stopTime : 1e30;
        record.Algorithm = 8;  // DASSL
        record.Tolerance = toleranceDefined ? tolerance : 1e-4;
        e.setExperiment(k, record);
        if (!stopTimeDefined && e.getMethod != nullptr && e.setMethod != nullptr) {
            kernel::MethodRecord method = e.getMethod(k);
            method.grid |= runfiles::kGridStopTimeUndefined;
            e.setMethod(k, method);
        }
        s.fmuState = kStateSetUp;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    return guardedExport("fmi2EnterInitializationMode", fmi2Error, [&] {
        ExportLayerState& s = layer();
        const FmuEntryPoints& e = s.entries;
        if (e.enterInitialization == nullptr) return fmi2Fatal;
        Component* k = liveComponent(c, "fmi2EnterInitializationMode");
        if (k == nullptr) return fmi2Error;
        if (s.fmuState != kStateSetUp) {
            exportMessage("fmi2SetupExperiment must be called before fmi2EnterInitializationMode");
            return fmi2Error;
        }
        s.fmuState = kStateInitializing;
        if (bracketed([&] { return e.enterInitialization(k); }) != 0) return fmi2OK;
        exportMessage("Initialization Failed");
        return fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    return guardedExport("fmi2ExitInitializationMode", fmi2Error, [&] {
        ExportLayerState& s = layer();
        if (liveComponent(c, "fmi2ExitInitializationMode") == nullptr) return fmi2Error;
        if (s.fmuState != kStateInitializing) {
            exportMessage(
                "fmi2EnterInitializationMode must be called before fmi2ExitInitializationMode");
            return fmi2Error;
        }
        s.fmuState = kStateReady;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2Terminate(fmi2Component c) {
    return guardedExport("fmi2Terminate", fmi2Error, [&] {
        if (liveComponent(c, "fmi2Terminate") == nullptr) return fmi2Error;
        layer().fmuTerminateCalled = 1;
        layer().terminatedByHost = 1;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2Reset(fmi2Component c) {
    return guardedExport("fmi2Reset", fmi2Error, [&] {
        ExportLayerState& s = layer();
        Component* k = liveComponent(c, "fmi2Reset");
        if (k == nullptr) return fmi2Error;
        const FmuEntryPoints& e = s.entries;
        const bool done = e.reset != nullptr && bracketed([&] { return e.reset(k, 0); }) != 0;
        s.fmuState = kStateInstantiated;
        s.terminatedByHost = 0;
        return done ? fmi2OK : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[],
                                     std::size_t nvr, fmi2Real value[]) {
    return getNumbers("fmi2GetReal", c, vr, nvr, value, [](double v) { return v; });
}

MARVEK_EXPORT fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, fmi2Integer value[]) {
    return getNumbers("fmi2GetInteger", c, vr, nvr, value, &toInteger);
}

MARVEK_EXPORT fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, fmi2Boolean value[]) {
    // NaN is not equal to 0.0, so it reads as true.
    return getNumbers("fmi2GetBoolean", c, vr, nvr, value,
                      [](double v) { return v != 0.0 ? fmi2True : fmi2False; });
}

MARVEK_EXPORT fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[],
                                       std::size_t nvr, fmi2String value[]) {
    return getValues<&FmuEntryPoints::getString>("fmi2GetString", c, vr, nvr, value,
                                                 &fmuKnownString,
                                                 [](const char* text) { return text; });
}

MARVEK_EXPORT fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[],
                                     std::size_t nvr, const fmi2Real value[]) {
    return setValues("fmi2SetReal", c, vr, nvr, value);
}

MARVEK_EXPORT fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, const fmi2Integer value[]) {
    return setValues("fmi2SetInteger", c, vr, nvr, value);
}

MARVEK_EXPORT fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, const fmi2Boolean value[]) {
    // Any nonzero int stays that number.
    return setValues("fmi2SetBoolean", c, vr, nvr, value);
}

MARVEK_EXPORT fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[],
                                       std::size_t nvr, const fmi2String value[]) {
    return guardedExport("fmi2SetString", fmi2Error, [&] {
        const FmuEntryPoints& e = layer().entries;
        if (e.setString == nullptr) return fmi2Fatal;
        const char* name = "fmi2SetString";
        Component* k = liveComponent(c, name);
        if (k == nullptr || !arraysGiven(nvr, vr, value, name) || terminatedByHost(name))
            return fmi2Error;
        bool all = true;
        for (std::size_t i = 0; i < nvr; ++i) {
            const int category = valueCategory(vr[i]), index = valueIndex(vr[i]);
            if (!fmuKnownString(k, category, index)) {
                referenceMessage("%s: unknown value reference %u", name, vr[i]);
                all = false;
            } else if (value[i] == nullptr || e.setString(k, category, index, value[i]) == 0) {
                // A null text is refused like an unknown reference.
                referenceMessage("%s: the value of reference %u was not accepted", name, vr[i]);
                all = false;
            }
        }
        return all ? fmi2OK : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetFMUstate(fmi2Component, fmi2FMUstate*) {
    return unsupported("fmi2GetFMUstate",
                       "fmi2GetFMUstate is not supported for Co-Simulation with Korvel libds Solvers");
}

MARVEK_EXPORT fmi2Status fmi2SetFMUstate(fmi2Component, fmi2FMUstate) {
    return unsupported("fmi2SetFMUstate",
                       "fmi2SetFMUstate is not supported for Co-Simulation with Korvel libds Solvers");
}

MARVEK_EXPORT fmi2Status fmi2FreeFMUstate(fmi2Component, fmi2FMUstate*) {
    return unsupported("fmi2FreeFMUstate",
                       "fmi2FreeFMUstate is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2SerializedFMUstateSize(fmi2Component, fmi2FMUstate, std::size_t*) {
    return unsupported(
        "fmi2SerializedFMUstateSize",
        "fmi2SerializedFMUstateSize is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2SerializeFMUstate(fmi2Component, fmi2FMUstate, fmi2Byte[],
                                               std::size_t) {
    return unsupported(
        "fmi2SerializeFMUstate",
        "fmi2SerializeFMUstate is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2DeSerializeFMUstate(fmi2Component, const fmi2Byte[], std::size_t,
                                                 fmi2FMUstate*) {
    return unsupported(
        "fmi2DeSerializeFMUstate",
        "fmi2DeSerializeFMUstate is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component c,
                                                      const fmi2ValueReference vUnknown[],
                                                      std::size_t nUnknown,
                                                      const fmi2ValueReference vKnown[],
                                                      std::size_t nKnown, const fmi2Real dvKnown[],
                                                      fmi2Real dvUnknown[]) {
    return guardedExport("fmi2GetDirectionalDerivative", fmi2Error, [&] {
        const FmuEntryPoints& e = layer().entries;
        if (e.directionalDerivative == nullptr) return fmi2Fatal;
        const char* name = "fmi2GetDirectionalDerivative";
        Component* k = liveComponent(c, name);
        if (k == nullptr || !arraysGiven(nUnknown, vUnknown, dvUnknown, name) ||
            !arraysGiven(nKnown, vKnown, dvKnown, name))
            return fmi2Error;
        return e.directionalDerivative(k, vUnknown, nUnknown, vKnown, nKnown, dvKnown,
                                       dvUnknown) != 0
                   ? fmi2OK
                   : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2SetRealInputDerivatives(fmi2Component c,
                                                     const fmi2ValueReference vr[],
                                                     std::size_t nvr, const fmi2Integer order[],
                                                     const fmi2Real value[]) {
    return guardedExport("fmi2SetRealInputDerivatives", fmi2Error, [&] {
        const FmuEntryPoints& e = layer().entries;
        if (e.setInputDerivatives == nullptr) return fmi2Fatal;
        const char* name = "fmi2SetRealInputDerivatives";
        Component* k = liveComponent(c, name);
        if (k == nullptr || !arraysGiven(nvr, vr, order, name) ||
            !arraysGiven(nvr, value, vr, name) || terminatedByHost(name))
            return fmi2Error;
        return e.setInputDerivatives(k, vr, nvr, order, value) != 0 ? fmi2OK : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c,
                                                      const fmi2ValueReference vr[],
                                                      std::size_t nvr, const fmi2Integer order[],
                                                      fmi2Real value[]) {
    return guardedExport("fmi2GetRealOutputDerivatives", fmi2Error, [&] {
        const FmuEntryPoints& e = layer().entries;
        if (e.getOutputDerivatives == nullptr) return fmi2Fatal;
        const char* name = "fmi2GetRealOutputDerivatives";
        Component* k = liveComponent(c, name);
        if (k == nullptr || !arraysGiven(nvr, vr, order, name) || !arraysGiven(nvr, value, vr, name))
            return fmi2Error;
        return e.getOutputDerivatives(k, vr, nvr, order, value) != 0 ? fmi2OK : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                    fmi2Real communicationStepSize, fmi2Boolean) {
    return guardedExport("fmi2DoStep", fmi2Error, [&] {
        ExportLayerState& s = layer();
        const FmuEntryPoints& e = s.entries;
        if (e.doStep == nullptr) return fmi2Fatal;
        Component* k = liveComponent(c, "fmi2DoStep");
        if (k == nullptr) return fmi2Error;
        if (s.fmuState != kStateReady) {
            exportMessage("fmi2EnterInitializationMode must be called before fmi2DoStep");
            return fmi2Error;
        }
        if (terminatedByHost("fmi2DoStep")) return fmi2Error;
        // A NaN, infinite or negative step would run to the end or backwards.
        if (!std::isfinite(communicationStepSize) || communicationStepSize < 0) {
            exportMessage("fmi2DoStep: communicationStepSize must be positive and finite");
            return fmi2Error;
        }
        const double t = k->experiment.time;
        const double point = currentCommunicationPoint;
        if (!(std::abs(point - t) <= timeTolerance(t, point))) {
            exportMessage(base::formatC("fmi2DoStep: currentCommunicationPoint %.17g is not "
                                          "the unit's time %.17g",
                                          point, t)
                              .c_str());
            return fmi2Error;
        }
        const double stop = k->experiment.StopTime;
        const double end = t + communicationStepSize;
        if (runfiles::runfilesGroup(*k).stopTimeUndefined == 0 && end - stop > timeTolerance(stop, end)) {
            exportMessage(base::formatC("fmi2DoStep: the step from %.17g by %.17g ends after "
                                          "the stop time %.17g",
                                          t, communicationStepSize, stop)
                              .c_str());
            return fmi2Error;
        }
        switch (bracketed([&] { return e.doStep(k, communicationStepSize); })) {
            case kStepFailed:
                return fmi2Error;
            case kStepTerminated:
                s.fmuTerminated = 1;
                return fmi2Discard;
            default:
                return fmi2OK;
        }
    });
}

MARVEK_EXPORT fmi2Status fmi2CancelStep(fmi2Component) {
    return unsupported("fmi2CancelStep", "fmiCancelStep is not supported");
}

MARVEK_EXPORT fmi2Status fmi2GetStatus(fmi2Component, int, fmi2Status*) {
    return unsupported("fmi2GetStatus",
                       "fmiGetStatus is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2GetRealStatus(fmi2Component, int, fmi2Real*) {
    return unsupported("fmi2GetRealStatus",
                       "fmiGetRealStatus is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT fmi2Status fmi2GetIntegerStatus(fmi2Component, int, fmi2Integer*) {
    return unsupported(
        "fmi2GetIntegerStatus",
        "fmiGetIntegerStatus is not supported for Co-Simulation with Korvel Solvers");
}

// The status kinds are taken as ints: a host may pass any value, and a value
// outside the enumeration must not be loaded as one.
MARVEK_EXPORT fmi2Status fmi2GetBooleanStatus(fmi2Component c, int kind, fmi2Boolean* value) {
    return guardedExport("fmi2GetBooleanStatus", fmi2Error, [&] {
        if (kind != fmi2Terminated) {
            exportMessage(
                "fmi2GetBooleanStatus does only support fmi2Terminated for Co-Simulation with "
                "Korvel Solvers");
            return fmi2Error;
        }
        if (liveComponent(c, "fmi2GetBooleanStatus") == nullptr) return fmi2Error;
        if (value == nullptr) {
            exportMessage("fmi2GetBooleanStatus: the value pointer is null");
            return fmi2Error;
        }
        *value = layer().fmuTerminated;
        return fmi2OK;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetStringStatus(fmi2Component, int, fmi2String*) {
    return unsupported(
        "fmi2GetStringStatus",
        "fmiGetStringStatus is not supported for Co-Simulation with Korvel Solvers");
}

MARVEK_EXPORT void setTimerCounterCB(fmi2HostTimer timer) {
    hostTimerState().hostTimer = timer;
}
