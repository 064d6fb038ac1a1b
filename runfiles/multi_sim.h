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
#include <string>
#include <string_view>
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
inline constexpr int kMultiSimFailed = -1;  // a file that cannot be opened, a name too long or unknown, a line that cannot be read (reported)

// The names of a header are shorter than this.
inline constexpr int kMultiSimTokenSize = 900;

// One name or value of a line of a multi-simulation file.
struct MultiSimField {
    std::string text;
    int quoted = 0;  // written "..." in the file
};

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
    std::vector<std::string> inputNames;  // the input header's names by column
    std::string inputName;                // the input file as named, for the texts
    int inputLine = 0;                    // lines of the input file read so far
    int runs = 0;                         // lines of values read
    std::string outputName;               // the output file as named, for the texts
    int rowsWritten = 0;                  // output rows after the header
    int outputFailed = 0;                 // a row the output could not take (reported)
};

// Splits one line (without its line end) into fields: a quoted field runs
// to the next quote on the line, any other to the next blank, tab, ',' or
// ';'; a run of separators is one. Returns 0, or the 1-based column of a
// quote that is not closed on the line, stands inside a name or is followed
// by anything but a separator.
int multiSimSplitLine(std::string_view line, std::vector<MultiSimField>& fields);

// The first call opens the input and header files and reads both headers,
// then opens the output and copies the output header to it (a refused
// header leaves the output untouched; a UTF-8 byte-order mark before a
// header is dropped; an unknown input name is a warning and its column is
// dropped); each call then restores the start
// values of outputs and auxiliaries, reads the next input line and puts its
// numbers into the record's rows. A line must hold exactly one number per
// header column, each a whole decimal number; blank lines are skipped. A
// header that names no column, an output header file with a further line
// and an input without any line of values are refused. Returns kMultiSimRow, kMultiSimEnd
// (the end of the input, no input columns, a null argument) or
// kMultiSimFailed (a file that cannot be opened, named in an error; a name
// too long, an output name no variable has; a quote out of place, a missing, extra or non-numeric value,
// each an error naming the file, line and column; the record is then
// unchanged). Files opened by name are closed when it returns anything but
// kMultiSimRow.
int multiSimNextRun(const char* inputName, const char* headerName, const char* outputName,
                    kernel::Atalsker* record, MultiSimState* state);

// One output line: per column sign * the current value (0 without success),
// the success for "terminal", the time for "time", 0 for unknown names and
// indicators; "%.17g" joined by ';'. With completed the information
// "Completed one simulation.\n" first. Each line is flushed; one the file
// cannot take is cut off again (the file keeps its whole lines) and
// reported as an error naming the row. 1; 0 for a null state or no output;
// kMultiSimWriteFailed for a failed write (and every row after it).
inline constexpr int kMultiSimWriteFailed = -1;
int multiSimWriteRow(int success, MultiSimState* state, int completed);

// Closes what is still open by name, flushes the rest and clears the state.
void multiSimFree(MultiSimState* state);

}  // namespace runfiles
