/*
 * Writes a run's start, probe and end texts as information messages and keeps the CPU timer that
 * they use. The start report restarts that timer, and the statistics of a probe or an end report
 * read it. An end report first moves the integrator's running counts into the driver's totals,
 * since the warnings and figures printed after it work from those totals. The remaining helpers
 * fill fixed-width text fields in buffers owned by the caller.
 */
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integration_report.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/files/diagnostics.h"
#include "kernel/files/result_rows.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/method_catalogue.h"
#include "kernel/state/model_views.h"
#include "kernel/state/run.h"
#include "kernel/state/vector_views.h"
#include "kernel/storage/run_views.h"
#include "kernel/storage/signal_table.h"

namespace kernel {
namespace {

// Per process: the start of the CPU timer (clockMs), shared by the reports
// and the console's restart.
struct CpuTimerState {
    // Stays 0 until cpuTimer(0) runs; a reading taken before that is the raw clock value in
    // seconds.
    double startMs = 0;
};

CpuTimerState& cpuTimerState() {
    static CpuTimerState t;
    return t;
}

// One information text, formatted in the "C" locale.
template <class... Args>
void line(const char* format, Args... args) {
    infoMessage(base::formatC(format, args...).c_str());
}

void reportStart(KernelState& s) {
    const DimensionGroup& dims = groupOf<DimensionGroup>(s);
    const ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    const std::string name(base::readPadded(dims.methodName, kMethodNameLength));
    const std::string description(base::readPadded(dims.methodDescription, kMethodDescriptionLength));
    line("\nIntegration started at T = %.10g using integration method %s\n(%s)\n", e.StartTime,
         name.c_str(), description.c_str());
    // The grids that run without a stop time say so, because their start line alone would not show
    // it.
    if (e.grid == gridkind::kModel) {
        infoMessage("   Integration runs forever under control of model (grid = 4)\n");
    } else if (e.grid == gridkind::kRealtime) {
        infoMessage("   Integration runs forever under control of\n   realtime interface (grid = 5)\n");
        if (e.shared == 0)
            infoMessage("   There is no process communication/shared memory (shared = 0)\n");
        else if (e.shared == 1)
            infoMessage("   Using hardware clock, but no process communication (shared = 1)\n");
        else
            line("   Process communication takes place via shared memory (memkey = %d)\n", e.memkey);
    }
    (void)cpuTimer(0);
    dsMarkIntegrationStarted();
}

// The totals take the counts of the integrator since its last restart.
void addRunningCounts(KernelState& s) {
    // The integrator's counts are read but not cleared here, so a second call without a restart
    // between would count them twice: a total of 100 steps with 20 running becomes 120, then 140.
    // F-evaluations are absent because the callbacks count them straight into the driver's total.
    IntegratorInterface& g = groupOf<IntegratorInterface>(s);
    DriverState& d = groupOf<DriverState>(s);
    d.hEvaluations += g.stats(stats::kIndicatorEvaluations);
    d.jacobianEvaluations += g.stats(stats::kJacobians);
    d.steps += g.stats(stats::kSteps);
}

bool quiet(const KernelState& s) {
    // Without a flags block the run counts as not quiet, so the states are printed.
    const int* flags = groupOf<ModelViews>(s).runFlagsBlock;
    return flags != nullptr && (flags[runflag::kFlagsWord] & kFlagQuiet) != 0;
}

void reportStates(KernelState& s) {
    const int nx = groupOf<RunDimensions>(s).nx;
    if (quiet(s) || nx <= 0) return;
    const RunViews& v = runViews(s);
    infoMessage("States and derivatives:\n");
    // A DAE model takes its state names from the diagnostics instead of the state name table.
    const bool dae = groupOf<DimensionGroup>(s).ftype == kFormDae;
    for (int i = 0; i < nx; ++i) {
        const char* name = dae ? dsDiagnosticsName(i) : stateName(i);
        // A vector that does not exist prints as 0, so a zero here need not be a computed value.
        const double x = v.x != nullptr ? v.x[i] : 0;
        const double xd = v.xd != nullptr ? v.xd[i] : 0;
        line("%.400s=%lg %lg\n", name != nullptr ? name : "", x, xd);
    }
}

void reportEnd(KernelState& s, int mode) {
    DriverState& d = groupOf<DriverState>(s);
    const ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    addRunningCounts(s);
    // A grid beyond the last one with an end has no stop time to miss, so even kReportFailure
    // counts as success there.
    if (mode == kReportEnd || e.grid > gridkind::kLastWithEnd) {
        d.runStatus = 1;
        line("Integration terminated successfully at T = %.10g\n", e.time);
    } else {
        d.runStatus = 2;
        line("Integration terminated before reaching \"StopTime\" at T = %.3g\n", e.time);
        reportStates(s);
    }
}

// Gives at most one warning, state events first. The hint depends on the caller: a probe can still
// switch logging on from the console, an ended run cannot.
void eventWarnings(const KernelState& s, bool probe) {
    const DriverState& d = groupOf<DriverState>(s);
    const char* hint = probe ? "Enable logging of events by pressing ctrl-c twice and then: log "
                               "event true\ncontinue"
                             : "Enable logging of events during simulation in the debug settings";
    const int steps = d.steps;
    // With so few steps the event ratios mean little.
    if (steps <= 20) return;
    // At 200 steps the limit is 20, so the 21st state event brings the warning.
    if (d.eventCounts[1] > 0.1 * steps) {
        line("  WARNING: You have many state events. It might be due to chattering.\n  %s\n", hint);
        return;
    }
    // Fixed-step methods skip the time and input event warnings; the state event warning above
    // still applies to them.
    if (groupOf<MethodCatalogueGroup>(s).properties.fixedStep != 0) return;
    // About one event in eleven steps: 1000 steps give 91, so 92 time events warn. Input events
    // are looked at when the time events stay within the limit.
    const double c = 0.091 * steps;
    if (d.eventCounts[0] > c) {
        line("  WARNING: You have many time events. This is probably due to fast sampling.\n  %s\n",
             hint);
    } else if (d.eventCounts[3] > c) {
        infoMessage("  WARNING: You have many input events. This is probably due to fast sampling "
                    "of input.\n  If you have smooth input please contact Brimmon.\n");
    }
}

void statistics(KernelState& s, bool probe) {
    const DriverState& d = groupOf<DriverState>(s);
    ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    const RunDimensions& n = groupOf<RunDimensions>(s);
    eventWarnings(s, probe);
    dsPrintDominatingSummary(e.time);

    // Read once, so that the stored time and the printed figures agree. The timer runs on, so an
    // end report after a probe still covers the whole run.
    const double cpu = cpuTimer(1);
    e.cpuTime = cpu;
    const std::string node(base::readPadded(groupOf<DimensionGroup>(s).blockName, 8));
    if (!node.empty() && node != "++++")
        line("   CPU-time for integration      : %.3g seconds on node %s\n", cpu, node.c_str());
    else
        line("   CPU-time for integration      : %.3g seconds\n", cpu);
    // Guards the division before the first interval is complete; 2 seconds over 500 intervals
    // print as 4 milliseconds.
    if (d.outputIndex > 0)
        line("   CPU-time for one GRID interval: %.3g milliseconds\n", cpu * 1000 / d.outputIndex);
    // Counted by outputPoint for each point it completes, so it can differ from the grid points
    // below, which are the intervals plus the starting point.
    line("   Number of result points       : %d\n", d.outputCount);
    line("   Number of GRID   points       : %d\n", d.outputIndex + 1);
    line("   Number of (successful) steps  : %d\n", d.steps);
    // A model without states still has its placeholder equation evaluated and counted, so the line
    // is left out for it.
    if (n.nx > 0) line("   Number of F-evaluations       : %d\n", d.fEvaluations);
    if (n.NG > 0) line("   Number of H-evaluations       : %d\n", d.hEvaluations);
    if (n.nx > 0) line("   Number of Jacobian-evaluations: %d\n", d.jacobianEvaluations);
    line("   Number of (model) time events : %d\n", d.eventCounts[0]);
    line("   Number of (U) time events     : %d\n", d.eventCounts[3]);
    line("   Number of state    events     : %d\n", d.eventCounts[1]);
    line("   Number of step     events     : %d\n", d.eventCounts[2]);
    // A smallest step that never fell below the whole interval says nothing.
    const double smallest = d.smallestStep < d.smallestStepReference ? d.smallestStep : 0.0;
    line("   Minimum integration stepsize  : %.3g\n", smallest);
    line("   Maximum integration stepsize  : %.3g\n", d.largestStep);
    line("   Maximum integration order     : %d\n", d.maximumOrderUsed);
}

// At most width characters of the formatted value, always terminated.
void writeField(char* text, int width, const std::string& value) {
    if (text == nullptr || width < 0) return;
    const std::size_t n = std::min(value.size(), static_cast<std::size_t>(width));
    // std::string::copy writes no terminator, hence the next line; text needs width + 1
    // characters.
    value.copy(text, n);
    text[n] = '\0';
}

}  // namespace

int reportIntegration(const int* mode) {
    KernelState& s = currentKernelState();
    // A missing mode is treated as a failed end, not as a start or a probe.
    const int m = mode != nullptr ? *mode : kReportFailure;
    if (m == kReportStart) {
        reportStart(s);
        return 0;
    }
    // Returns before reportEnd, so a probe changes neither the run status nor the totals and can
    // be repeated; counts since the integrator's last restart are not yet in its figures.
    if (m == kReportProbe) {
        line("Integration status probed at T = %.10g\n", groupOf<ExperimentGroup>(s).time);
        statistics(s, true);
        return 0;
    }
    reportEnd(s, m);
    statistics(s, false);
    return 0;
}

void resetCpuTimer() { cpuTimerState() = CpuTimerState{}; }

double cpuTimer(int flag) {
    CpuTimerState& t = cpuTimerState();
    if (flag == 0) {
        t.startMs = clockMs();
        return 0;
    }
    return (clockMs() - t.startMs) / 1000;
}

void trimCopy(char* destination, const char* source, int length) {
    if (destination == nullptr) return;
    // The view is no longer than length, so the terminator fits the last of the length + 1
    // characters.
    const std::string_view text = base::readPadded(source, length);
    text.copy(destination, text.size());
    destination[text.size()] = '\0';
}

int formatIntField(const int* value, char* text, int width) {
    // Short numbers are padded on the right: 42 in width 5 gives 42 and three blanks, while 12345
    // in width 3 keeps 123. A null value prints as 0.
    writeField(text, width, base::formatC("%-*d", width, value != nullptr ? *value : 0));
    return 0;
}

int formatRealField(const double* value, const void* /*ignored*/, const int* precision, char* text,
                    int width) {
    // The width must hold the exponent too: 1.5 with precision 3 is 1.500e+00, and width 5 would
    // cut it to 1.500. A null precision means 6 digits.
    writeField(text, width,
               base::formatC("%-*.*e", width, precision != nullptr ? *precision : 6,
                       value != nullptr ? *value : 0.0));
    return 0;
}

void setModelGridStep(double step) { blo3SetGridStep(&step); }

}  // namespace kernel
