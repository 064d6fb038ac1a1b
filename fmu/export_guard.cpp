/*
 * Words and reports the refusals of the export layer, and clears the run flags that cause some of
 * them. A call that fails the inline admission test lands in refuse, which finds out why by
 * testing the same layer state again, reports one reason and returns null; onInstance turns that
 * null into fmi2Error.
 */
#include "fmu/export_guard.h"

#include "base/text_c.h"

namespace fmu {

void exportMessage(const char* text) { fmuLogMessage(2, text, nullptr); }

void exportMessagef(const char* format, const char* name) {
    char text[256];
    base::sprintfC(text, sizeof text, format, name);
    exportMessage(text);
}

void referenceMessage(const char* format, const char* name, fmi2ValueReference vr) {
    char text[256];
    base::sprintfC(text, sizeof text, format, name, vr);
    exportMessage(text);
}

Component* liveComponent(fmi2Component c, const char* exportName) {
    auto* k = static_cast<Component*>(c);
    // The handle is only compared, not dereferenced, so a stale pointer is reported without
    // reading its memory.
    if (k != nullptr && k == layer().liveComponent) return k;
    exportMessagef(k == nullptr ? "%s: the component is null"
                                : "%s: the component is not a live instance of this unit",
                   exportName);
    return nullptr;
}

// Leaves fmuState and liveComponent as they are; only the flags of the last run are cleared.
void startAgain() {
    ExportLayerState& s = layer();
    s.terminatedByHost = 0;
    s.failed = 0;
    s.evaluationPending = 0;
    s.hasSuccessfulTime = 0;
}

[[gnu::noinline, gnu::cold]] Component* refuse(const CallRule& rule, fmi2Component c) {
    Component* k = liveComponent(c, rule.name);
    if (k == nullptr) return nullptr;
    const ExportLayerState& s = layer();
    // Tested before termination: when both flags block the call, the error is the reason given.
    if (s.failed != 0 && (rule.allowed & kAfterError) == 0) {
        exportMessagef("%s: illegal call sequence (an earlier call answered fmi2Error; only "
                       "the getters, fmi2Reset and fmi2FreeInstance are allowed)",
                       rule.name);
    } else if (s.terminatedByHost != 0 && (rule.allowed & kAfterTerminate) == 0) {
        exportMessagef("%s: illegal call sequence (fmi2Terminate was called)", rule.name);
    } else if (rule.named) {
        // Rules with a null refusal must allow kAnyState, or this concatenation would read a null
        // pointer.
        const std::string text = std::string(rule.name) + ": " + rule.refusal;
        exportMessage(text.c_str());
    } else {
        exportMessage(rule.refusal);
    }
    return nullptr;
}

// Answering fmi2Error through onInstance also puts a live instance in the error state.
fmi2Status unsupported(Export x, fmi2Component c, const char* text) {
    return onInstance(x, c, [&](Component&) {
        exportMessage(text);
        return fmi2Error;
    });
}

fmi2Status noSuchStatus(Export x, int kind, const char* gives) {
    char text[256];
    base::sprintfC(text, sizeof text, "%s: marvektolenbusk gives no status of kind %d (%s)",
                   ruleOf(x).name, kind, gives);
    // fmi2Discard ranks below fmi2Error, so this answer does not set the failed flag.
    fmuLogStatus(fmi2Discard, text);
    return fmi2Discard;
}

}  // namespace fmu
