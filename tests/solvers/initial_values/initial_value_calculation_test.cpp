/*
 * Checks how the start point of a model is calculated: by one plain evaluation, by a non-linear
 * equation solver or by optimization, chosen from the kinds of the rows in the start-value table.
 * A typical test shapes a small model, sets it up, edits rows, starts the log capture and runs the
 * calculation. It then compares the result code, log text, recorded model calls, table and kernel
 * values. The order matters, since model settings must be in place before the set-up, while rows
 * can be edited only after it. Further tests call the evaluation, event, Jacobian and printout
 * functions directly, some with a data record filled by hand.
 */
#include "solvers/initial_values/initial_value_calculation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/messages/messages.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/trim_model.h"

namespace {

using kernel::InitialValueRow;
using testsupport::CapturedLog;
using testsupport::TrimModel;

// The log is compared as one string, so the heading lines around a message belong to the expected
// text.
const std::string kErr = "\n... Error message from ?????\n";
const std::string kWarn = "\n... Warning message from ?????\n";
// Adds the closing newline itself. A text that already ends in a newline therefore gives an empty
// line after it, as the range messages do.
std::string error(const std::string& text) { return kErr + text + "\n"; }
std::string warning(const std::string& text) { return kWarn + text + "\n"; }

const std::string kKnownValues = "... starting from known values.\n";

class InitialValueCalculation : public testsupport::TrimModelFixture {
public:
    // Public because the row functions of the case table are not members and reach the rows
    // through a reference to the fixture.
    InitialValueRow& at(const char* name) { return row(name); }

protected:
    // The defaults leave both the kinds and the table as the test set them, so start values can
    // still be compared after the run.
    int run(int resetKinds = 0, int keepRecord = 1) {
        return solvers::initialValueCalculation(&record(), resetKinds, keepRecord);
    }
    // Model calls after the set-up.
    int calls(int mode) const {
        // Counts what model.modes holds at the moment. The test clears that list after
        // setUpModel(), otherwise calls of the set-up would be counted too.
        int n = 0;
        for (const int m : model.modes) n += m == mode ? 1 : 0;
        return n;
    }
};

// ---------------------------------------------------------------------------
// The paths, one table of row tables.

struct PathCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Runs before the set-up, for settings of the model itself.
    std::function<void(TrimModel&)> shape;
    // Runs after the set-up, when the table exists and its rows can be found by name.
    std::function<void(InitialValueCalculation&)> rows;
    // Return code of the calculation: 0 for success, 1 for failure.
    int result;
    // The complete log of the run, compared for equality; an empty string demands a silent run.
    std::string log;
    int derivativeCalls;  // mode-2 evaluations of the calculation
    int startCalls;       // 1 once the run's settings went to the model
    double p1After;       // the p1 row afterwards (NaN: not checked)
};

// Listings and failures name a case, not its bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

// As the cases below use them, kind 0 fixes a row, 1 leaves it free, 2 gives it a desired value
// and 3 takes its value as a known point to continue from. A free or desired parameter or state
// counts as a tuner, and a fixed derivative or output counts as a residue.
void kinds(InitialValueCalculation& f, std::initializer_list<std::pair<const char*, int>> list) {
    for (const auto& [name, kind] : list) f.at(name).kind = static_cast<std::int8_t>(kind);
}

// NaN can't be mistaken for an expected value; the test recognises it with std::isnan, because
// comparing NaN with itself by == gives false.
constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

// The counts in the text are those of the one case that uses it: p1 is free, which makes 1 tuner,
// and der(x) and y are fixed, which makes 2 residues.
const std::string kOverconstrained = error(
    "Initial value problem is not well-defined:\n"
    "   Number of free or desired\n"
    "       states, parameters and inputs     = 1 (nTuner)\n"
    "   Number of fixed state derivatives,\n"
    "       outputs and auxiliary variables   = 2 (nResidue)\n"
    "   Admissible relations are:\n"
    "       nTuner = 0 and nResidue = 0: directly solved\n"
    "       nTuner = nResidue          : non-linear equation\n"
    "       nTuner > nResidue          : optimization\n"
    "   With nTuner < nResidue the problem is overconstrained.\n");

// The value behind this text is 1 - 1e-9, which six decimals round to 1.000000e+00. The message
// therefore shows a value equal to the minimum although it lies below it.
const std::string kRangeP1 =
    "Initial value p1 = 1.000000e+00 is not in the\ndefined range 1.000000e+00 ... "
    "5.000000e+00\n";

