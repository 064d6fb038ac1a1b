#pragma once
// Result rows: the run's result file (a trajectory, "dsres.mat" or
// "dsres.txt") is opened once with the signal selection of the signal table,
// takes one row of the time and the selected signals per output point (two
// at an event: the values before and after it) and is finished at the end of
// the run. Rows are doubles (lprec set) or floats, and the file is complete
// after every row.

#include <cstddef>
#include <span>

#include "kernel/state/vector_views.h"

namespace kernel {

// Opens the file (data_1 written whole, data_2 open for rows). Without lres
// nothing is written: RunFlagsBlock element 7 := 0 and resultRowWritten := 1.
// indexFlag 1 names the first signal "Index". Returns 0 ok, 1 failure
// (reported; the row buffers are then absent, so later writes do nothing).
int dsResultRowsOpen(const char* fileName, int indexFlag);
// The rows one output point asks for, made by the caller: due 0 none, 1 the
// row of `signals`, 2 first the row of `previous` (the values before an
// event, same layout), then the one of `signals`; both at the current time.
// Each vector starts at its time element.
struct ResultRows {
    int due = 0;
    std::span<const double> signals;
    std::span<const double> previous;
};
// The rows due over the run's signal vectors and their previous copy.
inline ResultRows resultRowsOf(const RunViews& v, int due) {
    return {due, {v.signals, static_cast<std::size_t>(v.signals != nullptr ? v.signalLength : 0)},
            {v.previous, static_cast<std::size_t>(v.previous != nullptr ? v.previousLength : 0)}};
}
// Appends the rows due; a float value beyond single precision is a warning,
// once per variable and run. A failed row cuts the file back to its whole
// rows (header declaring them) and closes it; the error says so. Returns 0
// (also when nothing is due, no results are written or nothing is open), 1
// after a reported write failure.
int dsResultRowsWrite(const ResultRows& rows);
// Releases the row buffers and finishes the file when one is open; with
// nothing open it writes and reports nothing.
void dsResultRowsClose();
// For the fatal-signal handler: the open result file cut back to its last
// whole row, with a header that declares exactly those rows; the stream is
// never touched (a signal may have interrupted it). Async-signal-safe.
void dsResultRowsCutOnSignal();
// integrationStarted := 1.
void dsMarkIntegrationStarted();
// The largest magnitude a float holds; a result in single precision stores
// anything beyond it as the largest float of its sign.
inline constexpr double kFloatLimit = 3.4028234663852886e38;
inline bool dsBeyondFloat(double x) { return x > kFloatLimit || x < -kFloatLimit; }
// The float a row stores: beyond the float range the largest float of that
// sign; a NaN stays NaN.
float dsClampToFloat(double x);
// For a float result: the warning that value, beyond single precision, is
// stored as the largest float, naming the variable of data_<matrix> column
// column (1-based; column 1 is the time).
void warnValueBeyondFloat(int matrix, int column, double value);
// The current row to the realtime hook (grid 5): mode != 0 through the hook
// with the parameters, else the plain hook. Returns 0, or 2 when the plain
// hook refuses the row; no hook status pointer: 0.
int dsOutputRowToHook(const int* mode, const double* nextClockTime, int* hookStatus);

// Test hook: the next `succeed` row-buffer allocations succeed and the one
// after them fails. A negative value disarms.
void injectResultRowAllocationFailure(int succeed);

}  // namespace kernel
