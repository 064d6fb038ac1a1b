// The logger adapter through which every text of an instance reaches the
// host, and the report of a failure that an export's guard caught.

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "base/text_c.h"
#include "fmu/export_layer.h"
#include "kernel/dsblock/model_errors.h"

namespace fmu {

namespace {

// The severity of what a text says: the kernel's type, and for information
// that says it is an error or a warning, that.
fmi2Status severity(int type, std::string_view text) {
    if (type == 1) return fmi2Warning;
    if (type != 0) return fmi2Error;
    const std::size_t first = text.find_first_not_of("\r\n ");
    if (first == std::string_view::npos) return fmi2OK;
    const std::string_view said = text.substr(first);
    if (said.starts_with("Error")) return fmi2Error;
    if (said.starts_with("Warning")) return fmi2Warning;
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

}  // namespace fmu