// The cases that fail expect no model call at all, so both counts are 0: the problem has to be
// refused before the model is started. The cases that succeed expect exactly one start call.
std::vector<PathCase> pathCases() {
    auto none = [](TrimModel&) {};
    // Gives p1 a value, a kind and a range. The inner function captures by value because it runs
    // long after this call has returned and its parameters are gone.
    auto range = [](double value, int kind, double minimum, double maximum) {
        return [=](InitialValueCalculation& f) {
            InitialValueRow& p1 = f.at("p1");
            p1.value = value;
            p1.kind = static_cast<std::int8_t>(kind);
            p1.minimum = minimum;
            p1.maximum = maximum;
            p1.nominal = 1.0;
        };
    };
    // A range counts only if its minimum is below its maximum, so -7 with the range 5 to 5 passes
    // silently. With the range 1 to 5, the value 1 - 1e-9 is close enough to be moved to 1, 0 is
    // too far off and fails, and a row of kind 3 keeps its value with a message. In the last case
    // one tuner and one residue would make an equation to solve, but the state's kind 3 takes
    // precedence and leaves a single evaluation.
    return {
        {"AllFixedIsSilentWithOneEvaluation", none, [](InitialValueCalculation&) {}, 0, "", 1, 1,
         2.0},
        {"AcceptedEventCodeCountsAsSuccess", [](TrimModel& m) { m.derivativeCode = -992; },
         [](InitialValueCalculation&) {}, 0, "", 1, 1, kUnchecked},
        {"TwoFreeTwoFixedIsNonlinear", none,
         [](InitialValueCalculation& f) {
             // Two tuners, p1 and p2, face two residues, der(x) and y, so the counts are equal and
             // the equation solver is chosen. The expected count of mode-2 calls is one above the
             // number in the text, 7 against 6.
             kinds(f, {{"p1", 1}, {"p2", 1}, {"der(x)", 0}, {"y", 0}});
         },
         0,
         "... solving initial value problem with non-linear equation solver\n    (2 non-linear "
         "equations, tolerance=1.000000e-06).\n"
         "... initial value problem successfully solved with 6 model evaluations\n",
         7, 1, kUnchecked},
        {"NonlinearNamesTheIgnoredDesiredValues", none,
         [](InitialValueCalculation& f) {
             // One tuner and one residue already determine the solution, so the desired value of y
             // has no freedom left to act on and is reported as ignored.
             kinds(f, {{"p1", 1}, {"der(x)", 0}, {"y", 2}});
         },
         0,
         "... solving initial value problem with non-linear equation solver\n    (1 non-linear "
         "equations, tolerance=1.000000e-06,\n     1 desired values are ignored).\n"
         "... initial value problem successfully solved with 4 model evaluations\n",
         5, 1, kUnchecked},
        {"ThreeTunersOneFixedOneDesiredIsOptimization", none,
         [](InitialValueCalculation& f) {
             // The tuners are p1, p2 and x, and y is the one fixed residue; 3 is greater than 1,
             // so the remaining freedom goes to the optimizer. Here der(x) with kind 2 is a wish
             // for the criterion and not a constraint. The mode-2 count is two above the reported
             // one, 26 against 24.
             kinds(f, {{"p1", 1}, {"p2", 2}, {"x", 1}, {"der(x)", 2}, {"y", 0}});
         },
         0,
         "... solving initial value problem via optimization with\n    3 tuners and 1 equality "
         "constraints (tolerance=1.000000e-06).\n"
         "... initial value problem successfully solved\n    (5 iterations, 24 model "
         "evaluations)\n",
         26, 1, kUnchecked},
        {"OneTunerTwoResiduesIsNotWellDefined", none,
         [](InitialValueCalculation& f) { kinds(f, {{"p1", 1}, {"der(x)", 0}, {"y", 0}}); }, 1,
         kOverconstrained, 0, 0, kUnchecked},
        {"DaeWithTunersStopsBeforeAnyStorage", [](TrimModel& m) { m.ftype = 1; },
         [](InitialValueCalculation& f) { kinds(f, {{"p1", 1}, {"y", 0}}); }, 1,
         error("Presently, initial value calculation via optimization or solution\nof a "
               "non-linear equation is only possible for ODEs. Since the \nmodel is no ODE, the "
               "initial value calculation is stopped\n"),
         0, 0, kUnchecked},
        {"ValueJustBelowItsMinimumIsMoved", none, range(1 - 1e-9, 0, 1, 5), 0,
         error(kRangeP1) + error("Moving into range.\n"), 1, 1, 1.0},
        {"ValueFarBelowItsMinimumFails", none, range(0, 0, 1, 5), 1,
         error("Initial value p1 = 0.000000e+00 is not in the\ndefined range 1.000000e+00 ... "
               "5.000000e+00\n"),
         0, 0, 0.0},
        {"ContinuingRowKeepsItsValueOutsideTheRange", none, range(1 - 1e-9, 3, 1, 5), 0,
         error(kRangeP1) + error("Ignoring the range for continue simulation.\n") + kKnownValues,
         1, 1, 1 - 1e-9},
        {"RangeOffWhenMinimumIsNotBelowMaximum", none, range(-7, 0, 5, 5), 0, "", 1, 1, -7.0},
        {"KindThreeStateStartsFromKnownValues", none,
         [](InitialValueCalculation& f) { kinds(f, {{"x", 3}, {"p1", 1}, {"y", 0}}); }, 0,
         kKnownValues, 1, 1, kUnchecked},
    };
}

