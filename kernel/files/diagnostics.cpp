/*
 * Tracks which components drive the integrator's error estimate and what happened in event
 * iterations, and turns both into text files and log messages. All state sits in the
 * DiagnosticsGroup that diag() returns, so dsDiagnosticsInit has to size the counters before
 * dsDiagnosticsStep can count. A step opens its file on first use, raises counters, writes the
 * ranked contributors and, when a flush is due, rewrites the summary from the same counters. Event
 * records gather an iteration number and a failure mark until an end record prints and clears
 * them. Names and tags registered along the way label the output.
 */
#include "kernel/files/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "base/platform/platform.h"
#include "base/text_c.h"
#include "kernel/messages/messages.h"
#include "kernel/state/diagnostics.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_views.h"
#include "kernel/storage/signal_table.h"

namespace kernel {
namespace {

constexpr const char* kDiagnosticsFile = "diagnostics.txt";
constexpr const char* kSummaryFile = "diagnostics_summary.txt";
constexpr const char* kEventLogFile = "eventlog.txt";

DiagnosticsGroup& diag() { return currentGroup<DiagnosticsGroup>(); }

// A missing flags block reads as 0, so flagSet is false for any bit and the functions guarded by
// it return early.
int flagsWord() {
    const int* flags = getRunFlagsBlock();
    return flags != nullptr ? flags[runflag::kFlagsWord] : 0;
}

// True when at least one bit of the mask is set, not only when all are; dsEventLogOpen relies on
// this by passing two flags joined with an or.
bool flagSet(int bit) { return (flagsWord() & bit) != 0; }

std::int64_t wallSecond() { return static_cast<std::int64_t>(std::time(nullptr)); }

void reportOpenFailure(const char* file) {
    // Saved first, because formatting the message may itself change errno. Callers must come here
    // straight after the failed open for the same reason.
    const int err = errno;
    infoMessage(base::formatC("Could not write to file \"%.400s\": %.400s.\n", file, std::strerror(err))
                    .c_str());
}

std::FILE* openForWriting(const char* file) {
    // Cleared so that reportOpenFailure cannot show a code left over from some earlier, unrelated
    // call.
    errno = 0;
    return base::platform::openFile(file, "w");
}

// Takes the pointer by reference and nulls it, so closing twice is harmless; the free function and
// the destructor can both run on the same group.
void closeStream(std::FILE*& stream) {
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
}

void resetEventLogFields(DiagnosticsGroup& d) {
    closeStream(d.eventLogStream);
    // With the mark back at 0 the next event record opens the log again, and mode "w" then
    // discards the earlier contents.
    d.eventLogOpened = 0;
    d.iteration = 0;
    std::fill(std::begin(d.eventMaxima), std::end(d.eventMaxima), 0);
    d.failureMark = 0;
    d.eventLogFlushTime = 0;
    d.skipCell = 0;
}

void resetDiagnosticsFileFields(DiagnosticsGroup& d) {
    closeStream(d.diagnosticsStream);
    d.diagnosticsOpened = 0;
    d.diagnosticsFlushTime = 0;
}

// Counters for n components; false (and no counters) when out of memory.
bool renewCounters(DiagnosticsGroup& d, int n) {
    // At least one counter is kept, so an empty table can only mean that none was set up or that
    // memory ran out.
    const int count = std::max(n, 1);
    // Table and count are emptied before the allocation. If it fails they stay that way, and
    // dsDiagnosticsStep and the summaries take the empty table as a reason to return.
    d.counters.clear();
    d.n = 0;
    try {
        d.counters.assign(static_cast<std::size_t>(count), DiagnosticsCounter{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    d.n = count;
    return true;
}

// Works in whole seconds and stores the new time only when it answers true. With lastFlush 100, a
// call at second 100 is refused, while one at 101 passes and stores 101. The initial 0 makes the
// first call due.
bool streamDue(std::int64_t& lastFlush) {
    const std::int64_t now = wallSecond();
    if (now < lastFlush + 1) return false;
    lastFlush = now;
    return true;
}

std::string withoutNewlines(const char* text) {
    std::string s;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\n') s += *p;
    }
    return s;
}

// Counts divisions by ten: 250 goes to 25 and then 2, giving 3. Zero still needs one digit.
int digitCount(int value) {
    int digits = 1;
    for (int v = value; v >= 10; v /= 10) ++digits;
    return digits;
}

}  // namespace

DiagnosticsGroup::~DiagnosticsGroup() {
    closeStream(diagnosticsStream);
    closeStream(eventLogStream);
}

void dsDiagnosticsInit(int n) {
    DiagnosticsGroup& d = diag();
    // Open files are closed, not forgotten, when the state is renewed.
    closeStream(d.diagnosticsStream);
    closeStream(d.eventLogStream);
    // Replaces the whole base part with defaults, stream pointers included, which is why both
    // streams must be closed before this line.
    static_cast<DiagnosticsFields&>(d) = DiagnosticsFields{};
    renewCounters(d, n);
}

void dsDiagnosticsFree() {
    DiagnosticsGroup& d = diag();
    closeStream(d.diagnosticsStream);
    closeStream(d.eventLogStream);
    static_cast<DiagnosticsFields&>(d) = DiagnosticsFields{};
}

void dsDiagnosticsReinit(int n) {
    DiagnosticsGroup& d = diag();
    // The two branches are disjoint: a negative n leaves counters and the diagnostics file alone,
    // any other n leaves the event log alone. Neither touches the registered names and tags.
    if (n < 0) {
        resetEventLogFields(d);
        return;
    }
    renewCounters(d, n);
    // The next step opens the diagnostics file afresh and so overwrites what the closed stream had
    // written.
    resetDiagnosticsFileFields(d);
}

// The index is zero-based, while the output prints it plus one. A registered name is returned as a
// pointer into the group's own string, so it must not be kept beyond a change of the name table.
const char* dsDiagnosticsName(int i) {
    const DiagnosticsGroup& d = diag();
    if (d.firstIterationIndex < 0 || i < d.firstIterationIndex) {
        const char* name = stateName(i);
        return name != nullptr ? name : "";
    }
    // Cannot go negative, since smaller indices were answered above. With firstIterationIndex 5,
    // component 7 is entry 2.
    const auto e = static_cast<std::size_t>(i - d.firstIterationIndex);
    if (e < d.iterationNames.size() && d.iterationNames[e].has_value()) {
        return d.iterationNames[e]->c_str();
    }
    return "Iteration variable";
}

void dsDiagnosticsStep(double t, double h, int order, int rejected, int nc, const double* w,
                       const double* v, double E, double s, int form) {
    if (!flagSet(kFlagDominatingComponent) || nc <= 0) return;
    DiagnosticsGroup& d = diag();
    if (d.diagnosticsOpened == 0) {
        // Set before the attempt, so a failed open is reported once and not at each step. Counting
        // then goes on without a stream.
        d.diagnosticsOpened = 1;
        d.diagnosticsStream = openForWriting(kDiagnosticsFile);
        if (d.diagnosticsStream == nullptr) {
            reportOpenFailure(kDiagnosticsFile);
        } else {
            base::fprintfC(d.diagnosticsStream, "Time;Step size;Order;Rejected;Error;Component;Number;"
                                          "%% of error;Limits stepsize\n\n");
        }
    }
    // A table shorter than nc would be indexed past its end in the loop below, so the step is
    // neither counted nor listed.
    if (d.counters.empty() || static_cast<int>(d.counters.size()) < nc) return;
    std::FILE* out = d.diagnosticsStream;
    // A failure record has only four columns and leaves the counters untouched; it also needs no
    // weights or errors, hence its place before the null check.
    if (rejected > 1) {
        if (out != nullptr) base::fprintfC(out, "%.16g;%.16g;%d;%d\n\n", t, h, order, rejected);
        return;
    }
    if (w == nullptr || v == nullptr) return;
    struct Entry {
        int component;
        double contribution;
    };
    std::vector<Entry> listed;
    // One tenth of the whole error. For E = 2 the threshold is 0.2, so a contribution of 0.5
    // counts as exceeding ten percent but not as limiting. For E = 20 it is 2, so 1.5 counts only
    // as limiting, yet is still listed.
    const double threshold = 0.1 * E;
    try {
        for (int i = 0; i < nc; ++i) {
            const double c = form == 1 ? std::fabs(v[i] / w[i] * s) : std::fabs(v[i] * w[i] * s);
            DiagnosticsCounter& counter = d.counters[static_cast<std::size_t>(i)];
            if (c > 1) ++counter.limitStepsize;
            if (c > threshold) ++counter.exceedsTenPercent;
            if (c > threshold || c > 1) listed.push_back({i, c});
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    // Equal contributions keep their arrival order.
    std::stable_sort(listed.begin(), listed.end(), [](const Entry& a, const Entry& b) {
        return a.contribution > b.contribution;
    });
    // After the sort the front entry is the largest contributor, so at most one component per step
    // is counted as dominating. No entry means no dominating component.
    if (!listed.empty()) ++d.counters[static_cast<std::size_t>(listed.front().component)].dominateError;
    if (out != nullptr) {
        // The percentages divide by E, so a zero norm falls through to the short line without
        // components.
        if (!listed.empty() && E > 0) {
            const Entry& first = listed.front();
            base::fprintfC(out, "%.16g;%.16g;%d;%d;%.16g;\"%.400s\";%d;%.16g;%d\n", t, h, order,
                     rejected, E, dsDiagnosticsName(first.component), first.component + 1,
                     100 * first.contribution / E, first.contribution > 1 ? 1 : 0);
            for (std::size_t k = 1; k < listed.size(); ++k) {
                const Entry& e = listed[k];
                // The five leading semicolons leave the step columns blank and put the name under
                // "Component". A contribution of 0.5 with E = 2 prints as 25.
                base::fprintfC(out, ";;;;;\"%.400s\";%d;%g;%d\n", dsDiagnosticsName(e.component),
                         e.component + 1, 100 * e.contribution / E, e.contribution > 1 ? 1 : 0);
            }
            std::fputs("\n", out);
        } else {
            base::fprintfC(out, "%.16g;%.16g;%d;%d;%.16g\n\n", t, h, order, rejected, E);
        }
        // The summary rewrite shares this once-per-second gate, because opening and writing a
        // second file at each step would be costly. The 0 marks the simulation as still running.
        if (streamDue(d.diagnosticsFlushTime)) {
            std::fflush(out);
            dsWriteDiagnosticsSummary(0, t);
        }
    }
}

void dsWriteDiagnosticsSummary(int terminated, double t) {
    const DiagnosticsGroup& d = diag();
    if (!flagSet(kFlagDominatingComponent) || d.counters.empty()) return;
    std::FILE* out = nullptr;
    for (std::size_t i = 0; i < d.counters.size(); ++i) {
        const DiagnosticsCounter& c = d.counters[i];
        // Components that never counted are left out, so the Number column may have gaps.
        if (c.limitStepsize == 0 && c.dominateError == 0 && c.exceedsTenPercent == 0) continue;
        if (out == nullptr) {
            // Opened only now, so a summary with all counters 0 leaves the old file.
            out = openForWriting(kSummaryFile);
            if (out == nullptr) {
                // The periodic calls pass 0 and fail silently, which keeps one unwritable file
                // from filling the log; only the final call reports it.
                if (terminated == 1) reportOpenFailure(kSummaryFile);
                return;
            }
            base::fprintfC(out, "Component;Number;Limit stepsize;Dominate error;Exceeds 10%% of "
                          "error;Simulation time;Simulation terminated\n");
        }
        const int component = static_cast<int>(i);
        std::fputs(base::formatC("\"%.100s\";%d;%d;%d;%d\n", dsDiagnosticsName(component),
                           component + 1, c.limitStepsize, c.dominateError, c.exceedsTenPercent)
                       .c_str(),
                   out);
    }
    if (out == nullptr) return;
    // Five empty columns bring the time under "Simulation time", followed by the termination mark.
    // This closing line carries no component.
    std::fputs(base::formatC(";;;;;%.16g;%d\n", t, terminated).c_str(), out);
    std::fclose(out);
}

void dsPrintDominatingSummary(double t) {
    const DiagnosticsGroup& d = diag();
    if (!flagSet(kFlagDominatingComponent) || d.counters.empty()) return;
    int maxLimit = 0, maxDominate = 0, maxExceeds = 0;
    // A first pass finds the largest value per column, since the widths must be known before any
    // row is printed.
    for (const DiagnosticsCounter& c : d.counters) {
        maxLimit = std::max(maxLimit, c.limitStepsize);
        maxDominate = std::max(maxDominate, c.dominateError);
        maxExceeds = std::max(maxExceeds, c.exceedsTenPercent);
    }
    // With a largest count of 250 the width is 3, and a count of 7 is padded to line up with it.
    const int w1 = digitCount(maxLimit), w2 = digitCount(maxDominate), w3 = digitCount(maxExceeds);
    bool headerDone = false;
    for (std::size_t i = 0; i < d.counters.size(); ++i) {
        const DiagnosticsCounter& c = d.counters[i];
        if (c.limitStepsize == 0 && c.dominateError == 0 && c.exceedsTenPercent == 0) continue;
        if (!headerDone) {
            infoMessage("  Limit stepsize, Dominate error, Exceeds 10% of error, Component "
                        "(#number)\n");
            headerDone = true;
        }
        const int component = static_cast<int>(i);
        messageLine(base::formatC("  %*d %*d %*d %.100s (#%3d) ", w1, c.limitStepsize, w2,
                            c.dominateError, w3, c.exceedsTenPercent,
                            dsDiagnosticsName(component), component + 1)
                        .c_str());
    }
    // Runs even when no row was printed above; the summary function then finds no nonzero counter
    // and leaves the old file in place.
    dsWriteDiagnosticsSummary(1, t);
}

// Zeroes the entries but keeps the table size, so counting can go on without a new
// dsDiagnosticsInit.
void dsDiagnosticsResetCounters() {
    for (DiagnosticsCounter& c : diag().counters) c = DiagnosticsCounter{};
}

// Looks for iteration variables, from index k on, whose change stands far above that of all
// components below k. Two gaps must show: the largest change C exceeds 10000 times the state
// maximum S, and no iteration variable lies between C / 10000 and C / 100. With S = 1e-6 and C =
// 5, a value of 0.01 in the band from 0.0005 to 0.05 ends the search without a message.
void dsReportCorrectorFailure(double t, int n, const double* w, const double* d, double tol,
                              int form) {
    const int k = diag().firstIterationIndex;
    // Needs both groups: k is negative until dsRegisterIterationNames has run, and n equal to k
    // means there are no iteration variables.
    if (k <= 0 || n == k || n < k || w == nullptr || d == nullptr) return;
    // Any nonzero form divides by the weight here, whereas dsDiagnosticsStep divides for form 1
    // only.
    const auto r = [&](int j) { return std::fabs(form != 0 ? d[j] / w[j] : d[j] * w[j]); };
    double S = 0;
    for (int j = 0; j < k; ++j) S = std::max(S, r(j));
    double C = 0;
    for (int j = k; j < n; ++j) {
        if (r(j) > 10000 * S) C = std::max(C, r(j));
    }
    // No iteration variable moved far enough beyond the states, so there is nothing to blame.
    if (C == 0) return;
    for (int j = k; j < n; ++j) {
        // A value between the groups: the jump is not clearly separated.
        if (r(j) > C / 10000 && r(j) < C / 100) return;
    }
    bool first = true;
    for (int j = k; j < n; ++j) {
        // Named only if it belongs to the upper group and also clearly misses the tolerance. The
        // heading waits for the first such variable.
        if (!(r(j) > 1.25 * tol && r(j) > C / 100)) continue;
        if (first) {
            messageLine(base::formatC("\nDAE solver error message: Corrector could not converge at "
                                "time = %g. There is a group\nof iteration variables that "
                                "changed substantially during the corrector iteration:",
                                t)
                            .c_str());
            first = false;
        }
        messageLine(dsDiagnosticsName(j));
    }
    if (!first) {
        infoMessage("The convergence problems may be caused by discontinuities in these "
                    "iteration variables.\n");
    }
}

void dsEventLogOpen() {
    DiagnosticsGroup& d = diag();
    if (!flagSet(kFlagLogEvents | kFlagLogEventsInitialization) || d.eventLogOpened != 0) return;
    // Set even if the open fails, so the failure is reported once and later records find a null
    // stream and write nothing.
    d.eventLogOpened = 1;
    d.eventLogStream = openForWriting(kEventLogFile);
    if (d.eventLogStream == nullptr) {
        reportOpenFailure(kEventLogFile);
        return;
    }
    // Two heading lines for two kinds of rows: condition rows fill the first four columns,
    // iteration ends leave these blank and start at "Time".
    std::fputs("Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
               "Iteration;Event type;Expression;Result\n\n",
               d.eventLogStream);
}

namespace {

// One line per fired condition of an event iteration.
void writeCondition(std::FILE* out, int iteration, int kind, const char* expression,
                    int subkind, double value) {
    const bool hasExpression = expression != nullptr;
    // Declared outside the block below because text may point into it until the row is printed. A
    // line feed inside an expression would split the row.
    std::string copy;
    const char* text = hasExpression ? expression : "";
    if (hasExpression && std::strchr(expression, '\n') != nullptr) {
        // Without room for the copy the expression is written as it stands.
        try {
            copy = withoutNewlines(expression);
            text = copy.c_str();
        } catch (const std::bad_alloc&) {
        }
    }
    switch (kind) {
        case 1:
            // For kind 1 the subkind chooses the wording. Iteration 2 with subkind 0 and value 1.5
            // gives "2;1;time >= 1.5;".
            if (subkind == 1) {
                if (hasExpression) base::fprintfC(out, "%d;%d;%.400s;\n", iteration, 1, text);
            } else if (subkind == 0) {
                base::fprintfC(out, "%d;%d;time >= %.16g;\n", iteration, 1, value);
            } else if (subkind == -1) {
                base::fprintfC(out, "%d;%d;time < %.16g;\n", iteration, 1, value);
            } else {
                base::fprintfC(out, "%d;%d;Time event;\n", iteration, 1);
            }
            break;
        case 2: base::fprintfC(out, "%d;%d;U time event;\n", iteration, 2); break;
        case 4: {
            if (!hasExpression) break;
            std::string result;
            // Subkind 2 prints the value itself; anything not listed, 1 included, reads as "true".
            switch (subkind) {
                case 0: result = "false"; break;
                case 2: result = base::formatC("%.16g", value); break;
                case 3: result = " == 0"; break;
                case 4: result = " > 0"; break;
                case 5: result = " < 0"; break;
                default: result = "true"; break;
            }
            base::fprintfC(out, "%d;%d;%s;%s\n", iteration, 4, text, result.c_str());
            break;
        }
        case 8:
            // The iteration column stays empty, and the expression goes into the result column
            // rather than the third.
            if (hasExpression) base::fprintfC(out, ";%d;State select;%s\n", 8, text);
            break;
        default: break;
    }
}

// The failure mark covers a single iteration, so it must be printed before this call clears it.
void endIteration(DiagnosticsGroup& d) {
    d.iteration = 0;
    d.failureMark = 0;
}

void flushEventLogOncePerSecond(DiagnosticsGroup& d) {
    // The stream is tested first so that the flush time does not advance while there is nothing to
    // flush.
    if (d.eventLogStream != nullptr && streamDue(d.eventLogFlushTime)) {
        std::fflush(d.eventLogStream);
    }
}

}  // namespace

void dsEventLogRecord(int type, double t, int kind, const char* expression, int subkind,
                      double value) {
    if (!flagSet(kFlagLogEvents)) return;
    DiagnosticsGroup& d = diag();
    // Only remembers the number for the condition rows that follow. It does not open the file and
    // leaves a pending skip in force.
    if (type >= 1) {
        d.iteration = type;
        return;
    }
    if (d.eventLogOpened == 0) {
        dsEventLogOpen();
        // A mark raised before the log existed must not show up in its first iteration.
        d.failureMark = 0;
    }
    std::FILE* out = d.eventLogStream;
    switch (type) {
        // Returns instead of breaking, because the code after the switch clears skipCell. The skip
        // lasts until the next record with a type below 1, and only an iteration end honours it.
        case kEventLogSkipNext: d.skipCell = 1; return;
        case kEventLogFailure: d.failureMark = 1; break;
        case kEventLogTermination:
            if (out != nullptr) base::fprintfC(out, ";;;;%.16g;Termination;%d\n\n", t, d.failureMark);
            endIteration(d);
            break;
        case kEventLogInitialization:
            if (out != nullptr) {
                base::fprintfC(out,
                         subkind != 0 ? ";;;;%.16g;Initialization;%d\n\n"
                                      : ";;;;%.16g;Initialization (off);%d\n\n",
                         t, d.failureMark);
            }
            endIteration(d);
            break;
        case kEventLogIterationEnd:
            if (out != nullptr && d.skipCell != 1) {
                base::fprintfC(out, ";;;;%.16g;%d;%d\n\n", t, kind, d.failureMark);
            }
            // Runs for a skipped line too, so the next iteration starts without the old number or
            // mark.
            endIteration(d);
            break;
        case kEventLogCondition:
            if (out != nullptr) writeCondition(out, d.iteration, kind, expression, subkind, value);
            break;
        default: break;
    }
    d.skipCell = 0;
    // The range from -4 to -2 covers termination, initialization and iteration end; condition and
    // failure records wait for one of these to be flushed.
    if (type >= kEventLogTermination && type <= kEventLogIterationEnd) flushEventLogOncePerSecond(d);
}

// Adds up 1, 4 and 8 for the counters that rose above their stored maxima. With maxima 3, 5, 0 the
// call with 4, 5, 1 yields kind 9 and stores 4, 5, 1. The maxima move even when no line is
// written, and the log is not opened here.
void dsEventLogIterationEnd(double t, int a, int b, int c) {
    if (!flagSet(kFlagLogEvents)) return;
    DiagnosticsGroup& d = diag();
    int kind = 0;
    if (a > d.eventMaxima[0]) {
        kind += 1;
        d.eventMaxima[0] = a;
    }
    if (b > d.eventMaxima[1]) {
        kind += 4;
        d.eventMaxima[1] = b;
    }
    if (c > d.eventMaxima[2]) {
        kind += 8;
        d.eventMaxima[2] = c;
    }
    if (d.eventLogStream != nullptr && d.skipCell != 1) {
        base::fprintfC(d.eventLogStream, ";;;;%.16g;%d;%d\n\n", t, kind, d.failureMark);
    }
    endIteration(d);
    d.skipCell = 0;
    flushEventLogOncePerSecond(d);
}

void dsRegisterIterationNames(int first, int total, int offset, int count,
                              const char* const* names) {
    DiagnosticsGroup& d = diag();
    // Ends the work once the table is full, and also turns away a total of zero or less before it
    // is used as a size.
    if (d.namesRegistered >= total) return;
    // The first call fixes both the table size and the starting index; later values of first are
    // ignored. This happens even with null names, so unnamed variables still get the generic
    // label.
    if (d.firstIterationIndex < 0 && d.iterationNames.empty()) {
        try {
            d.iterationNames.assign(static_cast<std::size_t>(total), std::nullopt);
        } catch (const std::bad_alloc&) {
            return;
        }
        d.firstIterationIndex = first;
    }
    if (names == nullptr) return;
    for (int j = 0; j < count && d.namesRegistered < total; ++j) {
        // Computed in long long so that j + offset cannot overflow. With offset 12 and a first
        // index of 10, name 1 goes to entry 3.
        const long long e = static_cast<long long>(j) + offset - d.firstIterationIndex;
        // An entry outside the table is skipped instead of written past it.
        if (e < 0 || e >= static_cast<long long>(d.iterationNames.size())) continue;
        auto& entry = d.iterationNames[static_cast<std::size_t>(e)];
        // The first name given to an entry stays, and only newly filled entries are counted, so
        // repeated registrations cannot make the table look complete.
        if (entry.has_value() || names[j] == nullptr) continue;
        try {
            entry = std::string(names[j]);
        } catch (const std::bad_alloc&) {
            continue;
        }
        ++d.namesRegistered;
    }
}

void dsRegisterNonlinearTag(int total, int index, const char* text) {
    if (!flagSet(kFlagNonlinearSummary)) return;
    DiagnosticsGroup& d = diag();
    if (d.tagsRegistered >= total || index <= 0 || total <= 0 || index > total ||
        text == nullptr) {
        return;
    }
    // A negative tagCount means no table yet. The first accepted call sets its size, and calls
    // with a different total are then turned away.
    if (d.tagCount < 0) {
        try {
            d.tagNames.assign(static_cast<std::size_t>(total), std::nullopt);
        } catch (const std::bad_alloc&) {
            return;
        }
        d.tagCount = total;
    } else if (total != d.tagCount) {
        return;
    }
    auto& entry = d.tagNames[static_cast<std::size_t>(index - 1)];
    // At least five characters are needed for text + 5 to stay inside the string: "abcdefg" leaves
    // "fg", and exactly five leave an empty tag. An existing tag is kept.
    if (entry.has_value() || std::strlen(text) <= 4) return;
    try {
        entry = std::string(text + 5);
    } catch (const std::bad_alloc&) {
        return;
    }
    ++d.tagsRegistered;
}

// Gives a pointer into the stored tag, owned by the group. Before any registration the table is
// empty and the result is null.
const char* dsNonlinearTag(int index) {
    const DiagnosticsGroup& d = diag();
    if (index < 1 || index > static_cast<int>(d.tagNames.size())) return nullptr;
    const auto& entry = d.tagNames[static_cast<std::size_t>(index - 1)];
    return entry.has_value() ? entry->c_str() : nullptr;
}

void dsCopyWithoutNewlines(char* destination, std::size_t size, const char* text) {
    if (destination == nullptr || size == 0) return;
    std::size_t n = 0;
    if (text != nullptr) {
        // The test n + 1 < size reserves the last byte for the terminator. Size 4 turns "a\nbcd"
        // into "abc"; a null text gives an empty string.
        for (const char* p = text; *p != '\0' && n + 1 < size; ++p) {
            if (*p != '\n') destination[n++] = *p;
        }
    }
    destination[n] = '\0';
}

void dsRemoveSubstring(char* text, const char* pattern) {
    // An empty pattern would match everywhere and never advance.
    if (text == nullptr || pattern == nullptr || *pattern == '\0') return;
    const std::size_t m = std::strlen(pattern);
    // The write position never overtakes the read position, so one buffer is enough. Text already
    // written is not searched again: removing "ab" from "aabb" leaves "ab".
    char* out = text;
    const char* in = text;
    while (*in != '\0') {
        if (std::strncmp(in, pattern, m) == 0) {
            in += m;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

}  // namespace kernel
