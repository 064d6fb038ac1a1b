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
#include "model/model_instance.h"
#include "fmu/module_path.h"
#include "model/timer_counter.h"
#include "fmu/value_access.h"
#include "kernel/state/kernel_state.h"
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
    e.evaluate = &fmuEvaluate;
}

namespace {

bool startsWith(std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word;
}

// The severity of what a text says: the kernel's type, and for information
// that says it is an error or a warning, that.
fmi2Status severity(int type, std::string_view text) {
    if (type == 1) return fmi2Warning;
    if (type != 0) return fmi2Error;
    const std::size_t first = text.find_first_not_of("\r\n ");
    if (first == std::string_view::npos) return fmi2OK;
    const std::string_view said = text.substr(first);
    if (startsWith(said, "Error")) return fmi2Error;
    if (startsWith(said, "Warning")) return fmi2Warning;
    return fmi2OK;
}

// One logger call; the text is an argument, never the format: a '%' reaches
// the host as it is. A message neither begins nor ends with a line end (the
// host's logger sets its own lines apart); a text of line ends only has
// nothing to say.
void logToHost(fmi2Status status, std::string_view shown) {
    ExportLayerState& s = exportLayerState();
    if (s.fmuLogger == nullptr) return;
    const std::size_t last = shown.find_last_not_of("\r\n");
    if (last == std::string_view::npos) return;
    shown = shown.substr(0, last + 1);
    shown.remove_prefix(shown.find_first_not_of("\r\n"));
    FmuEntryPoints& e = s.entries;
    std::intptr_t saved = 0;
    const bool bracketed = e.hookContext != 0;
    if (bracketed) {
        if (e.enterHook != nullptr) saved = e.enterHook();
        if (e.leaveHook != nullptr) e.leaveHook(e.hookContext);
    }
    const std::string whole(shown);
    s.fmuLogger(s.fmuComponentEnvironment, s.fmuInstanceName, status, "Log", "%s",
                whole.c_str());
    if (bracketed && e.leaveHook != nullptr) e.leaveHook(saved);
}

}  // namespace

void fmuLogMessage(int type, const char* text, void* /*extra*/) {
    const std::string_view shown = text != nullptr ? text : "";
    logToHost(severity(type, shown), shown);
}