// Adds the case parameter to the fixture, so that each case runs as a test of its own with a fresh
// kernel and model.
class InitialValuePathTable : public InitialValueCalculation,
                              public ::testing::WithParamInterface<PathCase> {};

TEST_P(InitialValuePathTable, ChoosesItsPathWithItsTexts) {
    const PathCase& c = GetParam();
    // Has to come before setUpModel(), so that the set-up already works with the changed model.
    c.shape(model);
    ASSERT_EQ(setUpModel(), 0);
    c.rows(*this);
    // Drops the calls made by the set-up, so that the counts below belong to the calculation
    // alone.
    model.modes.clear();
    CapturedLog log;
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(log.all(), c.log);
    EXPECT_EQ(calls(2), c.derivativeCalls);
    EXPECT_EQ(calls(0), c.startCalls);
    // The model's value of y at the given point reached the kernel.
    if (c.result == 0) {
        // The model's y is the product of its two parameters, so the comparison can be exact even
        // where a solver chose p1 and p2. A refused run has not called the model, which leaves
        // nothing to compare.
        EXPECT_EQ(y(), p(0) * p(1));
    }
    if (!std::isnan(c.p1After)) {
        EXPECT_EQ(row("p1").value, c.p1After);
    }
}

// The generator replaces the default numbering with the case names, so a single path can be
// selected by name.
INSTANTIATE_TEST_SUITE_P(Paths, InitialValuePathTable, ::testing::ValuesIn(pathCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The table after the calculation and the continue flag.

TEST_F(InitialValueCalculation, KeepRecordKeepsTheTableElseItTakesTheKernelValues) {
    // Both settings start from the same model and rows; only keepRecord differs.
    for (const int keep : {1, 0}) {
        SCOPED_TRACE(keep);
        // Gives the second pass a fresh kernel and model within one test. The framework has
        // already called SetUp() and will call TearDown() at the end, so this order keeps the
        // calls paired.
        TearDown();
        SetUp();
        // With the state at 1 and p1 at 2 the derivative is 2 - 1 = 1, and y is 2 * 3 = 6. Both
        // differ from the 0 the table should keep, so a value written back would show.
        model.x0 = 1;
        ASSERT_EQ(setUpModel(), 0);
        // A negative nominal shows that the scale takes its magnitude: 5 where the table is
        // rewritten, while the kept table leaves the scale at 1.
        row("x").nominal = -5;
        row("der(x)").kind = 2;  // desired, but nothing to tune: evaluated only
        row("der(x)").weight = 0.7;
        row("y").value = 0;
        CapturedLog log;
        // The kinds are to be reset in both passes, yet the checks below expect this to take
        // effect only when the record is not kept.
        ASSERT_EQ(run(1, keep), 0) << log.all();
        EXPECT_EQ(log.all(), "");
        // The kernel holds the point either way.
        EXPECT_EQ(xd(), 1.0);
        EXPECT_EQ(y(), 6.0);
        const double scale = vec(state().experiment.xScale)[0];
        if (keep == 1) {
            EXPECT_EQ(row("der(x)").value, 0.0);
            EXPECT_EQ(row("y").value, 0.0);
            EXPECT_EQ(row("der(x)").kind, 2);
            EXPECT_EQ(row("der(x)").weight, 0.7);
            EXPECT_EQ(scale, 1.0);
        } else {
            // The table now holds the calculated point. The reset turned the derivative's kind
            // from 2 into 1 and cleared its weight.
            EXPECT_EQ(row("der(x)").value, 1.0);
            EXPECT_EQ(row("y").value, 6.0);
            EXPECT_EQ(row("x").value, 1.0);
            EXPECT_EQ(row("der(x)").kind, 1);
            EXPECT_EQ(row("der(x)").weight, 0.0);
            EXPECT_EQ(scale, 5.0);
        }
    }
}

TEST_F(InitialValueCalculation, ResetKindsZeroKeepsTheKinds) {
    ASSERT_EQ(setUpModel(), 0);
    row("der(x)").kind = 2;
    row("der(x)").weight = 0.7;
    // This entry has no keepRecord argument: y in the table takes the calculated 6, while kind and
    // weight stay because resetKinds is 0.
    ASSERT_EQ(solvers::initialValueCalculationRun(&record(), 0), 0);
    EXPECT_EQ(row("der(x)").kind, 2);
    EXPECT_EQ(row("der(x)").weight, 0.7);
    EXPECT_EQ(row("y").value, 6.0);
}

TEST_F(InitialValueCalculation, TheContinueFlagFollowsEachRun) {
    ASSERT_EQ(setUpModel(), 0);
    // One row of kind 3 is enough to raise the flag.
    row("x").kind = 3;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(runFlags()[kernel::runflag::kTrimming], 1);
    // The second run, without such a row, must clear the flag itself; a flag left over from the
    // first would make it continue from known values and log that text.
    row("x").kind = 0;
    CapturedLog log;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(runFlags()[kernel::runflag::kTrimming], 0);
    EXPECT_EQ(log.all(), "");
}

TEST_F(InitialValueCalculation, KindThreeRowsWriteTheirValuesIntoTheKernel) {
    ASSERT_EQ(setUpModel(), 0);
    row("x").kind = 3;
    // The derivative follows from the new state: 2 - 4 = -2.
    row("x").value = 4;
    row("y").kind = 3;
    // An output can't be prescribed this way, since the evaluation computes it anew: 99 gives way
    // to 2 * 3 = 6.
    row("y").value = 99;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(x(), 4.0);
    // The model evaluated at the new state; its output replaced the start value.
    EXPECT_EQ(xd(), -2.0);
    EXPECT_EQ(y(), 6.0);
}

// The result-output flag of the model is raised only when lw and lres are
// both on; otherwise it stays as it was.
TEST_F(InitialValueCalculation, MarksTheResultOutputWhenBothFlagsAreOn) {
    ASSERT_EQ(setUpModel(), 0);
    for (const int lw : {0, 1}) {
        for (const int lres : {0, 1}) {
            SCOPED_TRACE(std::to_string(lw) + " " + std::to_string(lres));
            // Cleared before each run, because the calculation may raise the flag but doesn't
            // lower it; a 1 from an earlier pass would hide a missing or wrong condition.
            runFlags()[kernel::runflag::kOutputFlag] = 0;
            state().experiment.lw = lw;
            state().experiment.lres = lres;
            ASSERT_EQ(run(), 0);
            // The product is 1 only for the pair 1 and 1.
            EXPECT_EQ(runFlags()[kernel::runflag::kOutputFlag], lw * lres);
        }
    }
}

// The start value of an output reaches the model's own output part before
// the model is evaluated, not only the kernel's vector.
TEST_F(InitialValueCalculation, StartValuesOfOutputsReachTheModelsWork) {
    ASSERT_EQ(setUpModel(), 0);
    at("y").value = 42;
    // Forgets what the model saw during the set-up, so that the first entry afterwards comes from
    // the first evaluation of the run.
    model.seenY.clear();
    ASSERT_EQ(run(), 0);
    ASSERT_FALSE(model.seenY.empty());
    EXPECT_EQ(model.seenY.front(), 42.0);
}

// Both entry points must answer a null record with the failure code.
TEST_F(InitialValueCalculation, NullRecordFails) {
    EXPECT_EQ(solvers::initialValueCalculation(nullptr, 0, 1), 1);
    EXPECT_EQ(solvers::initialValueCalculationRun(nullptr, 0), 1);
}

TEST_F(InitialValueCalculation, CalculatedValuesOutsideTheirRangeAreWarnedAbout) {
    ASSERT_EQ(setUpModel(), 0);
    // Free tuners make the path a solve. The p2 row's start value lies in
    // its range, but the kernel's value behind it does not.
    row("p1").kind = 1;
    // The tuners p1 and x against the single residue y make 2 against 1, so this run optimizes.
    row("x").kind = 1;
    row("y").kind = 0;
    // The table's 5 lies within 4 to 6 and passes the check before the solve. The check afterwards
    // looks at the kernel's p2, which is 3, and gives the warning without failing the run.
    row("p2").value = 5;
    row("p2").minimum = 4;
    row("p2").maximum = 6;
    CapturedLog log;
    EXPECT_EQ(run(), 0);
    const std::string text = log.all();
    // Searches instead of comparing the whole log, because the solve writes its own texts as well.
    EXPECT_NE(text.find(warning("Calculated value p2 = 3.000000e+00 is not in the\nrequired range "
                                "4.000000e+00 ... 6.000000e+00\n")),
              std::string::npos)
        << text;
    // The table kept the start value.
    EXPECT_EQ(row("p2").value, 5.0);
}

// ---------------------------------------------------------------------------
// Evaluation at the start.

TEST_F(InitialValueCalculation, TerminateAtTheStartWithAndWithoutTheContinueFlag) {
    for (const int continuing : {0, 1}) {
        SCOPED_TRACE(continuing);
        TearDown();
        SetUp();
        // Lets the model ask for termination during the evaluation at the start. Without known
        // values that is an error, whereas a run continuing from them ignores the request and goes
        // on.
        model.terminateMode = 2;
        model.indicators = true;
        ASSERT_EQ(setUpModel(), 0);
        if (continuing == 1) row("x").kind = 3;
        CapturedLog log;
        const int result = run();
        if (continuing == 0) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(log.all(), "Error: Terminate command at starting point.\n" +
                                     error("error when evaluating model.\n"));
            // The failure ends the run before the start event is handled.
            EXPECT_EQ(model.eventCalls, 0);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(log.all(), kKnownValues +
                                     "Ignoring terminate at starting point and continuing "
                                     "simulating.\n");
            // The start event with the event step's pair: both the current time
            // on entry, the model asked for no time event.
            EXPECT_EQ(model.eventCalls, 1);
            EXPECT_EQ(state().driver.tTimeEvent, kernel::kNoTimeEvent);
            EXPECT_EQ(state().driver.tTimeLimit, 0.0);
        }
    }
}

TEST_F(InitialValueCalculation, FailedOutputsFailTheEvaluation) {
    // Set before the set-up, which must still succeed, so the failure first shows in the
    // calculation.
    model.failMode = 1;
    ASSERT_EQ(setUpModel(), 0);
    CapturedLog log;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(log.all(), error("error when evaluating model.\n"));
}

TEST_F(InitialValueCalculation, DaeResidualsLeaveTheStartDerivatives) {
    model.ftype = 1;
    ASSERT_EQ(setUpModel(), 0);
    // A mark that the evaluation must leave alone. For a DAE the derivatives are input to the
    // residuals, so writing a residual into xd would destroy the start value, while y is still
    // computed.
    vec(state().experiment.xd)[0] = 0.25;
    double* x = vec(state().experiment.x).data();
    double* xd = vec(state().experiment.xd).data();
    double* y = vec(state().layout.current.y).data();
    double w = 0;
    ASSERT_EQ(solvers::ivcEvaluateModel(x, nullptr, xd, y, &w, 0), 0);
    EXPECT_EQ(xd[0], 0.25);
    EXPECT_EQ(y[0], 6.0);
}

// ---------------------------------------------------------------------------
// Indicators and events.

struct CrossingCase {
    // Direction that counts: 1 for falling through zero, -1 for rising, 0 for both. Another value,
    // such as 5, counts neither.
    int hcross;
    // Indicator values at the save and at the event check that follows. Without a change of sign,
    // as from 1 to 1, nothing is counted.
    double before, after;
    // Expected count, 1 or 0. It serves as the event result, both root marks and the number of
    // event calls.
    int counted;
};

TEST_F(InitialValueCalculation, CrossingsCountByTheirDirection) {
    const CrossingCase cases[] = {
        {1, 1, -1, 1},  {1, -1, 1, 0}, {-1, 1, -1, 0}, {-1, -1, 1, 1},
        {0, 1, -1, 1},  {0, -1, 1, 1}, {5, 1, -1, 0},  {1, 1, 1, 0},
    };
    for (const CrossingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hcross << ": " << c.before << " -> " << c.after);
        TearDown();
        SetUp();
        model.indicators = true;
        ASSERT_EQ(setUpModel(), 0);
        int ierr = 0;
        // Must run before the directions are read: the checks below expect it to have filled them,
        // 1 for the first of the pair and -1 for the second.
        kernel::aadsCheckSettings(&ierr);
        ASSERT_EQ(ierr, 0);
        const std::span<int> hcross = kernel::storageInts(state().layout.JCROSS);
        // The start set the pair's directions; the case sets both.
        EXPECT_EQ(hcross[0], 1);
        EXPECT_EQ(hcross[1], -1);
        // Overwrites both directions with the same value, so that the two root marks must agree.
        hcross[0] = hcross[1] = c.hcross;
        model.indicator = c.before;
        // Stores the indicators as the previous values against which the next check looks for a
        // change of sign.
        ASSERT_EQ(solvers::ivcSaveIndicators(), 0);
        const std::span<double> previous = vec(state().layout.previous.z);
        EXPECT_EQ(previous[0], c.before);

        model.indicator = c.after;
        // Taken before the call, because the counter has to rise by exactly one whether or not a
        // crossing is found.
        const int writes = runFlags()[kernel::runflag::kChangeCounter];
        solvers::InitialValueData d;
        solvers::initialValueDataInit(d);
        // Neither 0 nor 1, so a result that was not written would be noticed.
        int event = -1;
        CapturedLog log;
        EXPECT_EQ(solvers::ivcHandleEvents(&event, &d), 0);
        EXPECT_EQ(event, c.counted);
        EXPECT_EQ(runFlags()[kernel::runflag::kChangeCounter], writes + 1);
        const std::span<int> roots = kernel::storageInts(state().layout.JROOT);
        EXPECT_EQ(roots[0], c.counted);
        EXPECT_EQ(roots[1], c.counted);
        // The new value replaces the saved one in every case, so a later check starts from here
        // and doesn't count the same crossing again.
        EXPECT_EQ(previous[0], c.after);
        EXPECT_EQ(model.eventCalls, c.counted);
        EXPECT_EQ(log.all(), c.counted == 1 ? "Handling event during initialization\n" : "");
    }
}

