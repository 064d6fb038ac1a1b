#pragma once
// The run owner: how the co-simulation unit and the stand-alone program set
// up, start, initialize and end a run on a kernel record, written once. The
// start takes one set-up record (who runs, where the texts and files go),
// the initialization one record of what this run's integration begins with;
// where the two owners differ is a field, never a second copy of a step.
// Both owners make the record the current instance first.
//
//   start:      startRun (registration, names, model set-up, the run record)
//   initialize: loadRun, calculateInitialValues, beginIntegration
//               (initializeRun: the three for an owner with no step between)
//   integrate:  integrateToEnd (the stand-alone program; the unit steps)
//   end:        reportRunEnd, terminateRun and closeRun (a run ended for a
//               next one), endRun (the last files)

#include <cstdio>
#include <functional>
#include <string>

#include "kernel/state/atalsker.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/state/model_views.h"
#include "runfiles/run_end.h"

namespace kernel {
struct KernelState;
}

namespace runfiles {

// Results of the entries.
inline constexpr int kRunOk = 0;
inline constexpr int kRunFailed = 1;
inline constexpr int kRunGridFailed = 2;  // beginIntegration: the grid could not be set up

// What a run is set up from.
struct RunSetup {
    const kernel::ModelEntryTable* table = nullptr;  // null: the entries installed already
    // openLog: the start opens the log (programName null: "????") and sets
    // where the texts go; without it the owner has opened its log itself.
    bool openLog = false;
    const char* programName = nullptr;
    const char* logFileName = nullptr;
    bool setStreams = false;  // the streams below replace the run's
    std::FILE* outputStream = nullptr;
    std::FILE* errorStream = nullptr;
    kernel::LogCallback logCallback = nullptr;
    bool wholeMessages = false;  // a host's logger takes one message in one call
    bool linePrefix = false;
    int poll = 0;
    std::string resultFileName;
    const char* finalStatesName = nullptr;  // null: the record's own
    // The model's libraries load before its set-up, from this folder.
    bool loadLibraries = false;
    const char* libraryFolder = nullptr;
    // The real-time timer's defaults over the model's experiment.
    bool timerDefaults = false;
};

// The start: the methods and solver services registered, the model's
// library names and entries, the texts' destinations, the block identified
// and the model set up, the run record read back from the kernel; in the
// unit's mode (the record's, kernel::resetRun) the string parameters'
// buffers and the kept outputs. kRunOk
// or kRunFailed (no final states are written then).
int startRun(kernel::KernelState& s, const RunSetup& setup);

// What a run's integration begins with.
struct RunInitialization {
    // The inputs' file ("" dsu.txt); null: the inputs start at their
    // start-value rows.
    const char* inputSignals = nullptr;
    int indexFlag = 0;  // set by loadRun: the file's first signal is "Index"
    int resetKinds = 0;  // the initial-value calculation's row kinds
    std::string resultFileName;  // empty: no result file
    bool sayResultsUnwritten = true;  // say so when lres is 0
    long long spareBytes = 0;  // room held for the last files while rows are written
    bool shareDescription = false;  // "dsshare.txt" with lshare, the real-time grid refused
    bool reportStart = true;  // the start report; else the start only marked
};

// The run record into the kernel, the inputs and the parameter checks.
int loadRun(kernel::KernelState& s, RunInitialization& init);
// The initial-value calculation on the run record: 0, 1 failure, -1 the
// optimizer stopped at its limit (initial_value_calculation.h).
int calculateInitialValues(kernel::KernelState& s, const RunInitialization& init);
// The result file, the DAE solver, the states' scales, the grid and the
// start report; the run is then integrating. kRunOk, kRunFailed or
// kRunGridFailed.
int beginIntegration(kernel::KernelState& s, const RunInitialization& init);
// loadRun, calculateInitialValues (its limit accepted) and beginIntegration.
int initializeRun(kernel::KernelState& s, RunInitialization& init);

// The stand-alone run's integration to its end, a result row written at
// every point the driver returns at; afterPoint (when set) runs before each
// row, and false from it fails the run. The run's status: kDriverEnded
// (integration_driver.h), also when the model asked to terminate,
// kDriverFailed or kDriverBadAction.
int integrateToEnd(kernel::KernelState& s, const std::function<bool()>& afterPoint);
// After a failed initial-value calculation of a model built for the
// stand-alone program: its initial point as the result file.
void writeFailedInitialPoint(kernel::KernelState& s, const std::string& resultFile);

// The integration's end report, completed or not; terminalPoint: the
// terminal section stores the end point once more, counted with the points.
void reportRunEnd(kernel::KernelState& s, bool completed, bool terminalPoint);
// The run's terminal section with *value (callTerminal false: only the
// integrating state); the section's answer (run_end.h).
int terminateRun(kernel::KernelState& s, int* value, bool callTerminal);
// After terminateRun, for a next run: the result rows closed, the time
// scale and the tables reset.
void closeRun(kernel::KernelState& s);
// The next run is initialized again.
void markUninitialized(kernel::KernelState& s);

// What the end of a run is told.
struct RunEnd {
    int status = 0;
    int action = kTerminalAction;
    const char* command = nullptr;  // run after the end; null none
    const char* finalStatesName = nullptr;  // null: the set-up's
    int finalStatesFormat = 0;
    // The instance goes with the run: its diagnostics, result trajectory
    // and model libraries are freed after the last files.
    bool releaseInstance = false;
};
// The last files: final states, status files, the log (run_end.h), after
// the unit's string buffers and kept outputs are released. kRunOk, or
// kRunFailed when a file the run was asked to write could not be.
int endRun(kernel::KernelState& s, const RunEnd& end);

// The run record the input files are read into and written from.
kernel::Atalsker& runRecord(kernel::KernelState& s);
// A multi-simulation's runs: no result file and no status lines; with
// rowPerStep the equidistant grid without event points.
void prepareMultiSimulation(kernel::KernelState& s, bool rowPerStep);

}  // namespace runfiles
