/*
 * Checks the values of the current run in stages and adjusts the ones it can repair.
 * aadsCheckParameters works on one KernelState in a fixed order: times and intervals, method
 * against model form, method values, settings against the method's properties, time grid, output
 * flags. A stage that refuses has already reported its message and returns false, and the
 * adjustments of earlier stages stay in the record. The order matters because checkMethod selects
 * the method by number, and the later stages read its name, properties and traits from the record.
 */
#include "kernel/run/run_checks.h"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "base/padded_text.h"
#include "base/text_c.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/messages/messages.h"
#include "kernel/messages/numbered_messages.h"
#include "kernel/run/run_setup_impl.h"
#include "kernel/state/atalsker.h"
#include "kernel/state/dimensions.h"
#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/method_catalogue.h"
#include "kernel/state/run.h"
#include "kernel/storage/typed_storage.h"
#include "numerics/numeric_base.h"

namespace kernel {
namespace {

using detail::reportCountChanged;
using detail::reportStepChanged;
using numerics::roundedCount;

// Sizes both the name list and the pointer table in outputFlag, and ends the loop in
// checkOutputFlags.
constexpr int kOutputFlagCount = 13;
// Must keep the order of the pointers in outputFlag: message 60 takes the name from here with the
// same index, so a new flag goes into both lists at the same position.
constexpr std::array<std::string_view, kOutputFlagCount> kOutputFlagNames = {
    "lprec", "lx", "lxd", "lu", "ly", "lz", "lw", "la", "lperf", "levent", "lres", "lshare", "lform"};

// Maps a flag number counted from 1 to its field, so 9 gives flags[8], lperf. Numbers outside
// 1..13 give null, which aadsCheckOutputFlag lets pass.
int* outputFlag(ExperimentGroup& e, int number) {
    int* flags[kOutputFlagCount] = {&e.lprec, &e.lx,    &e.lxd,    &e.lu,     &e.ly,
                                    &e.lz,    &e.lw,    &e.la,     &e.lperf,  &e.levent,
                                    &e.lres,  &e.lshare, &e.lform};
    return number >= 1 && number <= kOutputFlagCount ? flags[number - 1] : nullptr;
}

// Reads the fixed-length, padded buffer that checkMethod hands to aadsMethodSelect, so the text is
// that of the chosen method only after that call.
std::string methodName(const KernelState& s) {
    return std::string(base::readPadded(groupOf<DimensionGroup>(s).methodName, kMethodNameLength));
}

// The number of intervals from the increment, with its line when it changed.
void countFromIncrement(ExperimentGroup& e) {
    // Callers make sure that Increment is positive before this division. A span of 10 with
    // Increment 0.3 gives 33.33, rounded to 33.
    const int n = roundedCount((e.StopTime - e.StartTime) / e.Increment);
    if (n == e.nInterval) return;
    e.nInterval = n;
    reportCountChanged(n);
}

// The step is stored in any case, but the line is written only for an absolute change above 100 *
// tol, which is 1e-12 with the tol of 1e-14 from the set-up. Rounding noise from the division
// therefore stays silent.
void incrementFrom(ExperimentGroup& e, double step, double tol) {
    const double old = e.Increment;
    e.Increment = step;
    if (std::abs(step - old) > 100 * tol) reportStepChanged(step);
}

bool checkExperiment(KernelState& s) {
    ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    const double tol = groupOf<DriverState>(s).tol;
    const double t0 = e.StartTime;
    const double tEnd = e.StopTime;
    if (t0 > tEnd) {
        runMessage(kError, 5, {tEnd, t0});
        return false;
    }
    // With both values given, the finer spacing wins: the count is raised when its intervals are
    // wider than Increment, else the increment is lowered to match the count.
    if (tEnd > t0 && e.Increment > 0 && e.nInterval > 0) {
        const double g = (tEnd - t0) / e.nInterval;
        if (g > e.Increment) countFromIncrement(e);
        else incrementFrom(e, g, tol);
    }
    if (e.Increment < 0) {
        runMessage(kError, 6, {e.Increment});
        return false;
    }
    // An increment of 0 means that the count alone has to define the grid, so at least one
    // interval is needed.
    if (e.Increment == 0 && e.nInterval < 1) {
        runMessage(kError, 7, {e.Increment}, {e.nInterval});
        return false;
    }
    if (e.Increment > 0 && e.nInterval > 0 && t0 < tEnd) countFromIncrement(e);
    if (e.nInterval < 0) {
        runMessage(kError, 8, {}, {e.nInterval});
        return false;
    }
    // The rounded count rarely divides the span into steps of exactly Increment, so the step is
    // derived once more from the count to make the last interval end at StopTime.
    if (e.nInterval > 0 && e.Increment > 0 && t0 < tEnd) {
        incrementFrom(e, (tEnd - t0) / e.nInterval, tol);
    }
    if (e.nInterval == 0 && e.Increment <= 0) {
        runMessage(kError, 7, {e.Increment}, {e.nInterval});
        return false;
    }
    if (e.Tolerance <= 0) {
        runMessage(kError, 9, {e.Tolerance});
        return false;
    }
    return true;
}

// The registered methods as the refusal of an unknown number lists them.
std::string methodList() {
    std::string list =
        "        |         | model |       |        | dense | state |\n"
        "method  | imethod | typ   | stiff | order  | output| event |\n";
    constexpr std::string_view kRule =
        "--------+---------+-------+-------+--------+-------+-------+\n";
    list += kRule;
    forEachMethodRow([&](const MethodRow& r) {
        const MethodTableCells c = methodTableCells(r);
        // The widths follow the heading above: 8 characters for the name and 9 for the number with
        // its blanks. Change them together.
        list += base::formatC("%-8s|%5d    | %s\n", c.name, r.number, c.columns);
    });
    list += kRule;
    return list;
}

// The status is dropped, so a failing description does not refuse the run.
void describeMethod() {
    int status = 0;
    aadsMethodDescription(nullptr, &status);
}

// Selects the method by its number, then compares the form it solves with the form of the model.
// The form, traits and name are read only after the selection has succeeded.
bool checkMethod(KernelState& s) {
    ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    // Starting from "not found" lets an Algorithm of 0 or below take the same refusal, with the
    // list of methods, as an unknown number.
    int status = kMethodNotFound;
    if (e.Algorithm > 0) {
        const int algorithm = e.Algorithm;
        const int nameMode = 1;
        char* name = groupOf<DimensionGroup>(s).methodName;
        aadsMethodSelect(&algorithm, name, &nameMode, &status, kMethodNameLength);
    }
    if (status != 0) {
        runMessage(kError, 10, {}, {e.Algorithm}, {methodList()});
        return false;
    }
    const int form = groupOf<MethodCatalogueGroup>(s).properties.modelForm;
    const int ftype = groupOf<DimensionGroup>(s).ftype;
    const std::string name = methodName(s);
    if (ftype == kFormDae && form != kFormDae) {
        runMessage(kError, 11, {}, {}, {name});
        runLine("The selected solver is not a DAE solver. Either select\na solver that supports "
                "DAEs or disable DAE mode\n(translation setting DAEsolver = false).\n");
        return false;
    }
    if (ftype == kFormHdae) {
        RunDimensions& d = groupOf<RunDimensions>(s);
        // These are the sizes of parts 2 to 4. Part 5, in currentDim(16), is not looked at here;
        // its switch f5 is tested in checkMethodUse.
        const int nf2 = d.currentDim(13), nf3 = d.currentDim(14), nf4 = d.currentDim(15);
        if (form == kFormOde && (nf2 >= 1 || nf3 >= 1 || nf4 >= 1)) {
            runMessage(kError, 12, {}, {nf2, nf3, nf4}, {name});
            return false;
        }
        if (groupOf<MethodCatalogueGroup>(s).traits.refusesAlgebraicHdae && nf2 > 0) {
            runMessage(kError, 13, {}, {nf2}, {name});
            return false;
        }
    }
    if (ftype == kFormInline && form != kFormInline) {
        runMessage(kError, 77, {}, {}, {name});
        return false;
    }
    // The opposite case: an inline method for a model that is neither inline nor HDAE. A DAE model
    // does not get this far with such a method, because the first form test has refused it.
    if (ftype != kFormHdae && ftype != kFormInline && form == kFormInline) {
        runMessage(kError, 78, {});
        return false;
    }
    describeMethod();
    return true;
}

bool inRange(int v, int low, int high) { return v >= low && v <= high; }

// Needs both limits to be positive, so an hmax of 0 does not pull hmin down to 0. With hmax 1e-3
// and hmin 1e-2, hmin becomes 1e-3 and two lines tell so.
void reduceHmin(ExperimentGroup& e) {
    if (!(e.hmax > 0 && e.hmin > 0 && e.hmax < e.hmin)) return;
    e.hmin = e.hmax;
    runLine("... minimum stepsize HMIN bigger than maximum stepsize HMAX.", 1);
    char text[80];
    base::sprintfC(text, sizeof text, "    Reduced to HMIN = %-8.1e (= HMAX)", e.hmin);
    runLine(text);
}

// Tests the single values against their ranges and stops at the first bad one. Only hmin, fexcep
// and shared are repaired; the other values are refused.
bool checkMethodValues(KernelState& s) {
    ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    struct IntCheck {
        int value;
        bool ok;
        int message;
    };
    // The conditions are evaluated while the table is built and the loop reports the first one
    // that failed. The order of the entries thus decides which message appears when several values
    // are bad.
    const IntCheck first[] = {
        {e.grid, inRange(e.grid, 1, 5), 14},    {e.nt, e.nt > 0, 15},
        {e.dense, inRange(e.dense, 1, 3), 16},  {e.evgrid, inRange(e.evgrid, 0, 1), 17},
        {e.evu, inRange(e.evu, 0, 1), 69},      {e.evuord, e.evuord >= 0, 18},
        {e.error, inRange(e.error, 0, 2), 19},  {e.jac, inRange(e.jac, 0, 2), 20},
        {e.xd0c, inRange(e.xd0c, 0, 1), 21},    {e.f3, inRange(e.f3, 0, 1), 22},
        {e.f4, inRange(e.f4, 0, 1), 23},        {e.f5, inRange(e.f5, 0, 1), 24},
        {e.debug, e.debug >= 0, 25},            {e.pdebug, e.pdebug > 0, 26},
        {e.fmax, e.fmax >= 0, 27},
    };
    for (const IntCheck& c : first) {
        if (!c.ok) {
            runMessage(kError, c.message, {}, {c.value});
            return false;
        }
    }
    describeMethod();
    if (e.ordmax < 0) {
        runMessage(kError, 28, {}, {e.ordmax});
        return false;
    }
    if (e.hmax < 0) {
        runMessage(kError, 29, {e.hmax});
        return false;
    }
    reduceHmin(e);
    if (e.hmin < 0) {
        runMessage(kError, 30, {e.hmin});
        return false;
    }
    reduceHmin(e);
    struct RealCheck {
        double value;
        bool ok;
        int message;
    };
    const RealCheck reals[] = {
        {e.h0, e.h0 >= 0, 31}, {e.teps, e.teps >= 0, 32}, {e.eveps, e.eveps > 0, 33}};
    for (const RealCheck& c : reals) {
        if (!c.ok) {
            runMessage(kError, c.message, {c.value});
            return false;
        }
    }
    if (e.eviter < 1) {
        runMessage(kError, 34, {}, {e.eviter});
        return false;
    }
    // The negated comparison also refuses a NaN, for which delaym < 0 would be false. The test of
    // tscale below is written the same way.
    if (!(e.delaym >= 0)) {
        runMessage(kError, 35, {e.delaym});
        return false;
    }
    if (!inRange(e.fexcep, 0, 1)) {
        runMessage(kWarning, 73, {}, {e.fexcep});
        e.fexcep = 1;
    }
    if (!(e.tscale > 0)) {
        runMessage(kError, 75, {e.tscale});
        return false;
    }
    // The repair value 1 is also the default that setRunDefaults gives.
    if (!inRange(e.shared, 0, 2)) {
        runMessage(kWarning, 74, {}, {e.shared});
        e.shared = 1;
    }
    return true;
}

// Compares the settings with what the selected method can use. Ignored settings only produce a
// line and keep their values, while combinations the method cannot solve are refused.
bool checkMethodUse(KernelState& s) {
    ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    const MethodProperties& p = groupOf<MethodCatalogueGroup>(s).properties;
    const MethodTraits& traits = groupOf<MethodCatalogueGroup>(s).traits;
    const std::string name = methodName(s);
    int lines = 0;
    // The counter gives only the first line the extra argument 1, whichever setting happens to
    // come first.
    auto line = [&](const char* text) {
        runLine(std::string(text) + name, lines == 0 ? 1 : 0);
        ++lines;
    };
    if (p.usesStepControls == 0) {
        if (e.h0 > 0) line("... Initial stepsize H0 ignored for used integration method ");
        if (e.hmax > 0) line("... Maximum stepsize HMAX ignored for used integration method ");
        if (e.ordmax > 0)
            line("... Maximum integrator order ORDMAX ignored for used integration method ");
    }
    if (p.usesHmin == 0 && e.hmin > 0)
        line("... Minimum stepsize HMIN ignored for used integration method ");
    const int ftype = groupOf<DimensionGroup>(s).ftype;
    if (e.jac != 0) {
        // Here the flag itself is cleared, with a warning. In the other case below, the method
        // just does not use it, so jac keeps its value.
        if (ftype == kFormHdae || (ftype == kFormOde && p.modelForm == kFormHdae)) {
            runMessage(kWarning, 1, {});
            e.jac = 0;
        } else if (p.usesSymbolicJacobian == 0) {
            line("... Symbolic calculation of Jacobian not used by integration method ");
        }
    }
    if (ftype == kFormHdae) {
        if (p.modelForm == kFormOde && e.f5 == 1) {
            runMessage(kError, 2, {});
            return false;
        }
        // A DAE method takes at most one of f3 and f4 and never f5: f3 = 1 with f4 = 0 passes, f3
        // = f4 = 1 is refused.
        if (p.modelForm == kFormDae && (e.f5 == 1 || (e.f3 == 1 && e.f4 == 1))) {
            runMessage(kError, 3, {}, {e.f3, e.f4, e.f5}, {name});
            return false;
        }
        if (traits.refusesIndexOneCondition && e.f3 == 1) {
            runMessage(kError, 4, {}, {}, {name});
            return false;
        }
    }
    if (e.grid == gridkind::kIntegratorSteps && traits.fixedGridOnly) {
        runMessage(kError, 70, {});
        return false;
    }
    return true;
}

// Never refuses: a time grid that does not increase is reported and dropped.
void checkTimeGrid(KernelState& s) {
    ExperimentGroup& e = groupOf<ExperimentGroup>(s);
    DriverState& d = groupOf<DriverState>(s);
    const std::span<double> all = storageDoubles(e.tgrid);
    // Cut to the size of the stored block, so an ntgrid larger than the block cannot lead to reads
    // past its end.
    const std::span<double> tgrid =
        e.ntgrid > 0 ? all.first(std::min<std::size_t>(all.size(), e.ntgrid)) : std::span<double>{};
    if (!tgrid.empty()) {
        d.tgridGiven = 1;
        // Written as i + 1 < size, so a grid of one point passes without a comparison. The grid 0,
        // 1, 1, 2 stops at i = 1 and reports points 3 and 2, counted from 1, because equal
        // neighbours do not count as increasing.
        for (std::size_t i = 0; i + 1 < tgrid.size(); ++i) {
            if (tgrid[i] < tgrid[i + 1]) continue;
            const int k = static_cast<int>(i) + 1;
            runMessage(kError, 37, {tgrid[i + 1], tgrid[i]}, {k + 1, k});
            d.tgridGiven = 0;
            if (e.grid == gridkind::kVector) {
                e.grid = gridkind::kIntegratorSteps;
                runMessage(kWarning, 36, {});
            }
            break;
        }
        return;
    }
    d.tgridGiven = 0;
    if (e.grid != gridkind::kVector) return;
    // checkMethodUse has already run and would have refused integrator steps for a method with a
    // fixed grid, so such a method falls back to the equidistant grid.
    if (groupOf<MethodCatalogueGroup>(s).traits.fixedGridOnly) {
        e.grid = gridkind::kEquidistant;
        runMessage(kWarning, 71, {});
    } else {
        e.grid = gridkind::kIntegratorSteps;
        runMessage(kWarning, 36, {});
    }
}

bool checkOutputFlags() {
    for (int k = 1; k <= kOutputFlagCount; ++k) {
        int result = 0;
        aadsCheckOutputFlag(&k, &result);
        if (result != 0) return false;
    }
    return true;
}

}  // namespace

// The result is preset to 1, so each early return is a refusal and only the full pass sets 0.
void aadsCheckParameters(int* result) {
    KernelState& s = currentKernelState();
    *result = 1;
    if (!checkExperiment(s)) return;
    if (!checkMethod(s)) return;
    if (!checkMethodValues(s)) return;
    if (!checkMethodUse(s)) return;
    checkTimeGrid(s);
    if (!checkOutputFlags()) return;
    *result = 0;
}

void aadsCheckOutputFlag(const int* number, int* result) {
    *result = 0;
    if (number == nullptr) return;
    const int* flag = outputFlag(currentGroup<ExperimentGroup>(), *number);
    if (flag == nullptr || *flag == 0 || *flag == 1) return;
    // The index is valid because a non-null flag proves that the number lies in 1..13.
    runMessage(kError, 60, {}, {*flag}, {kOutputFlagNames[*number - 1]});
    *result = 2;
}

}  // namespace kernel