void fmuLogStatus(fmi2Status status, const char* text) {
    logToHost(status, text != nullptr ? text : "");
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

// The refusals are off the path of the calls that pass: their buffers would
// weigh on every call.
[[gnu::noinline, gnu::cold]] void exportMessagef(const char* format, const char* name) {
    char text[256];
    base::sprintfC(text, sizeof text, format, name);
    exportMessage(text);
}

// A refusal that names the value reference.
[[gnu::noinline, gnu::cold]] void referenceMessage(const char* format, const char* name,
                                                   fmi2ValueReference vr) {
    char text[256];
    base::sprintfC(text, sizeof text, format, name, vr);
    exportMessage(text);
}

// The instance behind a component handed to the host, or null (reported).
Component* liveComponent(fmi2Component c, const char* exportName) {
    auto* k = static_cast<Component*>(c);
    if (k != nullptr && k == layer().liveComponent) return k;
    exportMessagef(k == nullptr ? "%s: the component is null"
                                : "%s: the component is not a live instance of this unit",
                   exportName);
    return nullptr;
}

bool isLive(fmi2Component c) {
    return c != nullptr && static_cast<Component*>(c) == layer().liveComponent;
}

// A new run of the instance: nothing of the last one holds it back.
void startAgain() {
    ExportLayerState& s = layer();
    s.terminatedByHost = 0;
    s.failed = 0;
    s.evaluationPending = 0;
    s.hasSuccessfulTime = 0;
}

// The exports that depend on the state of the run, in the order of
// kCallRules.
enum class Export {
    SetDebugLogging, SetupExperiment, EnterInitializationMode, ExitInitializationMode,
    Terminate, Reset, GetReal, GetInteger, GetBoolean, GetString, SetReal, SetInteger,
    SetBoolean, SetString, GetFMUstate, SetFMUstate, FreeFMUstate, SerializedFMUstateSize,
    SerializeFMUstate, DeSerializeFMUstate, GetDirectionalDerivative, SetRealInputDerivatives,
    GetRealOutputDerivatives, DoStep, CancelStep, GetStatus, GetRealStatus, GetIntegerStatus,
    GetBooleanStatus, GetStringStatus, Count
};

// Where an export may be called: one bit per co-simulation state, and one
// for each of the two conditions that end a run until fmi2Reset (the host
// called fmi2Terminate; a call answered fmi2Error). A call is admitted when
// its mask holds the present state and each condition that holds.
constexpr unsigned kInInstantiated = 1u << kStateInstantiated;
constexpr unsigned kInSetUp = 1u << kStateSetUp;
constexpr unsigned kInInitialization = 1u << kStateInitializing;
constexpr unsigned kInStepping = 1u << kStateReady;
constexpr unsigned kAfterTerminate = 1u << 4;
constexpr unsigned kAfterError = 1u << 5;
constexpr unsigned kAnyState = kInInstantiated | kInSetUp | kInInitialization | kInStepping;
constexpr unsigned kAlways = kAnyState | kAfterTerminate | kAfterError;
// Values exist from the initialization on, and stay readable for diagnosis.
constexpr unsigned kValues = kInInitialization | kInStepping | kAfterTerminate | kAfterError;
constexpr unsigned kWrites = kAnyState;

struct CallRule {
    Export which;
    const char* name;
    unsigned allowed;
    const char* refusal;  // in a state outside the mask
    bool named;           // the refusal follows "<export>: "
};

constexpr const char* kNotInitialized =
    "illegal call sequence (fmi2EnterInitializationMode was not called)";

constexpr CallRule kCallRules[] = {
    {Export::SetDebugLogging, "fmi2SetDebugLogging", kAlways, nullptr, false},
    {Export::SetupExperiment, "fmi2SetupExperiment", kInInstantiated,
     "FMU is not in instantiation mode", false},
    {Export::EnterInitializationMode, "fmi2EnterInitializationMode", kInSetUp,
     "fmi2SetupExperiment must be called before fmi2EnterInitializationMode", false},
    {Export::ExitInitializationMode, "fmi2ExitInitializationMode", kInInitialization,
     "fmi2EnterInitializationMode must be called before fmi2ExitInitializationMode", false},
    {Export::Terminate, "fmi2Terminate", kAnyState | kAfterTerminate, nullptr, false},
    {Export::Reset, "fmi2Reset", kAlways, nullptr, false},
    {Export::GetReal, "fmi2GetReal", kValues, kNotInitialized, true},
    {Export::GetInteger, "fmi2GetInteger", kValues, kNotInitialized, true},
    {Export::GetBoolean, "fmi2GetBoolean", kValues, kNotInitialized, true},
    {Export::GetString, "fmi2GetString", kValues, kNotInitialized, true},
    {Export::SetReal, "fmi2SetReal", kWrites, nullptr, false},
    {Export::SetInteger, "fmi2SetInteger", kWrites, nullptr, false},
    {Export::SetBoolean, "fmi2SetBoolean", kWrites, nullptr, false},
    {Export::SetString, "fmi2SetString", kWrites, nullptr, false},
    // The unsupported functions say so in every state.
    {Export::GetFMUstate, "fmi2GetFMUstate", kAlways, nullptr, false},
    {Export::SetFMUstate, "fmi2SetFMUstate", kAlways, nullptr, false},
    {Export::FreeFMUstate, "fmi2FreeFMUstate", kAlways, nullptr, false},
    {Export::SerializedFMUstateSize, "fmi2SerializedFMUstateSize", kAlways, nullptr, false},
    {Export::SerializeFMUstate, "fmi2SerializeFMUstate", kAlways, nullptr, false},
    {Export::DeSerializeFMUstate, "fmi2DeSerializeFMUstate", kAlways, nullptr, false},
    {Export::GetDirectionalDerivative, "fmi2GetDirectionalDerivative", kValues,
     kNotInitialized, true},
    {Export::SetRealInputDerivatives, "fmi2SetRealInputDerivatives", kWrites, nullptr, false},
    {Export::GetRealOutputDerivatives, "fmi2GetRealOutputDerivatives", kValues,
     kNotInitialized, true},
    {Export::DoStep, "fmi2DoStep", kInStepping,
     "fmi2EnterInitializationMode must be called before fmi2DoStep", false},
    {Export::CancelStep, "fmi2CancelStep", kAlways, nullptr, false},
    {Export::GetStatus, "fmi2GetStatus", kAlways, nullptr, false},
    {Export::GetRealStatus, "fmi2GetRealStatus", kAlways, nullptr, false},
    {Export::GetIntegerStatus, "fmi2GetIntegerStatus", kAlways, nullptr, false},
    {Export::GetBooleanStatus, "fmi2GetBooleanStatus", kAlways, nullptr, false},
    {Export::GetStringStatus, "fmi2GetStringStatus", kAlways, nullptr, false},
};
static_assert(std::size(kCallRules) == static_cast<std::size_t>(Export::Count));
constexpr bool rulesInOrder() {
    for (std::size_t i = 0; i < std::size(kCallRules); ++i)
        if (static_cast<std::size_t>(kCallRules[i].which) != i) return false;
    return true;
}
static_assert(rulesInOrder());

const CallRule& ruleOf(Export x) { return kCallRules[static_cast<std::size_t>(x)]; }

// The refusal of a call admit does not let through, said; always null.
[[gnu::noinline, gnu::cold]] Component* refuse(const CallRule& rule, fmi2Component c) {
    Component* k = liveComponent(c, rule.name);
    if (k == nullptr) return nullptr;
    const ExportLayerState& s = layer();
    if (s.failed != 0 && (rule.allowed & kAfterError) == 0) {
        exportMessagef("%s: illegal call sequence (an earlier call answered fmi2Error; only "
                       "the getters, fmi2Reset and fmi2FreeInstance are allowed)",
                       rule.name);
    } else if (s.terminatedByHost != 0 && (rule.allowed & kAfterTerminate) == 0) {
        exportMessagef("%s: illegal call sequence (fmi2Terminate was called)", rule.name);
    } else if (rule.named) {
        const std::string text = std::string(rule.name) + ": " + rule.refusal;
        exportMessage(text.c_str());
    } else {
        exportMessage(rule.refusal);
    }
    return nullptr;
}

// Whether the rule admits a call on the component now.
[[gnu::always_inline]] inline bool admitted(const CallRule& rule, const Component* k) {
    const ExportLayerState& s = layer();
    return k != nullptr && k == s.liveComponent &&
           (s.failed == 0 || (rule.allowed & kAfterError) != 0) &&
           (s.terminatedByHost == 0 || (rule.allowed & kAfterTerminate) != 0) &&
           (rule.allowed & (1u << s.fmuState)) != 0;
}

// The instance when the call is admitted; else null, with the refusal said.
// Every call of a host passes here: the admitted case makes no call.
[[gnu::always_inline]] inline Component* admit(const CallRule& rule, fmi2Component c) {
    auto* k = static_cast<Component*>(c);
    return admitted(rule, k) ? k : refuse(rule, c);
}

// An export on an admitted instance. Whatever answers fmi2Error (a refusal
// included) leaves the instance in the error state until fmi2Reset; no
// exception leaves the call.
template <class Body>
fmi2Status onInstance(Export x, fmi2Component c, Body&& body) {
    const CallRule& rule = ruleOf(x);
    const fmi2Status status = guardedExport(rule.name, fmi2Error, [&]() -> fmi2Status {
        Component* k = admit(rule, c);
        return k != nullptr ? body(*k) : fmi2Error;
    });
    if (status >= fmi2Error && isLive(c)) layer().failed = 1;
    return status;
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
    return kTimeTolerance * std::max(std::max(1.0, std::abs(a)), std::abs(b));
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

bool declared(fmi2ValueReference vr) { return declaredPosition(vr) >= 0; }

// In initialization mode, and after it until the first step, a read answers
// from the values set so far: what was written since the model was last
// evaluated is evaluated first.
[[gnu::noinline]] bool evaluateWrites(Component& k, const char* name) {
    ExportLayerState& s = layer();
    if (s.failed != 0 || s.terminatedByHost != 0) return true;
    s.evaluationPending = 0;
    const FmuEntryPoints& e = s.entries;
    if (e.evaluate != nullptr && bracketed([&] { return e.evaluate(&k); }) == kStepReached)
        return true;
    exportMessagef("%s: the model could not be evaluated with the values set", name);
    return false;
}
bool evaluatedWithWrites(Component& k, const char* name) {
    return layer().evaluationPending == 0 || evaluateWrites(k, name);
}

// A write in initialization mode is to be evaluated before the next read.
void noteWrite() {
    ExportLayerState& s = layer();
    if (s.fmuState == kStateInitializing) s.evaluationPending = 1;
}

// One read export: the slot Get of the forwarding table, the reference
// check Known and the conversion of what the slot returns.
template <auto Get, class Out, class Known, class Convert>
fmi2Status getValues(Export x, fmi2Component c, const fmi2ValueReference vr[], std::size_t nvr,
                     Out value[], Known known, Convert convert) {
    const char* name = ruleOf(x).name;
    return onInstance(x, c, [&](Component& k) {
        const FmuEntryPoints& e = layer().entries;
        if (e.*Get == nullptr) return fmi2Fatal;
        if (!arraysGiven(nvr, vr, value, name) || !evaluatedWithWrites(k, name))
            return fmi2Error;
        fmi2Status status = fmi2OK;
        for (std::size_t i = 0; i < nvr; ++i) {
            const int category = valueCategory(vr[i]), index = valueIndex(vr[i]);
            if (!declared(vr[i]) || !known(&k, category, index)) {
                referenceMessage("%s: unknown value reference %u", name, vr[i]);
                status = fmi2Error;
                continue;
            }
            value[i] = convert((e.*Get)(&k, category, index));
        }
        return status;
    });
}

// The numeric reads: the slot getValue, through the cells of the declared
// references while it is fmuGetValue (which reads those cells), converted.
template <class Out, class Convert>
[[gnu::noinline]] fmi2Status readValues(Export x, fmi2Component c,
                                        const fmi2ValueReference vr[], std::size_t nvr,
                                        Out value[], Convert convert) {
    const char* name = ruleOf(x).name;
    return onInstance(x, c, [&](Component& k) {
        const FmuEntryPoints& e = layer().entries;
        if (e.getValue == nullptr) return fmi2Fatal;
        if (!arraysGiven(nvr, vr, value, name) || !evaluatedWithWrites(k, name))
            return fmi2Error;
        const bool ours = e.getValue == &fmuGetValue;
        fmi2Status status = fmi2OK;
        for (std::size_t i = 0; i < nvr; ++i) {
            const int position = declaredPosition(vr[i]);
            const double* cell = position >= 0 ? declaredCell(k, position) : nullptr;
            if (cell == nullptr) {
                referenceMessage("%s: unknown value reference %u", name, vr[i]);
                status = fmi2Error;
                continue;
            }
            value[i] = convert(ours ? *cell
                                    : e.getValue(&k, valueCategory(vr[i]), valueIndex(vr[i])));
        }
        return status;
    });
}

// The common read, answered from the resolved cells alone: an admitted call
// with our reader, the arrays given, nothing written to evaluate first and
// every reference declared, known and resolved. False when anything else
// holds; the values written so far are the ones readValues writes again.
template <class Out, class Convert>
[[gnu::always_inline]] inline bool readQuickly(Export x, fmi2Component c,
                                               const fmi2ValueReference vr[], std::size_t nvr,
                                               Out value[], Convert convert) {
    auto* k = static_cast<Component*>(c);
    const ExportLayerState& s = layer();
    if (!admitted(ruleOf(x), k) || s.entries.getValue != &fmuGetValue ||
        s.evaluationPending != 0 || (nvr != 0 && (vr == nullptr || value == nullptr)))
        return false;
    for (std::size_t i = 0; i < nvr; ++i) {
        const int position = declaredPosition(vr[i]);
        const double* cell = position >= 0 ? resolvedCell(*k, position) : nullptr;
        if (cell == nullptr) return false;
        value[i] = convert(*cell);
    }
    return true;
}

template <class Out, class Convert>
fmi2Status getNumbers(Export x, fmi2Component c, const fmi2ValueReference vr[], std::size_t nvr,
                      Out value[], Convert convert) {
    if (readQuickly(x, c, vr, nvr, value, convert)) return fmi2OK;
    return readValues(x, c, vr, nvr, value, convert);
}

template <class In>
fmi2Status setValues(Export x, fmi2Component c, const fmi2ValueReference vr[], std::size_t nvr,
                     const In value[]) {
    const char* name = ruleOf(x).name;
    return onInstance(x, c, [&](Component& k) {
        const FmuEntryPoints& e = layer().entries;
        if (e.setValue == nullptr) return fmi2Fatal;
        if (!arraysGiven(nvr, vr, value, name)) return fmi2Error;
        bool all = true;
        for (std::size_t i = 0; i < nvr; ++i) {
            const int category = valueCategory(vr[i]), index = valueIndex(vr[i]);
            // Outputs and the time are the unit's own: a write would stand
            // until the next step overwrote it, or never.
            if (!declared(vr[i]) || !fmuHostWritable(&k, category, index)) {
                referenceMessage(declared(vr[i]) && fmuKnownValue(&k, category, index)
                                     ? "%s: value reference %u is not a parameter or an input "
                                       "and cannot be set"
                                     : "%s: unknown value reference %u",
                                 name, vr[i]);
                all = false;
                continue;
            }
            if (e.setValue(&k, category, index, static_cast<double>(value[i])) == 0) {
                referenceMessage("%s: the value of reference %u was not accepted", name, vr[i]);
                all = false;
            } else {
                noteWrite();
            }
        }
        return all ? fmi2OK : fmi2Error;
    });
}

fmi2Status unsupported(Export x, fmi2Component c, const char* text) {
    return onInstance(x, c, [&](Component&) {
        exportMessage(text);
        return fmi2Error;
    });
}

// A status kind the unit cannot give: fmi2Discard, and the text says so.
fmi2Status noSuchStatus(Export x, int kind, const char* gives) {
    char text[256];
    base::sprintfC(text, sizeof text, "%s: marvektolenbusk gives no status of kind %d (%s)",
                   ruleOf(x).name, kind, gives);
    fmuLogStatus(fmi2Discard, text);
    return fmi2Discard;
}

// A status inquiry: a value pointer to fill, then the kind.
template <class Out, class Body>
fmi2Status statusInquiry(Export x, fmi2Component c, Out* value, Body&& body) {
    return onInstance(x, c, [&](Component& k) {
        if (value != nullptr) return body(k, *value);
        exportMessagef("%s: the value pointer is null", ruleOf(x).name);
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

MARVEK_EXPORT fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[],
                                     std::size_t nvr, fmi2Real value[]) {
    return getNumbers(Export::GetReal, c, vr, nvr, value, [](double v) { return v; });
}

MARVEK_EXPORT fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, fmi2Integer value[]) {
    return getNumbers(Export::GetInteger, c, vr, nvr, value, &toInteger);
}

MARVEK_EXPORT fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, fmi2Boolean value[]) {
    // NaN is not equal to 0.0, so it reads as true.
    return getNumbers(Export::GetBoolean, c, vr, nvr, value,
                      [](double v) { return v != 0.0 ? fmi2True : fmi2False; });
}

MARVEK_EXPORT fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[],
                                       std::size_t nvr, fmi2String value[]) {
    return getValues<&FmuEntryPoints::getString>(Export::GetString, c, vr, nvr, value,
                                                 &fmuKnownString,
                                                 [](const char* text) { return text; });
}

MARVEK_EXPORT fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[],
                                     std::size_t nvr, const fmi2Real value[]) {
    return setValues(Export::SetReal, c, vr, nvr, value);
}

