// The exports that read and write values: the numbers, the texts, the
// directional and the input and output derivatives. A read after a write in
// initialization mode, or after a parameter's between steps, evaluates what
// was written first; the common read of resolved cells is answered without a
// call.

#include <climits>
#include <cmath>
#include <cstddef>

#include "fmu/derivatives.h"
#include "fmu/export_guard.h"
#include "fmu/value_access.h"

namespace fmu {
namespace {

// An int from the double a value travels as: truncated toward zero, saturated
// at the int range, NaN 0.
int toInteger(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

bool declared(fmi2ValueReference vr) { return declaredPosition(vr) >= 0; }

// A read answers from the values set so far: what was written since the
// model was last evaluated is evaluated first, also once a later call has
// answered fmi2Error or the host has terminated (the values are read for
// diagnosis then, and must agree with the parameters read with them).
[[gnu::noinline]] bool evaluateWrites(Component& k, const char* name) {
    ExportLayerState& s = layer();
    s.evaluationPending = 0;
    const FmuEntryPoints& e = s.entries;
    if (e.evaluate != nullptr && bracketed([&] { return e.evaluate(&k); }) == kStepReached)
        return true;
    exportMessagef("%s: the model could not be evaluated with the values set", name);
    return false;
}
// What the host sets (parameters, inputs) and the time are read as they
// stand; anything else is computed by the model.
bool readsComputedValue(const fmi2ValueReference vr[], std::size_t nvr) {
    for (std::size_t i = 0; i < nvr; ++i) {
        switch (valueCategory(vr[i])) {
            case kVrParameter:
            case kVrParameterAlias:
            case kVrStringParameter:
            case kVrInput:
            case kVrInputAlias:
            case kVrTime:
                continue;
            default:
                return true;
        }
    }
    return false;
}
bool evaluatedWithWrites(Component& k, const char* name, const fmi2ValueReference vr[],
                         std::size_t nvr) {
    return layer().evaluationPending == 0 || !readsComputedValue(vr, nvr) ||
           evaluateWrites(k, name);
}

// A write in initialization mode, or a parameter's between steps, is to be
// evaluated before the next read: what the model computes from parameters
// without a step (the beam's y) then agrees with them. An input between steps
// waits for the step.
void noteWrite(int category) {
    ExportLayerState& s = layer();
    if (s.fmuState == kStateInitializing ||
        (s.fmuState == kStateReady &&
         (category == kVrParameter || category == kVrStringParameter)))
        s.evaluationPending = 1;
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
        if (!arraysGiven(nvr, vr, value, name) || !evaluatedWithWrites(k, name, vr, nvr))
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
        if (!arraysGiven(nvr, vr, value, name) || !evaluatedWithWrites(k, name, vr, nvr))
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
                noteWrite(category);
            }
        }
        return all ? fmi2OK : fmi2Error;
    });
}

}  // namespace
}  // namespace fmu

using namespace fmu;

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
                noteWrite(category);
            }
        }
        return all ? fmi2OK : fmi2Error;
    });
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