TEST_F(InitialValueCalculation, HandleEventsPassesOnAFailedEvaluation) {
    model.indicators = true;
    model.failMode = 4;
    ASSERT_EQ(setUpModel(), 0);
    solvers::InitialValueData d;
    int event = -1;
    EXPECT_EQ(solvers::ivcHandleEvents(&event, &d), 1);
    // On failure the event result is still written: it changes from -1 to 0.
    EXPECT_EQ(event, 0);
    EXPECT_EQ(solvers::ivcHandleEvents(&event, nullptr), 1);
}

TEST_F(InitialValueCalculation, TunersReachTheModelThroughTheirReferences) {
    ASSERT_EQ(setUpModel(), 0);
    solvers::InitialValueData d;
    // The count must be set before the allocation, which sizes the arrays by it.
    d.nTuner = 1;
    ASSERT_EQ(solvers::initialValueDataAllocate(d), 0);
    // A tuner reference points straight at the kernel's storage. The evaluation copies the tuner
    // through it, so p2 becomes 10 and y becomes 2 * 10 = 20.
    d.tunerReference[0] = state().storage.realParameters + 1;  // p2
    d.tuner[0] = 10;
    ASSERT_EQ(solvers::ivcEvaluateTuners(1, &d), 0);
    EXPECT_EQ(p(1), 10.0);
    EXPECT_EQ(y(), 20.0);
    EXPECT_EQ(solvers::ivcEvaluateTuners(0, nullptr), 1);
}

