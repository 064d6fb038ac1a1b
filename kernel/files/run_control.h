#pragma once
// Request, stop and status files of the working directory, through which a
// watching program follows and steers a running simulation:
//   "status."   progress line "Simulating: Time= %-10.4g\n" (with "<n>l " before
//               it once request n was seen); "Finished\n" or "Failed\n" at the end;
//   "request."  command lines ("set <n>l <name> <value>", ';'-separated, or "Stop");
//   "stop."     its presence stops the run;
//   "success." / "failure."  written at the end of every run.
// "request." and "stop." are taken by renaming them to their name + "bak"
// before they are read, so a file written afterwards is a new one.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kernel/state/requests.h"

namespace kernel {

// A request line with the four vectors of the caller (first only tells whether
// vectors are given; then states, parameters, auxiliaries).
using RequestLineCallback = void (*)(const char* line, double* first, double* states,
                                     double* parameters, double* auxiliaries);
using StopLineCheck = void (*)(const char* line);

// The progress check of the model adapters; at most once a second (and only
// every tenth call) unless pollEveryCall is set. Returns 1 to stop the run.
int reportProgressAndCheckStop(const double* time);
// Processes "request." with the installed callback; returns stopRequested.
int checkStopRequest(double* first, double* states, double* parameters, double* auxiliaries);
// "Finished\n" into "success." (status 1) or "Failed\n" into "failure.", then
// the same into "status."; the other of "success." and "failure." is
// removed. A file the folder will not replace is written in place (a stale
// one that cannot be removed gets the same text); one that cannot be written
// at all is named on standard error. A name kept answers true for is not
// touched (a run's own file named like a status file).
using StatusFileKept = std::function<bool(const char* name)>;
void writeFinalStatus(const int* status, const StatusFileKept& kept = {});
// At the start of a run's rows: "success." and "failure." removed (emptied
// where the folder keeps them) and "status." the progress line at time, so
// that a run that dies unhandled leaves no earlier run's end status.
void writeRunningStatus(double time);
// Takes the file and hands every line to the callback, then to the stop check
// (either may be null). A line longer than kRequestLineLength - 1 characters
// is ignored with an information line. Returns 0 when there was no file, 1
// when it was taken.
int processRequestFile(const char* fileName, double* first, double* states, double* parameters,
                       double* auxiliaries, RequestLineCallback callback,
                       StopLineCheck stopCheck);
inline constexpr std::size_t kRequestLineLength = 2000;
// The parser of request lines: "set <n>l <name> <value>" pokes a state,
// auxiliary or parameter found by name; "tscale_=<v>" and "realtime_=<v>" are
// accepted; anything else is reported as "Incorrectly formatted\n".
void requestLineParser(const char* line, double* first, double* states, double* parameters,
                       double* auxiliaries);
// Installs the request-line callback of the process (none by default).
void setRequestCallback(RequestLineCallback callback);
// Sets stopRequested for the line "Stop\n" or "Stop".
void stopLineCheck(const char* line);
// Replaces the file with one of "text\n" (never writing through a link), with
// up to 100 attempts. 1 written, 0 not.
int writeOneLineFile(const char* fileName, const char* text);
// Takes the file as name + "bak", reads its first line (at most 100 characters
// and at most bufferSize - 1) into the buffer and removes the taken file.
// 1 when the file was taken, 0 when it did not exist.
int takeOneLineFile(const char* fileName, char* buffer, std::size_t bufferSize);

}  // namespace kernel
