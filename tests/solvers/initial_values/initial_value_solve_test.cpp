// The solve paths of the initial-value calculation on the small test model:
// der(x) = p1 - x, y = p1 * p2.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "kernel/state/kernel_state.h"
#include "solvers/initial_values/initial_value_calculation.h"
#include "solvers/optimizer/optimizer.h"
#include "solvers/optimizer/optimizer_state.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/trim_model.h"

namespace {

using kernel::InitialValueRow;
using testsupport::CapturedLog;

// Starts the error texts expected in the log. Checks that know a whole message use error(), which
// closes it with a newline; where a varying number follows, kErr is joined to the beginning of the
// message alone.
const std::string kErr = "\n... Error message from ?????\n";
std::string error(const std::string& text) { return kErr + text + "\n"; }

// The count in this text is 1, so it serves the set-ups that leave one equation to the nonlinear
// solver, such as y = 6 with p2 free.
const std::string kNonlinearAnnounce =
    "... solving initial value problem with non-linear equation solver\n    (1 non-linear "
    "equations, tolerance=1.000000e-06).\n";
const std::string kSolvedLong = "\nINITIAL VALUE PROBLEM SUCCESSFULLY SOLVED\n  Solution:\n";
const std::string kSoFar =
    "\n... Solution to initial value problem found so far (before error occured):\n";

// In these set-ups kind 0 holds a value, kind 1 leaves it to be found from a start value, and kind
// 2 asks for a value with a weight without demanding it. Where the demanded der(x) and y match the
// free parameters in number, the nonlinear solver runs first; the other mixes go to the optimizer.
class InitialValueSolve : public testsupport::TrimModelFixture {
protected:
    void SetUp() override {
        TrimModelFixture::SetUp();
        ASSERT_EQ(setUpModel(), 0);
    }
    // The row's kind, value and weight; the kernel starts from the value too.
    void set(const char* name, int kind, double value, double weight = 0.0) {
        InitialValueRow& r = row(name);
        r.kind = static_cast<std::int8_t>(kind);
        r.value = value;
        // The default weight is 0, so setting a row again without a weight clears an earlier one.
        r.weight = weight;
        // A string compares characters, where comparing the bare pointer with a literal would
        // compare addresses. der(x) and y get no kernel value, because the model computes them
        // from p1, p2 and x.
        const std::string n = name;
        if (n == "p1") vec(state().storage.realParameters)[0] = value;
        if (n == "p2") vec(state().storage.realParameters)[1] = value;
        if (n == "x") vec(state().experiment.x)[0] = value;
    }
    // The tests expect 0 for success, 1 when the optimizer fails too, and -1 when it stops at its
    // iteration limit.
    int run() { return solvers::initialValueCalculation(&record(), 0, 1); }
    // The search resumes one character after the start of the last match, so overlapping matches
    // would count separately; the event message counted here cannot overlap itself.
    int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

// x = 2 with der(x) = 0 forces p1 = 2, and y = 6 then forces p2 = 3: two equations for two
// unknowns, both started at 1.
TEST_F(InitialValueSolve, NonlinearPathFindsBothParameters) {
    set("p1", 1, 1.0);
    set("p2", 1, 1.0);
    set("x", 0, 2.0);
    set("der(x)", 0, 0.0);
    set("y", 0, 6.0);
    for (const bool summary : {false, true}) {
        SCOPED_TRACE(summary);
        // Bit 0x40 selects the long report, otherwise a short message is logged. Rows and
        // parameters are not set again for the second round, so that run begins from what the
        // first one left.
        state().experiment.debug = summary ? 0x40 : 0;
        CapturedLog log;
        EXPECT_EQ(run(), 0);
        EXPECT_NEAR(p(0), 2.0, 1e-6);
        EXPECT_NEAR(p(1), 3.0, 1e-6);
        EXPECT_NEAR(y(), 6.0, 1e-5);
        const std::string text = log.all();
        if (summary) {
            EXPECT_NE(text.find(kSolvedLong), std::string::npos) << text;
            EXPECT_NE(text.find("  Number of model evaluations                      = "),
                      std::string::npos);
            EXPECT_NE(text.find("  Norm of residue vector (should be close to zero) = "),
                      std::string::npos);
        } else {
            EXPECT_NE(text.find("... initial value problem successfully solved with "),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find(kSolvedLong), std::string::npos);
        }
    }
}

// With the rows' nominal values in the units of the problem, the nonlinear
// path runs the same iteration in any units: the same model evaluations and
// the same solution, relative to the unit.
TEST_F(InitialValueSolve, NonlinearPathTakesTheTunersNominalValues) {
    // In a unit u the solution is p1 = 2u, p2 = 3u and y = 6u*u. For u = 1e-6 that makes y =
    // 6e-12, far below a tolerance of 1e-6, so the residues need the nominal values to mean the
    // same as in ones. The result is the evaluation count read from the log, or -1 if the success
    // message is absent.
    const auto solve = [this](double unit, bool nominal) {
        model = testsupport::TrimModel{};
        // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value, which
        // does not compile in a lambda that returns a count.
        EXPECT_EQ(setUpModel(), 0);
        set("p1", 1, 1.0 * unit);
        set("p2", 1, 1.5 * unit);
        set("x", 0, 2.0 * unit);
        set("der(x)", 0, 0.0);
        set("y", 0, 6.0 * unit * unit);
        if (nominal) {
            row("p1").nominal = row("p2").nominal = row("x").nominal = unit;
            row("der(x)").nominal = unit;
            row("y").nominal = unit * unit;
        }
        CapturedLog log;
        EXPECT_EQ(run(), 0) << log.all();
        EXPECT_NEAR(p(0) / unit, 2.0, 1e-6);
        EXPECT_NEAR(p(1) / unit, 3.0, 1e-6);
        const std::string text = log.all();
        const std::string said = "successfully solved with ";
        const std::size_t at = text.find(said);
        EXPECT_NE(at, std::string::npos) << text;
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + said.size());
    };
    const int inOnes = solve(1.0, false);
    // Guards the comparison below: runs without a success message would all return -1 and look
    // equal.
    EXPECT_GT(inOnes, 0);
    for (const double unit : {1e-6, 1e6}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(solve(unit, true), inOnes);
    }
}

// One equation for two free parameters: der(x) = 0 fixes p1 = 2 and leaves p2 to its desired
// value. Since p2 does not enter der(x), p2 = 1 can be met without disturbing the residue.
TEST_F(InitialValueSolve, OptimizerMeetsTheDesiredValueUnderTheResidue) {
    set("p1", 1, 1.0);
    set("p2", 2, 1.0, 1.0);
    set("x", 0, 2.0);
    set("der(x)", 0, 0.0);
    set("y", 1, 0.0);
    CapturedLog log;
    EXPECT_EQ(run(), 0);
    EXPECT_NEAR(p(0), 2.0, 1e-6);
    EXPECT_NEAR(p(1), 1.0, 1e-6);
    const std::string text = log.all();
    EXPECT_NE(text.find("... initial value problem successfully solved\n    ("), std::string::npos)
        << text;
    EXPECT_EQ(solvers::optimizerGroup(state()).lastError, 0);
}

// With p1 held at 0, y = 0 * p2 stays 0 whatever p2 is, so the demanded 6 is out of reach and the
// residue does not react to the only unknown. der(x) is left free and comes to -2.
TEST_F(InitialValueSolve, NoRootFailsBothPaths) {
    set("p1", 0, 0.0);
    set("p2", 1, 1.0);
    set("x", 0, 2.0);
    set("der(x)", 1, 0.0);
    set("y", 0, 6.0);
    CapturedLog log;
    const int result = run();
    const std::string text = log.all();
    EXPECT_EQ(result, 1);
    // The nonlinear path: its partial solution, then its failure with the reason.
    const std::size_t first = text.find(kSoFar);
    ASSERT_NE(first, std::string::npos) << text;
    // The last announcement at or before the partial solution is at position 0, so it opens the
    // log and is not repeated.
    EXPECT_EQ(text.rfind(kNonlinearAnnounce, first), 0u);
    const std::size_t notFound =
        text.find(kErr + "SOLUTION TO INITIAL VALUE PROBLEM NOT FOUND\n   Number of model "
                         "evaluations                      = ");
    ASSERT_NE(notFound, std::string::npos) << text;
    // The search starts at the failure text, so a norm logged earlier does not count. The norm is
    // 1 and not the 6 by which y misses, so it is a scaled value.
    EXPECT_NE(text.find("Norm of residue vector (should be close to zero) = 1.000000e+00\n"
                        "Iteration is not making good progress.\n",
                        notFound),
              std::string::npos)
        << text;
    const std::size_t fallback =
        text.find(error("NON LINEAR SOLVER FAILED TRYING OPTIMIZATION ROUTINE\n"));
    ASSERT_NE(fallback, std::string::npos) << text;
    // The optimizer's failure, its reason from the number of its report: with
    // no slope in the residue the first step is zero.
    EXPECT_NE(text.find(error("NON LINEAR SOLVER FAILED TRYING OPTIMIZATION ROUTINE\n") + kSoFar),
              std::string::npos);
    EXPECT_EQ(solvers::optimizerGroup(state()).lastError, solvers::kSqpUpdateDivision);
    // Starting at the fallback message skips the partial solution of the nonlinear path, which has
    // the same heading.
    const std::size_t second = text.find(kSoFar, fallback);
    ASSERT_NE(second, std::string::npos) << text;
    const std::string optimizerPart = text.substr(second);
    // The closing newline makes the count exactly 1; without it 10 or 12 would match as well.
    EXPECT_NE(optimizerPart.find("  Number of iterations for optimization            = 1\n"),
              std::string::npos);
    EXPECT_NE(optimizerPart.find("  Norm of scaled residue vector (should be near 0) = "
                                 "1.000000e+00\n  Division by zero in LDL update\n"),
              std::string::npos)
        << optimizerPart;
    // The table keeps the start values, the kernel is left at the last point.
    EXPECT_EQ(row("p2").value, 1.0);
}

TEST_F(InitialValueSolve, FailedFirstEvaluationEndsTheNonlinearPath) {
    set("p1", 1, 1.0);
    set("x", 0, 2.0);
    set("der(x)", 0, 0.0);
    set("y", 1, 0.0);
    // SetUp() has already run setUpModel() with a working model, so the failures begin with the
    // calculation.
    model.failMode = 2;
    CapturedLog log;
    EXPECT_EQ(run(), 1);
    const std::string text = log.all();
    // No solver report of the nonlinear path: it ends at its first evaluation.
    EXPECT_EQ(text.find(kSoFar + "    tuners"), text.find(kSoFar));
    // Finding the whole chain at position 0 means that announcement, evaluation error and fallback
    // follow each other with nothing in between.
    EXPECT_EQ(text.find(kNonlinearAnnounce + error("error when evaluating model.\n") +
                        error("NON LINEAR SOLVER FAILED TRYING OPTIMIZATION ROUTINE\n")),
              0u)
        << text;
    // Without any successful evaluation the residue equations have no slope.
    EXPECT_NE(text.find("  Initial value problem not well-defined (residue equations singular)\n"),
              std::string::npos)
        << text;
}

// No equation is demanded: der(x) is free and y = 6 is only desired, so the optimizer has a
// criterion but no residue. The failing evaluations must not pass for a criterion of zero.
TEST_F(InitialValueSolve, DesiredValuesAloneWithEveryEvaluationFailing) {
    set("p1", 1, 1.0);
    set("p2", 0, 3.0);
    set("x", 0, 2.0);
    set("der(x)", 1, 0.0);
    set("y", 2, 6.0, 1.0);
    model.failMode = 2;
    CapturedLog log;
    EXPECT_EQ(run(), 1);
    const std::string text = log.all();
    // The long and the short success message differ in case, so both spellings are ruled out.
    EXPECT_EQ(text.find("SUCCESSFULLY SOLVED"), std::string::npos) << text;
    EXPECT_EQ(text.find("successfully solved"), std::string::npos) << text;
    EXPECT_NE(text.find("  Value of scaled criteria                         = 1.000000e+100\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  The model could not be evaluated at the point reached\n"),
              std::string::npos)
        << text;
}

// An indicator that keeps changing sign would ask for another pass without end, so each path has a
// limit, 10 event passes for the nonlinear solver and 11 for the optimizer. Reaching it is no
// error: the result is still 0 with p1 = 2.
TEST_F(InitialValueSolve, EventsRepeatThePassesUpToTheirLimits) {
    struct Case {
        const char* name;
        bool optimize;
        int passes;
    };
    for (const Case& c : {Case{"Nonlinear", false, 10}, Case{"Optimizer", true, 11}}) {
        SCOPED_TRACE(c.name);
        // The fixture has set up the default model, so the set-up is repeated with the indicators
        // switched on.
        model = testsupport::TrimModel{};
        model.indicators = true;
        ASSERT_EQ(setUpModel(), 0);
        set("p1", 1, 1.0);
        set("x", 0, 2.0);
        set("der(x)", 0, 0.0);
        set("y", c.optimize ? 2 : 1, 2.0, 1.0);
        if (c.optimize) set("p2", 1, 1.0);
        // Every indicator evaluation sees the sign opposite to the last one.
        model.flipIndicator = true;
        CapturedLog log;
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(count(log.all(), "Handling event during initialization\n"), c.passes);
        EXPECT_EQ(model.eventCalls, c.passes);
        EXPECT_NEAR(p(0), 2.0, 1e-6);
    }
}

TEST_F(InitialValueSolve, RangesDecideBoundsScalingAndUnscalingTogether) {
    // p1 has a range with an unbounded top, p2 a range switched off
    // (minimum = maximum); both must reach their solution, neither clamped
    // to [-1, 1] nor reset to its minimum.
    set("p1", 1, 5.0);
    row("p1").minimum = 0;
    // Scaling p1 by a width of 1e31 would shrink the way from the start value 5 to the solution 2
    // to about 3e-31.
    row("p1").maximum = 1e31;
    set("p2", 2, 1.5, 1.0);
    // Taken as a real range, 4 to 4 would have no width to divide by and would pin p2 to 4, away
    // from its desired 1.5.
    row("p2").minimum = 4;
    row("p2").maximum = 4;
    set("x", 0, 2.0);
    set("der(x)", 0, 0.0);
    set("y", 1, 0.0);
    CapturedLog log;
    EXPECT_EQ(run(), 0) << log.all();
    EXPECT_NEAR(p(0), 2.0, 1e-6);
    EXPECT_NEAR(p(1), 1.5, 1e-6);
}

TEST_F(InitialValueSolve, ScaledTunerStaysInItsRange) {
    // The residue asks for p1 = 2, the range allows at most 1.5.
    set("p1", 1, 1.0);
    row("p1").minimum = 0;
    row("p1").maximum = 1.5;
    set("p2", 2, 3.0, 1.0);
    set("x", 0, 2.0);
    set("der(x)", 0, 0.0);
    set("y", 1, 0.0);
    CapturedLog log;
    // No feasible point: the optimizer ends at its iteration limit.
    EXPECT_EQ(run(), -1);
    EXPECT_NE(log.all().find("  Number of iterations (=201) exceeded maximum number of "
                             "iterations.\n"),
              std::string::npos);
    // At the upper limit der(x) is still 1.5 - 2 = -0.5. The limits are checked on the unscaled
    // parameter without any tolerance, so scaling back may not overshoot even by rounding.
    EXPECT_GE(p(0), 0.0);
    EXPECT_LE(p(0), 1.5);
}

}  // namespace