// ---------------------------------------------------------------------------
// Derivatives, outputs and the analytic Jacobian.

TEST_F(InitialValueCalculation, DerivativesAndOutputs) {
    // The start state differs from the argument on purpose. The state 1.5 gives 2 - 1.5 = 0.5,
    // while the start state 0.5 would give 1.5, so the result shows which one was used.
    model.x0 = 0.5;
    ASSERT_EQ(setUpModel(), 0);
    double x = 1.5, xd = 0, y = 0;
    ASSERT_EQ(solvers::evalDerivativesOutputs(&x, nullptr, &xd, &y), 0);
    EXPECT_EQ(xd, 0.5);
    EXPECT_EQ(y, 6.0);
    model.failMode = 2;
    CapturedLog log;
    EXPECT_EQ(solvers::evalDerivativesOutputs(&x, nullptr, &xd, &y), 1);
    EXPECT_EQ(log.all(), error("error when evaluating model.\n"));
}

TEST_F(InitialValueCalculation, AnalyticJacobianPacksTheFourBlocks) {
    struct Case {
        bool input, output;
        // With one state, input and output the order is df/dx, dy/dx, df/du, dy/du: {-1, 5, 1, 7}.
        // Without the output the column gets shorter, leaving {-1, 1}; without the input the
        // second column is gone, leaving {-1, 5}.
        std::vector<double> matrix;  // column-major
    };
    const Case cases[] = {
        {true, true, {-1, 5, 1, 7}},
        {true, false, {-1, 1}},
        {false, true, {-1, 5}},
        {false, false, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << c.output);
        TearDown();
        SetUp();
        model.input = c.input;
        model.output = c.output;
        model.cx = 5;
        model.cu = 7;
        ASSERT_EQ(setUpModel(), 0);
        double x = 2, u = 0;
        // Sized to exactly the expected cells and filled with -99, so that a cell left unwritten
        // shows in the comparison.
        std::vector<double> matrix(c.matrix.size(), -99);
        ASSERT_EQ(solvers::evalLinearSystemAnalytic(&x, &u, matrix.data(), 1, model.nu(),
                                                    model.ny()),
                  0);
        EXPECT_EQ(matrix, c.matrix);
        EXPECT_EQ(model.jacobianA, nullptr);  // the arguments were cleared after the call
    }
}

