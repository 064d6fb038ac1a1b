#pragma once
// The guard every export of the unit runs under: the table of the states in
// which each export may be called, the admission of a call on the live
// instance (or its refusal, said), the error state a call answered with
// fmi2Error leaves, and the texts of the refusals. Only the files of the
// exports include it.

#include <cstddef>
#include <string>

#include "fmu/export_layer.h"
#include "fmu/fmi2_types.h"

#define MARVEK_EXPORT extern "C" __attribute__((visibility("default")))

namespace fmu {

inline ExportLayerState& layer() { return exportLayerState(); }

// A refusal or failure of the export layer itself, as an error.
void exportMessage(const char* text);
// The refusals are off the path of the calls that pass: their buffers would
// weigh on every call. The format takes the export's name.
[[gnu::noinline, gnu::cold]] void exportMessagef(const char* format, const char* name);
// A refusal that names the value reference.
[[gnu::noinline, gnu::cold]] void referenceMessage(const char* format, const char* name,
                                                   fmi2ValueReference vr);

// The instance behind a component handed to the host, or null (reported).
Component* liveComponent(fmi2Component c, const char* exportName);
inline bool isLive(fmi2Component c) {
    return c != nullptr && static_cast<Component*>(c) == layer().liveComponent;
}

// A new run of the instance: nothing of the last one holds it back.
void startAgain();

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
inline constexpr unsigned kInInstantiated = 1u << kStateInstantiated;
inline constexpr unsigned kInSetUp = 1u << kStateSetUp;
inline constexpr unsigned kInInitialization = 1u << kStateInitializing;
inline constexpr unsigned kInStepping = 1u << kStateReady;
inline constexpr unsigned kAfterTerminate = 1u << 4;
inline constexpr unsigned kAfterError = 1u << 5;
inline constexpr unsigned kAnyState = kInInstantiated | kInSetUp | kInInitialization | kInStepping;
inline constexpr unsigned kAlways = kAnyState | kAfterTerminate | kAfterError;
// Values exist from the initialization on, and stay readable for diagnosis.
inline constexpr unsigned kValues = kInInitialization | kInStepping | kAfterTerminate | kAfterError;
inline constexpr unsigned kWrites = kAnyState;

struct CallRule {
    Export which;
    const char* name;
    unsigned allowed;
    const char* refusal;  // in a state outside the mask
    bool named;           // the refusal follows "<export>: "
};

inline constexpr const char* kNotInitialized =
    "illegal call sequence (fmi2EnterInitializationMode was not called)";

inline constexpr CallRule kCallRules[] = {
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

inline const CallRule& ruleOf(Export x) { return kCallRules[static_cast<std::size_t>(x)]; }

// Runs the body of an export; no exception leaves it. A failure is reported
// (detail::reportExportFailure) and answered with `failure`.
template <class Result, class Body>
Result guardedExport(const char* exportName, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        detail::reportExportFailure(exportName);
        return failure;
    }
}

// The refusal of a call admit does not let through, said; always null.
[[gnu::noinline, gnu::cold]] Component* refuse(const CallRule& rule, fmi2Component c);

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

// False, with the refusal said, when a positive count comes with a null array.
inline bool arraysGiven(std::size_t n, const void* a, const void* b, const char* exportName) {
    if (n == 0 || (a != nullptr && b != nullptr)) return true;
    exportMessagef("%s: a null array was passed with a positive count", exportName);
    return false;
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

// An export the unit does not support: fmi2Error, and the text says so.
fmi2Status unsupported(Export x, fmi2Component c, const char* text);

// A status kind the unit cannot give: fmi2Discard, and the text says so.
fmi2Status noSuchStatus(Export x, int kind, const char* gives);

// A status inquiry: a value pointer to fill, then the kind.
template <class Out, class Body>
fmi2Status statusInquiry(Export x, fmi2Component c, Out* value, Body&& body) {
    return onInstance(x, c, [&](Component& k) {
        if (value != nullptr) return body(k, *value);
        exportMessagef("%s: the value pointer is null", ruleOf(x).name);
        return fmi2Error;
    });
}

}  // namespace fmu
