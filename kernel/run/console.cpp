/*
 * Lets a user break into a running integration with CTRL-C and closes a run that a signal ends.
 * The SIGINT handler mostly counts and times presses; the poll, called in the normal flow of the
 * program, later prints a report and opens a command prompt if there were two presses. From then
 * on SIGINT goes to the fatal handler, until a poll without new presses hands it back to the
 * counter. The fatal handler first brings registered files into order, then tries the riskier
 * closing steps one by one, and exits with code 2. The handlers and the poll share per-process
 * state.
 */
#include "kernel/run/console.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/integration_report.h"
#include "kernel/driver/solver_services.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/model_services.h"
#include "kernel/files/diagnostics.h"
#include "kernel/files/realtime.h"
#include "kernel/files/result_rows.h"
#include "kernel/files/run_control.h"
#include "kernel/messages/messages.h"
#include "kernel/state/diagnostics.h"
#include "kernel/state/entry_table.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_entry_table.h"
#include "kernel/state/model_views.h"
#include "kernel/state/results.h"
#include "matfiles/amat.h"

namespace kernel {
namespace {

// Per process: what the SIGINT handler leaves for the next poll. Only cells
// a signal handler may write.
struct CtrlCState {
    volatile sig_atomic_t pressCount = 0;   // presses since the last poll
    volatile sig_atomic_t lastPressMs = 0;  // timer reading of the last press
    // Set by the first press and kept by the polls; until it is set, lastPressMs holds no reading
    // worth comparing.
    volatile sig_atomic_t pressedBefore = 0;
    volatile sig_atomic_t interactive = 0;  // the last two presses came within 2 s
    volatile sig_atomic_t switched = 0;     // SIGINT goes to the fatal handler
    // Set on the first entry to the fatal handler, so that a second entry can be told apart.
    volatile sig_atomic_t fatalRunning = 0;
};

// Per process: what the fatal-signal road cleans up besides the result.
// Only cells a signal handler may read.
struct SignalCleanup {
    // -1 means that no file is registered; descriptor 0 and above are acted on.
    volatile sig_atomic_t lineFile = -1;  // descriptor cut to its last line end
    // Guards path: it is cleared before path is written and set only after the copy is complete.
    volatile sig_atomic_t removeSet = 0;  // path holds a file to remove
    // A fixed array, so the handler needs no allocation to reach the name.
    char path[kSignalPathSize] = {};
};

SignalCleanup& cleanup() {
    static SignalCleanup c;
    return c;
}

// Per process: the test seams of the console.
struct ConsoleSeams {
    // Null in either member selects the real source: cpuTimer(1) for the time and stdin for the
    // lines.
    ConsoleTimer timer = nullptr;
    ConsoleLineReader reader = nullptr;
};

CtrlCState& ctrlC() {
    static CtrlCState c;
    return c;
}

ConsoleSeams& seams() {
    static ConsoleSeams s;
    return s;
}

constexpr double kInteractiveWindowMs = 2000;
constexpr std::size_t kConsoleLineSize = 100;  // 99 characters and the NUL
// The summary header pads by tagWidth - 3, so 4 keeps that width positive; printf would take a
// negative one as left alignment.
constexpr int kSummaryTagMin = 4;
constexpr int kSummaryTagMax = 100;
constexpr int kSummaryNumberMax = 20;
// "Name of block" has 13 characters and the header pads by nameWidth - 13, so 14 leaves at least
// one blank.
constexpr int kProfileNameMin = 14;
constexpr int kProfileNameMax = 100;

// The timer in milliseconds, bounded to what a signal-safe cell holds.
sig_atomic_t nowMs() {
    const double seconds = seams().timer != nullptr ? seams().timer() : cpuTimer(1);
    const double ms = seconds * 1000;
    constexpr double kMax = 2147483647.0;
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined. A reading of 3,000,000 s would be 3e9 ms and is held at 2147483647.
    return static_cast<sig_atomic_t>(std::clamp(ms, 0.0, kMax));
}

// SIGINT back to the press counter, only when the console had switched it.
void rearmCtrlC() {
    // Without this test each quiet poll would install the handler again and displace one that
    // somebody else had set.
    if (ctrlC().switched == 0) return;
    (void)base::platform::setSignalHandler(SIGINT, &dsCtrlCHandler);
    ctrlC().switched = 0;
}

void switchCtrlCToFatal() {
    (void)base::platform::setSignalHandler(SIGINT, &dsFatalSignalHandler);
    // Tells rearmCtrlC that there is something to undo.
    ctrlC().switched = 1;
}

bool readLine(char* buffer, std::size_t size) {
    // A false result means that no more input can be had; interact then ends the process.
    if (seams().reader != nullptr) return seams().reader(buffer, size);
    return readConsoleLine(stdin, buffer, size);
}

int* runFlag(int element) {
    int* flags = getRunFlagsBlock();
    // Null when there is no flags block; the callers must test for it.
    return flags != nullptr ? flags + element : nullptr;
}

void printPrompt(bool inSolver) {
    infoMessage(inSolver ? "Enter command: continue(c), quit(q), stop non-linear with diagnostics(s),\n"
                         : "Enter command: continue(c), quit(q),\n");
    infoMessage(" log event(le), log norm(ln), log singular(ls)=log & allow singular systems\n");
    infoMessage(" log iterationsnonlinear(li), log debugnonlinear(ld), log resultnonlinear(lr)\n");
    infoMessage("Logging command syntax: log event true, log norm false, and log norm reset\n");
}

// One log command of the console line: "l", "lo" or "log", blanks, then
// the selector letter and its value.
void logCommand(const char* line) {
    // Skips the leading 'l'. For "log event true" the pointer ends on "event true" and for "le
    // true" on "e true", so both forms meet the same table.
    const char* p = line + 1;
    if (*p == 'o') {
        ++p;
        if (*p == 'g') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    struct Command {
        char letter;
        int element;
        int bit;
        const char* label;
    };
    static constexpr Command kCommands[] = {
        {'e', runflag::kFlagsWord, kFlagLogEvents, "Write event status"},
        {'n', runflag::kFlagsWord, kFlagDominatingComponent, "Write dominating component in norm"},
        {'s', runflag::kSingular, 0x1, "Allow inconsistent singular systems"},
        {'i', runflag::kFlagsWord, kFlagLogNonlinearIterations, "Write non linear iterations"},
        {'d', runflag::kFlagsWord, kFlagNonlinearDebug, "Write debug information for nonlinear"},
        {'r', runflag::kFlagsWord, kFlagLogNonlinearResults,
         "Write results of solving nonlinear systems"},
    };
    for (const Command& c : kCommands) {
        // Only the first letter of the selector counts; dsLogFlagCommand skips the rest of the
        // word and reads the value.
        if (*p != c.letter) continue;
        int* flag = runFlag(c.element);
        if (flag == nullptr) return;  // no model set up: nothing to switch
        // A return of 1 means "reset", which leaves the flag bit alone. Only the norm selector has
        // counters to clear; for the others a reset just prints its line.
        if (dsLogFlagCommand(p, flag, c.bit, c.label) == 1 && c.letter == 'n')
            dsDiagnosticsResetCounters();
        return;
    }
    infoMessage(
        "Logging command: log event(le), log norm(ln), log singular(ls)=log and continue for "
        "singular systems\n");
    infoMessage(" log iterationsnonlinear(li), log debugnonlinear(ld), log resultnonlinear(lr)\n");
    infoMessage("How to use: log event true, log norm false, and log norm reset\n");
}

// The interactive console; returns the poll's answer or ends the process.
int interact(bool inSolver) {
    // Switched before the first prompt, so that CTRL-C while waiting for input ends the process
    // instead of only being counted. This function does not switch back on return; pollConsole
    // does so on a later call without presses.
    switchCtrlCToFatal();
    for (;;) {
        printPrompt(inSolver);
        char line[kConsoleLineSize] = {};
        // At the end of the input no command can follow, and staying in the loop would print
        // prompts forever.
        if (!readLine(line, sizeof line)) dsFatalSignalHandler(SIGINT);
        switch (line[0]) {
        case 'q':
            // The handler ends the process, so control does not run on into the next case.
            dsFatalSignalHandler(SIGINT);
        case 's':
            // Stopping with diagnostics has a meaning only inside the nonlinear solver; elsewhere
            // 's' quits like 'q'.
            if (!inSolver) dsFatalSignalHandler(SIGINT);
            return 1;
        case 'c':
            return 0;
        case 'l':
            logCommand(line);
            // Back to the prompt, so several log commands can be given before 'c' resumes the run.
            // Unknown input also just prompts again.
            break;
        default:
            break;
        }
    }
}

void report(int nfev, int n, const double* x, const char* const* names) {
    infoMessage("\n\n");
    // A negative nfev means the poll came from outside the nonlinear solver, so there is no
    // iteration vector to show.
    if (nfev >= 0) {
        infoMessage(base::formatC("In non-linear solver after %d function evaluations:\n", nfev).c_str());
        if (n > 0 && x != nullptr) printNamedVector(n, x, names, 0);
    }
    const int probe = kReportProbe;
    (void)reportIntegration(&probe);
    dsPrintBlockProfile();
    // The nonlinear summary is printed only when its flag bit is set, while the block profile
    // prints whenever the model supplies records.
    const int* flags = runFlag(runflag::kFlagsWord);
    if (flags != nullptr && (*flags & kFlagNonlinearSummary) != 0) dsPrintNonlinearSummary();
}

int digits(int value) { return static_cast<int>(std::to_string(value).size()); }

// Width of a number column: the digits of its largest value, within bounds.
int numberWidth(const int* values, int m, int least) {
    // Starting at 0 keeps negative entries from widening the column. Values 5 and 1234567890 with
    // least 8 give 10. least must not exceed kSummaryNumberMax, as std::clamp requires.
    int largest = 0;
    for (int i = 0; i < m; ++i) largest = std::max(largest, values[i]);
    return std::clamp(digits(largest), least, kSummaryNumberMax);
}

// The fatal text; the fallback when it does not fit.
void composeFatalText(char* buffer, std::size_t size, int sig) {
    const char* suffix = ".\n";
    switch (sig) {
    case SIGINT: suffix = " (= SIGINT; <CTRL> C).\n"; break;
    case SIGILL: suffix = " (= SIGILL; illegal machine code).\n"; break;
    case SIGFPE: suffix = "\n(= SIGFPE; floating point exception, e.g. division by zero).\n"; break;
    case SIGSEGV: suffix = " (= SIGSEGV; illegal storage access).\n"; break;
    case SIGTERM: suffix = " (= SIGTERM; kill <process-ID>).\n"; break;
    default: break;
    }
    const char* name = programName();
    // snprintf returns the length the whole text needs, even when it was cut, so length is
    // compared with size before more is appended and again at the end.
    int length = std::snprintf(buffer, size, "\n%s terminated since signal %d raised%s", name, sig,
                               suffix);
    if (length >= 0 && static_cast<std::size_t>(length) < size &&
        (sig == SIGILL || sig == SIGFPE || sig == SIGSEGV)) {
        const int more = std::snprintf(
            buffer + length, size - static_cast<std::size_t>(length),
            "If you want to figure out the statement which raised this exception,\n"
            "set integrator parameter \"fexcep=0\" in the talsker input file\n"
            "(default name = \"dsin.txt\"). When talsker is run again, it crashes\n"
            "and you can inquire a traceback (e.g. on Unix by command \"dbx %s\").\n",
            name);
        // Keeps a failed second call visible as a negative length, so that the fallback replaces
        // the half-built text.
        length = more < 0 ? -1 : length + more;
    }
    if (length < 0 || static_cast<std::size_t>(length) >= size)
        std::snprintf(buffer, size, "%s", "\ntalsker terminated since a signal was raised.\n");
}

// One step of the fatal path; a failure in it must not keep the process alive.
template <class Step>
void guarded(Step&& step) noexcept {
    // Each step gets its own guard, so an exception in one does not skip the following ones. A
    // signal raised in a step is not caught here; it enters the fatal handler again and ends the
    // process.
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

// Kept out of the poll's test (console_poll.h), which runs on every model call.
int detail::pollConsole(int nfev, int n, const double* x, const char* const* names) {
    CtrlCState& c = ctrlC();
    if (c.pressCount == 0) {
        // A quiet poll after a console session is the point where SIGINT returns to counting
        // presses.
        rearmCtrlC();
        return 0;
    }
    // Two presses also open the prompt when they are more than 2 s apart, provided no poll came
    // between them. One press is enough if it follows an already answered one within 2 s.
    const bool interactive = c.interactive != 0 || c.pressCount >= 2;
    // Cleared before the report is printed, so a press during the output is kept for the next
    // poll.
    c.pressCount = 0;
    const bool inSolver = nfev >= 0;
    report(nfev, n, x, names);
    if (!interactive) {
        infoMessage("Press CTRL-C twice to interrupt talsker.exe\n\n");
        // After a single press the run goes on, and the counter must be ready for a second one.
        rearmCtrlC();
        return 0;
    }
    return interact(inSolver);
}

int dsConsolePollIfPending(int nfev, int n, const double* x, const char* const* names) {
    // This shortcut does not reach rearmCtrlC, so after a console session it leaves SIGINT with
    // the fatal handler.
    if (ctrlC().pressCount == 0) return 0;
    return dsConsolePoll(nfev, n, x, names);
}

void dsCtrlCHandler(int /*sig*/) {
    CtrlCState& c = ctrlC();
    const sig_atomic_t now = nowMs();
    if (c.pressedBefore != 0) {
        // The sum is formed in double because the window constant is one, so a press time at its
        // upper bound cannot overflow. Presses at 5000 and 6500 ms count as interactive, those at
        // 5000 and 7000 ms do not.
        c.interactive = now < c.lastPressMs + kInteractiveWindowMs ? 1 : 0;
    } else {
        c.pressedBefore = 1;
    }
    c.lastPressMs = now;
    c.pressCount = c.pressCount + 1;
    // The fifth press without a poll in between means the program is not getting back to its
    // polls, so the process is ended from here.
    if (c.pressCount > 4) dsFatalSignalHandler(SIGINT);
}

void dsFatalSignalHandler(int sig) {
    // Comes first, so that a further termination request does not break into the closing steps
    // below.
    base::platform::holdTerminationSignals();
    // A second entry (a signal raised while closing) ends at once.
    if (ctrlC().fatalRunning != 0) base::platform::exitImmediately(2);
    ctrlC().fatalRunning = 1;
    // First, and without its stream: the result file declares the rows it holds whole.
    dsResultRowsCutOnSignal();
    // The registered files are handled before the guarded steps, because those run model and
    // report code that may itself fail and end the process early.
    SignalCleanup& c = cleanup();
    if (c.lineFile >= 0) (void)base::platform::cutToLastLineInSignal(c.lineFile);
    if (c.removeSet != 0) (void)base::platform::removeFile(c.path);
    // The last files may need the room of the spare space (a full disk).
    base::platform::releaseSpareSpace();

    // The order of the guarded steps counts: the hook, the model's closing and the report come
    // before the last step, which closes the log.
    guarded([] {
        infoMessage("\n");
        extCloseHook();
    });
    guarded([] {
        const int block = 1;
        int mode = 0;
        int ierr = 0;
        dsblockClose(&block, &mode, &ierr);
    });
    guarded([] {
        // A failure report makes sense only if the integration had begun; a signal during setup
        // skips it.
        if (currentGroup<ResultsGroup>().integrationStarted != 0) {
            const int failure = kReportFailure;
            (void)reportIntegration(&failure);
        }
    });
    guarded([sig] {
        char* text = matfiles::amatMessageBuffer();
        composeFatalText(text, matfiles::kAmatMessageSize, sig);
        // The reason the run ends is an error: the log and standard error.
        writeMessageText(kError, text);
        // Only after the fatal text has been written, since that text is meant for the log as
        // well.
        closeLog(2);
        const int failed = 0;
        writeFinalStatus(&failed);
    });
    // Not every stream: the interrupted code may hold the result stream's lock.
    std::fflush(stdout);
    std::fflush(stderr);
    // Leaves without the normal exit path, which would flush every stream and could wait for a
    // lock held by the interrupted code.
    base::platform::exitImmediately(2);
}

// Keeps one descriptor, so a later call replaces the earlier one, and -1 withdraws it. The caller
// should do that before closing the file, or the number could come to mean another file.
void dsSignalCutToLines(int fd) { cleanup().lineFile = fd; }

void dsSignalRemoveFile(const char* path) {
    SignalCleanup& c = cleanup();
    // Withdrawn first, so that a signal during the copy does not find a half-written path. A null
    // or too long path therefore also cancels the previous registration.
    c.removeSet = 0;
    // A length equal to the array size is refused too, because the NUL would have no room.
    if (path == nullptr || std::strlen(path) >= sizeof c.path) return;
    std::memcpy(c.path, path, std::strlen(path) + 1);
    c.removeSet = 1;
}

int dsLogFlagCommand(const char* text, int* flagWord, int bit, const char* label) {
    if (text == nullptr || flagWord == nullptr) return 0;
    if (label == nullptr) label = "";
    // Expects the text to start at the selector word. In "event = true" the letters, then blanks
    // and '=', are skipped, and the 't' sets the bit. Only that first character of the value is
    // looked at.
    const char* p = text;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    while (*p == ' ' || *p == '\t' || *p == '=') ++p;
    switch (*p) {
    case '0':
    case 'f':
        *flagWord &= ~bit;
        break;
    case '1':
    case 't':
        *flagWord |= bit;
        break;
    case 'r':
        infoMessage((std::string(label) + " was reset\n").c_str());
        // The flag word is unchanged; the return value leaves the actual reset to the caller.
        return 1;
    default:
        // Without a known value the bit stays as it is and the lines below print its present
        // state, so "log event" alone works as a query.
        break;
    }
    const bool on = (*flagWord & bit) != 0;
    infoMessage((std::string(label) + " = " + (on ? " true\n" : "false\n")).c_str());
    return 0;
}

void dsPrintNonlinearSummary() {
    const DiagnosticsGroup& d = currentGroup<DiagnosticsGroup>();
    if (d.tagsRegistered <= 0) return;
    int m = 0;
    const int* residues = nullptr;
    const int* jacobians = nullptr;
    const int* calls = nullptr;
    int timers = 0;
    modelNonlinearCounters(&m, &residues, &jacobians, &calls, &timers);
    // The counters and the names are matched by index, so the table is printed only if the model's
    // count equals the registered one and the name list is long enough.
    if (m <= 0 || residues == nullptr || jacobians == nullptr || calls == nullptr ||
        m != d.tagCount || static_cast<std::size_t>(m) > d.tagNames.size())
        return;

    int tagWidth = kSummaryTagMin;
    for (const auto& tag : d.tagNames)
        if (tag) tagWidth = std::max(tagWidth, static_cast<int>(tag->size()));
    // Names beyond the limit are cut by the precision in the row format, so the columns stay
    // aligned.
    tagWidth = std::min(tagWidth, kSummaryTagMax);
    const int residueWidth = numberWidth(residues, m, 8);
    const int jacobianWidth = numberWidth(jacobians, m, 9);
    const int callWidth = numberWidth(calls, m, 5);
    // An iteration count is never above the residue count printed beside it, so the residue width
    // is enough; 10 is the length of the word "Iterations".
    const int iterationWidth = std::max(residueWidth, 10);

    infoMessage("\nNonlinear solver summary, accumulated amounts:\n");
    infoMessage(base::formatC(" Tag%*s, %*sCalls, %*sResidues, %*sIterations, %*sJacobians\n",
                        tagWidth - 3, "", callWidth - 5, "", residueWidth - 8, "",
                        iterationWidth - 10, "", jacobianWidth - 9, "")
                    .c_str());
    for (int i = 0; i < m; ++i) {
        const auto& tag = d.tagNames[static_cast<std::size_t>(i)];
        // An index without a registered name gets no row, though its counters still took part in
        // the column widths.
        if (!tag) continue;
        const int a = residues[i];
        const int b = jacobians[i];
        // A negative Jacobian entry is taken off the residues and shown as 0: residues 120 and
        // jacobians -20 print 100 iterations and 0 Jacobians. Otherwise the iterations equal the
        // residues.
        infoMessage(base::formatC(" %-*.*s: %*d, %*d, %*d, %*d\n", tagWidth, tagWidth, tag->c_str(),
                            callWidth, calls[i], residueWidth, a, iterationWidth,
                            b < 0 ? a + b : a, jacobianWidth, std::max(b, 0))
                        .c_str());
    }
    if (timers == 0)
        infoMessage(
            "To also log used CPU-times enable the translation setting GenerateBlockTimers.\n");
    infoMessage("\n");
}

void dsPrintBlockProfile() {
    const ProfilingRecordsFn records = currentGroup<EntryTableGroup>().table.profilingRecords;
    if (records == nullptr) return;
    int count = 0;
    const ModelProfilingRecord* r = records(nullptr, &count);
    if (r == nullptr || count <= 0) return;

    double overhead = 0;
    bool first = true;
    long long total = 0;
    int nameWidth = kProfileNameMin;
    for (int i = 0; i < count; ++i) {
        // Blocks that were never called are left out here and below; this also keeps the mean from
        // dividing by zero.
        if (r[i].calls <= 0) continue;
        // The shortest call of all blocks is taken as the cost of measuring itself. With minimum
        // times of 0.2 and 0.5 us the overhead is 0.2 us, so at least one block shows a net
        // minimum of 0.
        overhead = first ? r[i].minTime : std::min(overhead, r[i].minTime);
        first = false;
        // Summed in long long, because the int counts of many blocks could together exceed int.
        total += r[i].calls;
        const int length = r[i].name != nullptr ? static_cast<int>(std::strlen(r[i].name)) : 0;
        nameWidth = std::max(nameWidth, length);
    }
    if (total == 0) return;
    nameWidth = std::min(nameWidth, kProfileNameMax);

    infoMessage(base::formatC("\nProfiling information for the blocks.\n"
                        "Estimated overhead per call %11.2f[us] total %12.3f[s]\n"
                        "the estimated overhead has been subtracted below.\n"
                        "Name of block%*s, Block, Total CPU[s], Mean[us]    ( Min[us]    to "
                        "Max[us]    ),   Called\n",
                        overhead * 1e6, static_cast<double>(total) * overhead, nameWidth - 13, "")
                    .c_str());
    for (int i = 0; i < count; ++i) {
        if (r[i].calls <= 0) continue;
        // A total of 1 ms over 1000 calls with 0.2 us overhead leaves 0.8 ms net, a mean of 0.8
        // us.
        const double net = r[i].totalTime - r[i].calls * overhead;
        infoMessage(base::formatC("%-*.*s: %5d, %12.3f, %11.2f (%11.2f to %11.2f), %8d\n", nameWidth,
                            nameWidth, r[i].name != nullptr ? r[i].name : "", i, net,
                            net / r[i].calls * 1e6, (r[i].minTime - overhead) * 1e6,
                            (r[i].maxTime - overhead) * 1e6, r[i].calls)
                        .c_str());
    }
}

int dsInstallConsoleHandlers() {
    currentKernelState().consolePoll = &detail::pollConsole;
    // The second handler is installed only if the first succeeded; either failure gives the return
    // value 1.
    const bool ok = base::platform::setSignalHandler(SIGINT, &dsCtrlCHandler) &&
                    base::platform::setEndingSignalHandler(&dsFatalSignalHandler);
    // SIGINT now points to the press counter, so the flag must say that nothing needs to be
    // switched back.
    ctrlC().switched = 0;
    return ok ? 0 : 1;
}

bool readConsoleLine(std::FILE* in, char* buffer, std::size_t size) {
    // A buffer of one byte has room only for the NUL, so no command could ever be read into it.
    if (in == nullptr || buffer == nullptr || size < 2) return false;
    if (std::fgets(buffer, static_cast<int>(size), in) == nullptr) return false;
    const std::size_t length = std::strlen(buffer);
    // The newline stays in the buffer; its presence shows that the whole line was read.
    if (length > 0 && buffer[length - 1] == '\n') return true;
    // A longer line: its rest is discarded, never read as the next command.
    int c = 0;
    // With a buffer of 100, a line of 150 characters keeps its first 99 and loses the rest. A last
    // line without a newline stops at EOF and still counts as read.
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
    }
    return true;
}

// Passing null restores the real timer, and likewise the real reader below.
void setConsoleTimer(ConsoleTimer timer) { seams().timer = timer; }
void setConsoleLineReader(ConsoleLineReader reader) { seams().reader = reader; }

void resetCtrlCState() {
    // Clears the cells only. The handler installed for SIGINT and the files registered for cleanup
    // stay as they are.
    CtrlCState& c = ctrlC();
    c.pressCount = 0;
    c.lastPressMs = 0;
    c.pressedBefore = 0;
    c.interactive = 0;
    c.switched = 0;
    c.fatalRunning = 0;
}

}  // namespace kernel