TEST_F(InitialValueCalculation, AnalyticJacobianWithoutStatesOrOnFailure) {
    model.input = true;
    ASSERT_EQ(setUpModel(), 0);
    double x = 2, u = 0;
    double matrix[4] = {-99, -99, -99, -99};
    // The kernel's own number of states decides here, although the arguments still say 1: the call
    // succeeds and leaves the matrix untouched.
    state().sizes.NEQ = 0;
    EXPECT_EQ(solvers::evalLinearSystemAnalytic(&x, &u, matrix, 1, 1, 1), 0);
    EXPECT_EQ(matrix[0], -99);
    // Restored so that the next call gets as far as evaluating the model, which then fails.
    state().sizes.NEQ = 1;
    model.failMode = 2;
    EXPECT_EQ(solvers::evalLinearSystemAnalytic(&x, &u, matrix, 1, 1, 1), 1);
}

// ---------------------------------------------------------------------------
// The record, its table and its printout.

TEST(InitialValueData, InitAllocateAndFree) {
    // The counts are 2 tuners, 1 residue and 1 desired value, and nFunction is the sum of the last
    // two. Tuner and residue each have one cell more than their count.
    solvers::InitialValueData d;
    d.nTuner = 2;
    d.nResidue = 1;
    d.nDesired = 1;
    ASSERT_EQ(solvers::initialValueDataAllocate(d), 0);
    EXPECT_EQ(d.nFunction, 2);
    // One block in its order: tuner (3), eight tuner vectors, residue (2),
    // fixedOutput, residueScale, then the three desired vectors.
    const double* b = d.doubleBlock.get();
    // The offsets add up as 3 + 8 * 2 = 19 for residue, 19 + 2 = 21 for fixedOutput, then 22 and
    // 23. Next, outputScale takes nFunction = 2 cells, which puts desiredOutput at 25. The
    // reference block is shared in the same manner: 2 tuners, then 1 residue, then the desired
    // values.
    EXPECT_EQ(d.tuner, b);
    EXPECT_EQ(d.tunerScale, b + 3);
    EXPECT_EQ(d.desiredTuner, b + 3 + 7 * 2);
    EXPECT_EQ(d.residue, b + 3 + 8 * 2);
    EXPECT_EQ(d.fixedOutput, b + 21);
    EXPECT_EQ(d.residueScale, b + 22);
    EXPECT_EQ(d.outputScale, b + 23);
    EXPECT_EQ(d.desiredOutput, b + 25);
    EXPECT_EQ(d.residueReference, d.tunerReference + 2);
    EXPECT_EQ(d.desiredReference, d.tunerReference + 3);
    solvers::initialValueDataFree(d);
    EXPECT_EQ(d.tuner, nullptr);
    EXPECT_EQ(d.nTuner + d.nResidue + d.nDesired + d.nFunction, 0);
    EXPECT_FALSE(d.doubleBlock);
    // Freeing an empty record again must do no harm.
    solvers::initialValueDataFree(d);

    // No tuners and no residues: only the double block (the two criterion cells).
    ASSERT_EQ(solvers::initialValueDataAllocate(d), 0);
    EXPECT_TRUE(d.doubleBlock);
    EXPECT_FALSE(d.referenceBlock);
    EXPECT_FALSE(d.tunerNames);
    // Values other than the defaults, so that the reset by the initialisation can be seen; it also
    // releases the block still held.
    d.tunerNameWidth = 9;
    d.tolerance = 3;
    solvers::initialValueDataInit(d);
    EXPECT_EQ(d.tunerNameWidth, 1);
    EXPECT_EQ(d.tolerance, 1e-4);
    EXPECT_FALSE(d.doubleBlock);
}

