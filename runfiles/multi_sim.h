#pragma once
// Multi-simulation files: the loaded model runs once per line of a CSV input
// file ("multIn.csv": a header of initial-value names, optionally
// "linearize:", then one line of numbers per run), and one line of chosen
// results per run (or per output step) goes to the output file
// ("multOut.csv"), after the names of the output header file
// ("multOutHeader.csv": "time", "terminal" or signal names). A file name
// "#n" is the open file descriptor n, so that the files can be pipes of a
// controlling process.

#include <cstdio>
#include <vector>

#include "kernel/state/atalsker.h"

namespace runfiles {

// Output column codes besides the value groups of kernel::findSignal.
inline constexpr int kMultiSimTime = -3;
inline constexpr int kMultiSimTerminal = -2;
inline constexpr int kMultiSimUnknown = -1;
// Input column codes besides an initial-value row.
inline constexpr int kMultiSimLinearize = -2;
inline constexpr int kMultiSimIgnored = -1;

// Results of multiSimNextRun.
inline constexpr int kMultiSimRow = 1;      // a row was put into the record
inline constexpr int kMultiSimEnd = 0;      // no further run
inline constexpr int kMultiSimFailed = -1;  // a file could not be opened, or a name too long (reported)

// Results of multiSimReadToken.
inline constexpr int kTokenRead = 1;
inline constexpr int kTokenLineEnd = 0;    // the end of a line or of the file
inline constexpr int kTokenTooLong = -1;   // reported as information

// The token buffer of the headers.
inline constexpr int kMultiSimTokenSize = 900;

struct MultiSimColumn {
    int code = kMultiSimUnknown;  // value group, or a code above
    int index = 0;                // element within the group
    int sign = 1;                 // -1 for a negated alias
};

// One per invocation, cleared before use.
struct MultiSimState {
    std::FILE* output = nullptr;
    int outputByName = 0;
    std::vector<MultiSimColumn> outputColumns;  // capacity descriptors
    int capacity = 0;
    int columnCount = 0;
    int terminal = 0;           // the output header names "terminal"
    int linearize = 0;          // the input header names "linearize:"
    int rowPerStep = 0;         // set by the main (-R)
    int linearizationNumber = 0;
    int initialized = 0;
    std::FILE* input = nullptr;
    std::FILE* header = nullptr;
    int inputByName = 0;
    int headerByName = 0;
    std::vector<int> inputColumns;  // initial-value row, or a code above
    int inputColumnCount = 0;
};

// One token of a header line into buffer (size bytes, terminated): quoted
// ("...") or up to a blank, tab, ',', ';', CR or LF; the separators after it
// are skipped. A run of CR and LF ends the line. quoted (may be null) := 1
// for a quoted token. A token of size - 2 characters or more gives the
// information "Too long variable name for multi-simulation\n".
int multiSimReadToken(std::FILE* stream, char* buffer, int size, int* quoted);

// The first call opens the three files and reads both headers (copying the
// output header to the output); each call then restores the start values of
// outputs and auxiliaries, reads the next input line and puts its numbers
// into the record's rows. Returns kMultiSimRow, kMultiSimEnd (the end of the
// input, no input columns, a null argument) or kMultiSimFailed (a file that
// cannot be opened, named in an error; a name too long). Files opened by
// name are closed when it returns anything but kMultiSimRow.
int multiSimNextRun(const char* inputName, const char* headerName, const char* outputName,
                    kernel::Atalsker* record, MultiSimState* state);

// One output line: per column sign * the current value (0 without success),
// the success for "terminal", the time for "time", 0 for unknown names and
// indicators; "%.17g" joined by ';'. With completed the information
// "Completed one simulation.\n" first. A descriptor's output is flushed.
// 1; 0 for a null state or no output.
int multiSimWriteRow(int success, MultiSimState* state, int completed);

// Closes what is still open by name, flushes the rest and clears the state.
void multiSimFree(MultiSimState* state);

}  // namespace runfiles