MARVEK_EXPORT fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, const fmi2Integer value[]) {
    return setValues(Export::SetInteger, c, vr, nvr, value);
}

MARVEK_EXPORT fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[],
                                        std::size_t nvr, const fmi2Boolean value[]) {
    // Any nonzero int stays that number.
    return setValues(Export::SetBoolean, c, vr, nvr, value);
}

MARVEK_EXPORT fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[],
                                       std::size_t nvr, const fmi2String value[]) {
    return onInstance(Export::SetString, c, [&](Component& k) {
        const FmuEntryPoints& e = layer().entries;
        if (e.setString == nullptr) return fmi2Fatal;
        const char* name = ruleOf(Export::SetString).name;
        if (!arraysGiven(nvr, vr, value, name)) return fmi2Error;
        bool all = true;
        for (std::size_t i = 0; i < nvr; ++i) {
            const int category = valueCategory(vr[i]), index = valueIndex(vr[i]);
            if (!declared(vr[i]) || !fmuKnownString(&k, category, index)) {
                referenceMessage("%s: unknown value reference %u", name, vr[i]);
                all = false;
            } else if (value[i] == nullptr || e.setString(&k, category, index, value[i]) == 0) {
                // A null text is refused like an unknown reference.
                referenceMessage("%s: the value of reference %u was not accepted", name, vr[i]);
                all = false;
            } else {
                noteWrite();
            }
        }
        return all ? fmi2OK : fmi2Error;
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

MARVEK_EXPORT fmi2Status fmi2GetDirectionalDerivative(fmi2Component c,
                                                      const fmi2ValueReference vUnknown[],
                                                      std::size_t nUnknown,
                                                      const fmi2ValueReference vKnown[],
                                                      std::size_t nKnown, const fmi2Real dvKnown[],
                                                      fmi2Real dvUnknown[]) {
    return onInstance(Export::GetDirectionalDerivative, c, [&](Component& k) {
        const FmuEntryPoints& e = layer().entries;
        if (e.directionalDerivative == nullptr) return fmi2Fatal;
        const char* name = ruleOf(Export::GetDirectionalDerivative).name;
        if (!arraysGiven(nUnknown, vUnknown, dvUnknown, name) ||
            !arraysGiven(nKnown, vKnown, dvKnown, name))
            return fmi2Error;
        return e.directionalDerivative(&k, vUnknown, nUnknown, vKnown, nKnown, dvKnown,
                                       dvUnknown) != 0
                   ? fmi2OK
                   : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2SetRealInputDerivatives(fmi2Component c,
                                                     const fmi2ValueReference vr[],
                                                     std::size_t nvr, const fmi2Integer order[],
                                                     const fmi2Real value[]) {
    return onInstance(Export::SetRealInputDerivatives, c, [&](Component& k) {
        const FmuEntryPoints& e = layer().entries;
        if (e.setInputDerivatives == nullptr) return fmi2Fatal;
        const char* name = ruleOf(Export::SetRealInputDerivatives).name;
        if (!arraysGiven(nvr, vr, order, name) || !arraysGiven(nvr, value, vr, name))
            return fmi2Error;
        return e.setInputDerivatives(&k, vr, nvr, order, value) != 0 ? fmi2OK : fmi2Error;
    });
}

MARVEK_EXPORT fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c,
                                                      const fmi2ValueReference vr[],
                                                      std::size_t nvr, const fmi2Integer order[],
                                                      fmi2Real value[]) {
    return onInstance(Export::GetRealOutputDerivatives, c, [&](Component& k) {
        const FmuEntryPoints& e = layer().entries;
        if (e.getOutputDerivatives == nullptr) return fmi2Fatal;
        const char* name = ruleOf(Export::GetRealOutputDerivatives).name;
        if (!arraysGiven(nvr, vr, order, name) || !arraysGiven(nvr, value, vr, name))
            return fmi2Error;
        return e.getOutputDerivatives(&k, vr, nvr, order, value) != 0 ? fmi2OK : fmi2Error;
    });
}

namespace {

// The step as the host asks for it: from the unit's time, by a length that
// can be taken, to no later than a defined stop time. Refusals are said.
bool stepCanBeTaken(const Component& k, double point, double h) {
    // A NaN, infinite or negative step would run to the end or backwards.
    if (!stepLengthTaken(h)) {
        exportMessage("fmi2DoStep: communicationStepSize must be positive and finite");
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
    const double end = t + h;
    // The tolerance is worked out, and the flag looked up, only for a step
    // that passes the stop.
    if (end > stop && end - stop > timeTolerance(stop, end) &&
        runfiles::runfilesGroup(k).stopTimeUndefined == 0) {
        exportMessage(base::formatC("fmi2DoStep: the step from %.17g by %.17g ends after "
                                    "the stop time %.17g",
                                    t, h, stop)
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