TEST(InitialValueData, LongestText) {
    // A null entry is skipped and does not end the search, so the 4 of the third text is found. A
    // count of 0 or a null array gives 0.
    const char* texts[] = {"ab", nullptr, "abcd", ""};
    EXPECT_EQ(solvers::longestText(texts, 4), 4);
    EXPECT_EQ(solvers::longestText(texts, 1), 2);
    EXPECT_EQ(solvers::longestText(texts, 0), 0);
    EXPECT_EQ(solvers::longestText(nullptr, 3), 0);
}

// Fills a data record by hand, without model or solver, so that the numbers in the printed tables
// are known beforehand.
class InitialValueTexts : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        d.nTuner = 2;
        d.nResidue = 1;
        ASSERT_EQ(solvers::initialValueDataAllocate(d), 0);
        d.tunerNames[0] = "p1";
        d.tunerNames[1] = "p2";
        d.residueNames[0] = "y";
        d.tuner[0] = 2;
        d.tuner[1] = 3;
        // Gives the difference column |2 - 1| = 1 and |3 - 3.5| = 0.5.
        d.desiredTuner[0] = 1;
        d.desiredTuner[1] = 3.5;
        d.residue[0] = 0.25;
        // The cell behind the single residue holds the criterion, which the table prints as its
        // last line.
        d.residue[1] = 42;
        d.tunerNameWidth = 2;
        d.residueNameWidth = 1;
    }
    solvers::InitialValueData d;
};

TEST_F(InitialValueTexts, SolutionTableExactly) {
    CapturedLog log;
    solvers::initialValueDataTable(1, d);
    // With two tuners and one residue the second row has nothing to show on the right and ends
    // after the separator.
    const std::vector<std::string> expected = {
        "    tuners    values      |tuner-initial| | residues from  residue values\n",
        "    -----------------------------------------------------------------------\n",
        "    p1       2.000000e+00   1.000000e+00  |  y               2.500000e-01\n",
        "    p2       3.000000e+00   5.000000e-01  |\n",
        "    scaled criteria = 4.200000e+01\n",
    };
    ASSERT_EQ(log.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.entries[i].first, kernel::kInfo);
        EXPECT_EQ(log.entries[i].second, expected[i]);
    }
    log.entries.clear();
    // A first argument of 0 leaves out the criterion line, so one entry fewer is sent.
    solvers::initialValueDataTable(0, d);
    EXPECT_EQ(log.entries.size(), expected.size() - 1);
}

