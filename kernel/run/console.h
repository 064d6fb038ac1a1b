#pragma once
// The interactive console of the stand-alone simulator, reached after Ctrl-C,
// and its signal handlers. One press prints a status report at the next poll;
// two presses within 2 seconds (or two presses between polls) open the
// console; a fifth press without a poll, SIGTERM (or SIGHUP, SIGQUIT,
// SIGXFSZ) or "quit" end the process
// through the fatal-signal handler with exit code 2.
//
// The library never installs, changes or restores a handler or the signal
// mask on its own: it may run in a host's process, which owns SIGINT and
// SIGTERM. Only dsInstallConsoleHandlers (called by the stand-alone program)
// installs them, and the poll (kernel/messages/console_poll.h) re-arms or
// switches SIGINT only while the current state has the console installed.

#include <cstddef>
#include <cstdio>

#include "kernel/messages/console_poll.h"

namespace kernel {

// The poll dsInstallConsoleHandlers installs (see dsConsolePoll).
namespace detail {
int pollConsole(int nfev, int n, const double* x, const char* const* names);
}  // namespace detail
// 0 when no Ctrl-C press is pending, else dsConsolePoll.
int dsConsolePollIfPending(int nfev, int n, const double* x, const char* const* names);

// The SIGINT handler: counts the press and its time (the CPU timer, read
// without restarting it); all work waits for the next poll. The fifth press
// without a poll ends the process through dsFatalSignalHandler(SIGINT).
void dsCtrlCHandler(int sig);
// Reports the signal, closes the model, the result file and the log, writes
// "failure." and "status.", flushes the streams and ends the process with
// exit code 2 (_exit, so no static destructor runs in a signal handler). Runs
// once, with SIGINT and SIGTERM blocked.
[[noreturn]] void dsFatalSignalHandler(int sig);
// What the fatal-signal road also cleans up, per process: the descriptor of
// a file of whole text lines that is cut back to its last line end (the
// multi-simulation output; -1 none), and a temporary file that is removed
// (null none; a name of at most kSignalPathSize - 1 bytes).
void dsSignalCutToLines(int fd);
void dsSignalRemoveFile(const char* path);
inline constexpr std::size_t kSignalPathSize = 4096;

// The value part of a console log command: text starts at the command letter
// ("norm true", "e reset"). "0"/"f" clears the bit of *flagWord, "1"/"t" sets
// it; "r" reports "<label> was reset" and returns 1; every other case reports
// the bit's value and returns 0.
int dsLogFlagCommand(const char* text, int* flagWord, int bit, const char* label);

// The nonlinear solver summary (nothing without registered tags) and the block
// profiling table (nothing when no block was called); information texts.
void dsPrintNonlinearSummary();
void dsPrintBlockProfile();

// Stand-alone program only: installs the console's poll in the current state
// and installs dsCtrlCHandler for SIGINT and dsFatalSignalHandler for SIGTERM
// and the platform's other ending signals (SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ; the
// console's close, log-off and shutdown events), which all take its road.
// Returns 0, or 1 when a handler could not be installed.
[[nodiscard]] int dsInstallConsoleHandlers();

// Test seams. The timer answers seconds (null: the CPU timer); the line
// reader fills buffer with one line of at most size - 1 characters and
// answers false at the end of input (null: standard input).
using ConsoleTimer = double (*)();
using ConsoleLineReader = bool (*)(char* buffer, std::size_t size);
void setConsoleTimer(ConsoleTimer timer);
void setConsoleLineReader(ConsoleLineReader reader);
// The console's line reader: one line of at most size - 1 characters; the
// rest of a longer line is read and discarded. False at the end of input.
bool readConsoleLine(std::FILE* in, char* buffer, std::size_t size);
// Clears the Ctrl-C state of the process.
void resetCtrlCState();

}  // namespace kernel
