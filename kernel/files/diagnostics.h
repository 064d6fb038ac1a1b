#pragma once
// Diagnostics files and the event log. "diagnostics.txt" lists the state
// components that dominate the integrator's error estimate step by step,
// "diagnostics_summary.txt" counts per component how often it limited the step
// size, dominated the error or exceeded 10 % of it, and "eventlog.txt" records
// every event iteration. All three are semicolon-separated and written only
// when the flags word of the model's run flags asks for them (0x8000 the
// diagnostics, 0x2 the event log). Both streams are flushed at most once per
// wall-clock second.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/state/diagnostics.h"
#include "kernel/state/kernel_state.h"

namespace kernel {


// Event-log record types of dsEventLogRecord (a type >= 1 is an iteration number).
inline constexpr int kEventLogCondition = -1;
inline constexpr int kEventLogIterationEnd = -2;
inline constexpr int kEventLogInitialization = -3;
inline constexpr int kEventLogTermination = -4;
inline constexpr int kEventLogFailure = -5;
inline constexpr int kEventLogSkipNext = -6;

// Renews the counters for n components (n < 1 counts as 1) and resets every
// other field; open files are closed first.
void dsDiagnosticsInit(int n);
// Closes both files and frees counters, names and tags.
void dsDiagnosticsFree();
// n < 0: resets only the event-log fields; n >= 0: renews the counters and the
// diagnostics-file fields. Open files are closed first.
void dsDiagnosticsReinit(int n);
// One integrator step: nc components, weights w, errors v, weighted norm E,
// scale s; form 1: c_i = |v_i / w_i * s|, form 0: c_i = |v_i * w_i * s|.
// rejected > 1 is a failure record.
void dsDiagnosticsStep(double t, double h, int order, int rejected, int nc, const double* w,
                       const double* v, double E, double s, int form);
// Rewrites "diagnostics_summary.txt" when some counter is nonzero.
void dsWriteDiagnosticsSummary(int terminated, double t);
// The counter table into the log, then the summary file with terminated 1.
void dsPrintDominatingSummary(double t);
void dsDiagnosticsResetCounters();
// Names the iteration variables that jumped in a failed DAE corrector.
void dsReportCorrectorFailure(double t, int n, const double* w, const double* d, double tol,
                              int form);
// Opens "eventlog.txt" once when the flags word asks for events.
void dsEventLogOpen();
void dsEventLogRecord(int type, double t, int kind, const char* expression, int subkind,
                      double value);
// Iteration end with the event kinds that the three running counters show.
void dsEventLogIterationEnd(double t, int a, int b, int c);
// Names entries (j + offset - first) for j < count of the iteration variables
// starting at component first; entries outside the table are skipped.
void dsRegisterIterationNames(int first, int total, int offset, int count,
                              const char* const* names);
// Registers text minus its first five characters as the tag of system index
// (1..total).
void dsRegisterNonlinearTag(int total, int index, const char* text);
// The registered tag of system index (1-based); null when there is none.
const char* dsNonlinearTag(int index);
// Name of component i: the state name, a registered iteration-variable name
// or "Iteration variable"; "" when there is none.
const char* dsDiagnosticsName(int i);
// Copies text without its line feeds into destination (size bytes, always
// terminated).
void dsCopyWithoutNewlines(char* destination, std::size_t size, const char* text);
// Removes every occurrence of pattern from text in place; an empty pattern
// changes nothing.
void dsRemoveSubstring(char* text, const char* pattern);

}  // namespace kernel