TEST_F(InitialValueTexts, LongNamesAreCutToTheTableWidth) {
    const std::string longName(600, 'n');
    // The record keeps only the pointer, so longName must outlive the table call.
    d.tunerNames[0] = longName.c_str();
    d.residueNames[0] = longName.c_str();
    d.tunerNameWidth = d.residueNameWidth = 600;
    CapturedLog log;
    solvers::initialValueDataTable(0, d);
    ASSERT_EQ(log.entries.size(), 4u);
    const std::string cut(200, 'n');
    // 204 is the indent of 4 blanks plus the 200 characters that remain of the name. The search
    // below makes sure that no 201st follows.
    EXPECT_EQ(log.entries[2].second.substr(0, 204), "    " + cut);
    EXPECT_EQ(log.entries[2].second.find(std::string(201, 'n')), std::string::npos);
    EXPECT_EQ(log.entries[2].second.back(), '\n');
    for (const auto& e : log.entries) EXPECT_LT(e.second.size(), 504u);
}

// In the order in which the printout sends them: the test without a stream joins them in this
// sequence and compares the whole log.
const std::vector<std::string> kHeadings = {
    "\n... Initial tuner values:\n",
    "\n... Magnitude of Tuners for optimization:\n",
    "\n... Tuner weights for optimization:\n",
    "\n... Desired tuner values for optimization:\n",
    "\n... Minimum tuner values for optimization:\n",
    "\n... Maximum tuner values for optimization:\n",
    "\n... Initial values of FIXED explicit solvable variables (der(x), y):\n",
    "\n... Magnitude of FIXED explicit solvable variables:\n",
    "\n... Required values of FIXED explicit solvable variables:\n",
    "\n... Initial residue values:\n",
    "\n... Initial values of DESIRED explicit solvable variables (der(x), y):\n",
    "\n... Pre-defined values of DESIRED explicit solvable variables:\n",
    "\n... Magnitude of DESIRED explicit solvable variables for optimization:\n",
    "\n... Weights of DESIRED explicit solvable variables:\n",
};

TEST_F(InitialValueTexts, PrintoutWithoutAStreamSendsOnlyTheHeadings) {
    // The precondition of this test: with a stream set, the vectors would be written there as
    // well.
    ASSERT_EQ(kernel::logStream(), nullptr);
    CapturedLog log;
    solvers::initialValueDataPrint(d);
    std::string expected =
        "\nInitial value data structure:\n\n  number of tuners           : 2\n  number of "
        "residue equations: 1\n  number of desired values   : 0\n\n";
    for (const auto& h : kHeadings) expected += h;
    EXPECT_EQ(log.all(), expected);
}

TEST_F(InitialValueTexts, PrintoutWritesTheVectorsOnTheStream) {
    // The vectors go to this stream while the headings still go to the log, so the two are checked
    // separately.
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    state().output.outputStream = stream;
    CapturedLog log;
    solvers::initialValueDataPrint(d);
    const std::string body = testsupport::streamContents(stream);
    std::fclose(stream);
    // Cleared because the kernel state would otherwise keep a pointer to a closed stream.
    state().output.outputStream = nullptr;
    // The 14 headings and two further entries.
    EXPECT_EQ(log.entries.size(), 16u);
    EXPECT_EQ(body.find("double tuner(2,1)\n"), 0u) << body;
    EXPECT_NE(body.find("   # p1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("double residue(1,1)\n"), std::string::npos) << body;
    EXPECT_NE(body.find("   # y\n"), std::string::npos) << body;
    // A vector of length 0 still gets its declaration line.
    EXPECT_NE(body.find("double outputWeight(0,1)\n"), std::string::npos) << body;
}

TEST_F(InitialValueCalculation, SixHundredCharacterNameStaysInItsBuffer) {
    // Set before the set-up, since the row is looked up by this name afterwards.
    model.p1Name = std::string(600, 'q');
    ASSERT_EQ(setUpModel(), 0);
    InitialValueRow& p1 = row(model.p1Name.c_str());
    // The row's value 2 lies far below 5, which forces the range message that contains the name.
    p1.minimum = 5;
    p1.maximum = 6;
    CapturedLog log;
    EXPECT_EQ(run(), 1);
    ASSERT_EQ(log.entries.size(), 3u);
    // The message arrives in three entries with the text in the middle one. The name is cut to 400
    // characters there, and the numbers after it must still be complete.
    EXPECT_EQ(log.entries[1].second, "Initial value " + std::string(400, 'q') +
                                         " = 2.000000e+00 is not in the\ndefined range "
                                         "5.000000e+00 ... 6.000000e+00\n");
}

}  // namespace
