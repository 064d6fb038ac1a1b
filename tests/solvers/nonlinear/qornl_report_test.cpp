/*
 * Checks the texts that the nonlinear solver's failure report and its logging wrappers write, and
 * the counters and flags they leave behind. The kernel log is captured as pairs of unit and text,
 * so a test pins down the unit, the split into entries and their order as well as the wording. The
 * report tests call the report function directly with made-up solver results. The wrapper tests
 * drive a real solve by reverse communication: a call sets a request code, the test answers it in
 * the shared arrays, and this repeats until the code is no longer positive. Both fixtures start
 * from fresh kernel state, since the wrappers and the tag registry use state of the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kernel/driver/solver_services.h"
#include "kernel/files/diagnostics.h"
#include "kernel/state/kernel_state.h"
#include "solvers/nonlinear/qornl.h"
#include "tests/solvers/nonlinear/qornl_problems.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;
using Entries = std::vector<std::pair<int, std::string>>;

class Report : public testsupport::FreshKernelState {};

// The entries of lines on unit 1: each line, then "\n".
Entries warningLines(const std::vector<std::string>& lines) {
    // Line and line end are separate entries here, so n lines give 2n entries. Index arithmetic on
    // the captured log has to count both.
    Entries e;
    for (const std::string& l : lines) {
        e.emplace_back(1, l);
        e.emplace_back(1, "\n");
    }
    return e;
}

// Unit 0 differs from unit 1: the line end is part of the text, so each line is a single entry.
Entries infoLines(const std::vector<std::string>& lines) {
    Entries e;
    for (const std::string& l : lines) e.emplace_back(0, l + "\n");
    return e;
}

// Takes the left side by value, so a chain of sums keeps appending to one temporary. Entries is an
// alias of a standard type, so argument-dependent lookup does not find this operator; it has to
// stay in the namespace of the tests that use it.
Entries operator+(Entries a, const Entries& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Nine elements, hence 18 entries on unit 1. Some elements hold a line end in the middle and still
// count as one entry; adjacent literals without a comma between them belong to the same element,
// so a comma added there would change the expected split.
const std::vector<std::string> kHelpDuringSimulation = {
    "  Common causes:",
    "   * The system of equations has no solution - the residual will be above zero.\n"
    "     - In some cases the event-logic can cause this.",
    "   * Starting values are too far from the solution.\n"
    "     - In rare cases this could occur at events.",
    "   * The equations are too discontinuous for the nonlinear solver - the residual will have "
    "knees.\n"
    "     - Likely caused by over-using noEvent.",
    "",
    "  To get more information consider the options:",
    "   * the translation setting: generate a listing of the translated model code",
    "   * the translation setting: list non-linear iteration variables",
    "   * The debug settings for nonlinear solver diagnostics",
};

// One complete set of arguments for the report, with defaults that give the full report during
// simulation. A test changes only the members its case is about. The scalars are members because
// the report takes them by address.
struct ReportArgs {
    double time = 2.5;
    int system = 1;
    int info = 2;
    int n = 3;
    int type = 2;
    double tol = 1e-10;
    std::vector<double> x = {1, 2, 3};
    std::vector<double> fvec = {0.5, -0.25, 0.25};
    std::vector<int> residues = {7};
    std::vector<int> jacobians = {2};
    int systems = 1;
    // The triangular factor packed into n(n+1)/2 = 6 values, with the diagonal at indices 0, 3 and
    // 5. The expected estimates follow from the diagonal alone: inverse norm 1/0.5 = 2 and
    // condition 2/0.5 = 4. The nines are off-diagonal and would show up in the numbers if they
    // were read as diagonal entries.
    std::vector<double> r = {2, 9, 9, 1, 9, 0.5};  // diagonal 2, 1, 0.5
    const char* tag = "tag of the system";
    int simulation = 1;
    int flags = 0x40;

    // An empty r is passed as a null pointer, which is how a case says that there is no factor to
    // assess. Without names the solution is printed as one braced list, with names as one line per
    // variable. helpPrinted is read and written by the report and may be null.
    void run(int* helpPrinted, const char* const* names = nullptr) {
        solvers::reportNonlinearFailure(&time, &system, &info, &n, &type, &tol, x.data(),
                                        fvec.data(), residues.data(), jacobians.data(), &systems,
                                        names, r.empty() ? nullptr : r.data(), tag, simulation,
                                        flags, helpPrinted);
    }
};

TEST_F(Report, WholeReportDuringSimulation) {
    CapturedLog log;
    ReportArgs args;
    int help = 0;
    args.run(&help);
    // The numbers in the texts come from the defaults: the limit 800 is 200 * (3 + 1) for type 2
    // with n = 3, and the 1-norm is 0.5 + 0.25 + 0.25 = 1. Headings go to unit 1 but the vectors
    // to unit 0, which is why the two helpers alternate at the end.
    const Entries expected =
        warningLines({"\nERROR: Failed to solve nonlinear system using Newton solver.",
                      "  Time: 2.5", "  tag of the system", ""}) +
        warningLines(kHelpDuringSimulation) +
        warningLines({"", "  The nonlinear solver stopped since:",
                      "   * Number of calls to nonlinear solver QorNL has reached or exceeded",
                      "     the maximum allowed number of function calls= 800",
                      "  Accumulated number of residual calculations: 7",
                      "  Accumulated number of symbolic Jacobian calculations: 2", "",
                      "  Jacobian inverse norm estimate: 2\n  Condition number estimate: 4",
                      "  1-norm of the residual = 1", "", "  Last value of the solution:"}) +
        infoLines({"{ 1, 2, 3 }"}) + warningLines({"  Last value of the residual:"}) +
        infoLines({"    { 0.5, -0.25, 0.25 }"}) + warningLines({" "});
    EXPECT_EQ(log.entries, expected);
    EXPECT_EQ(help, 1);

    // The second failure of the run points back at the first.
    log.entries.clear();
    // help is still 1 from the first report, and that value selects the short reference in place
    // of the long list of causes.
    args.run(&help);
    // Stops the test before the fixed indices below could read past the end.
    ASSERT_GT(log.entries.size(), 10u);
    // The four heading lines fill entries 0 to 7, two each, so entry 8 is the fifth line, entry 9
    // its line end and entry 10 the blank line that follows.
    EXPECT_EQ(log.entries[8].second,
              "  For debugging help refer to the first error message of this type.");
    EXPECT_EQ(log.entries[10], (std::pair<int, std::string>{1, ""}));
}

TEST_F(Report, Variants) {
    // The texts in present and absent are compared with whole entries, not searched for as parts.
    // A text with a line end inside must therefore be given in full, and an absent text only rules
    // out that exact entry.
    struct Case {
        const char* name;
        int info;
        int flags;
        int simulation;
        int n;
        std::vector<double> r;
        std::vector<double> fvec;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each stop reason is requested with a different flag bit, and flags 0 leaves it out while the
    // assessment stays. The assessment cases vary the diagonal and the residual: a middle entry of
    // 0 is singular, 1e-7 gives a condition of 2/1e-7 = 2e7, and the 1-norm is 3e-4 or 1e-4 for a
    // small residual and 1e7 for a large one. An infinite residual stands for no successful
    // evaluation.
    const Case cases[] = {
        {"flags 0: no stop reason, assessment kept",
         2,
         0,
         1,
         3,
         {2, 9, 9, 1, 9, 0.5},
         {1, 1, 1},
         {"  Jacobian inverse norm estimate: 2\n  Condition number estimate: 4",
          "  1-norm of the residual = 3"},
         {"  The nonlinear solver stopped since:",
          "  Accumulated number of residual calculations: 7"}},
        {"tolerance",
         3,
         0x100,
         1,
         3,
         {2, 9, 9, 1, 9, 0.5},
         {1, 1, 1},
         {"   * The tolerance of 1E-10 is too small. No further improvement",
          "     in the approximate solution is possible."},
         {}},
        {"no progress",
         4,
         0x80,
         1,
         3,
         {2, 9, 9, 1, 9, 0.5},
         {1, 1, 1},
         {"   * Iteration is not making good progress."},
         {}},
        {"improper input",
         0,
         0x20000,
         1,
         3,
         {2, 9, 9, 1, 9, 0.5},
         {1, 1, 1},
         {"  The nonlinear solver stopped due to:",
          "   * Improper input parameters (wrong initialization)"},
         {}},
        {"unknown INFO",
         7,
         0x40,
         1,
         3,
         {2, 9, 9, 1, 9, 0.5},
         {1, 1, 1},
         {"  Argument INFO = 7 of solver QorNL is wrong."},
         {}},
        {"singular, small residual, simulation",
         4,
         0,
         1,
         3,
         {2, 9, 9, 0, 9, 0.5},
         {1e-4, 1e-4, 1e-4},
         {"  The Jacobian is estimated to be singular.",
          "  The estimates indicate that the Jacobian is close to singular, suggesting that there "
          "is no solution.",
          "   - Especially since the norm of the last residual vector is small.",
          "   - Check if any variable has reached its physical limit."},
         {}},
        {"ill-conditioned during initialization",
         4,
         0,
         0,
         3,
         {2, 9, 9, 1e-7, 9, 0.5},
         {1e-4, 1e-4, 1e-4},
         {"  During initialization at time: 2.5",
          "   - Especially since the norm of the last residual vector is small.",
          "  Especially consider the first two items above when the nonlinear solver fails during "
          "initialization."},
         {"   - Check if any variable has reached its physical limit."}},
        {"small residual, regular Jacobian",
         4,
         0,
         1,
         3,
         {2, 9, 9, 1, 9, 0.5},
         {1e-4, 0, 0},
         {"  The residual is small, but it is not clear that it is close to a singular point.\n"
          "   - It could be that there are discontinuities (knees)."},
         {"  The residual is large, using better start values can be a solution."}},
        {"large residual",
         4,
         0,
         1,
         3,
         {2, 9, 9, 1, 9, 0.5},
         {1e7, 0, 0},
         {"  The residual is large, using better start values can be a solution."},
         {}},
        {"no residual evaluated",
         4,
         0,
         1,
         3,
         {},
         {inf, 0, 0},
         {"  Failed to evaluate any residual. Try to give better start-values."},
         {"  Last value of the residual:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructed anew for each case, so texts of an earlier case cannot satisfy a later one.
        CapturedLog log;
        ReportArgs args;
        args.info = c.info;
        args.flags = c.flags;
        args.simulation = c.simulation;
        args.r = c.r;
        args.fvec = c.fvec;
        args.run(nullptr);
        // Drops the units: these cases check only whether a text appears, while the whole-report
        // test checks where it goes.
        std::vector<std::string> texts;
        for (const auto& e : log.entries) texts.push_back(e.second);
        for (const std::string& t : c.present)
            EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
        for (const std::string& t : c.absent)
            EXPECT_EQ(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    }
}

TEST_F(Report, NamedVectors) {
    CapturedLog log;
    // Longer than the cut at either indentation used below. The limit applies to indentation and
    // name together, 140 characters: 140 of the name remain at indentation 0 and 136 at
    // indentation 4, followed by the dots.
    const std::string longName(150, 'n');
    const char* names[] = {"speed", longName.c_str()};
    const double values[] = {12.5, 1.0};
    solvers::printNamedVector(1, values, names, 3);
    solvers::printNamedVector(2, values, names, 0);
    solvers::printNamedVector(2, values, nullptr, 0);
    // The solution in the report: names cut after 136 characters at indentation 4.
    ReportArgs args;
    args.n = 2;
    args.x = {12.5, 1.0};
    args.fvec = {0, 0};
    args.flags = 0;
    // The direct calls above have already logged similar lines, so the search for the solution
    // starts behind them.
    const std::size_t before = log.entries.size();
    args.run(nullptr, names);
    const Entries first = {{0, "   speed = 12.5\n"},
                           {0, "speed = 12.5\n"},
                           {0, std::string(140, 'n') + "... = 1\n"},
                           {0, "{ 12.5, 1 }\n"}};
    EXPECT_EQ(Entries(log.entries.begin(), log.entries.begin() + 4), first);
    const Entries solution = {{0, "    speed = 12.5\n"},
                              {0, "    " + std::string(136, 'n') + "... = 1\n"}};
    bool found = false;
    // The bound i + 1 keeps the look at the following entry inside the log. The second name has to
    // come directly after the first, not just somewhere later.
    for (std::size_t i = before; i + 1 < log.entries.size(); ++i)
        if (log.entries[i] == solution[0]) {
            found = true;
            EXPECT_EQ(log.entries[i + 1], solution[1]);
        }
    EXPECT_TRUE(found);
}

// ---- the logging wrappers

class Wrappers : public testsupport::FreshKernelState {
protected:
    // The base fixture has to set up the kernel state before the model views are put into it. The
    // array handed over belongs to the fixture, so it lives as long as the test, and a test can
    // change an entry afterwards as TagRegistration does.
    void SetUp() override {
        FreshKernelState::SetUp();
        kernel::setModelViews(nullptr, runFlags_);
    }
    int runFlags_[13] = {};
};

// A solve of f(x) = x - 2 through QorNLModel with the flags word F.
struct ModelSolve {
    int n = 1;
    // Start point, residual and Jacobian agree with each other: f(0) = -2 with slope 1. A solve
    // started with -10 can therefore use fvec as it stands, without asking for it first.
    std::vector<double> x = {0.0};
    std::vector<double> fvec = {-2.0};
    std::vector<double> fjac = {1.0};
    std::vector<double> work = std::vector<double>(solvers::qorNLWorkLayout(1).length);
    std::vector<int> state = std::vector<int>(21);
    int info = 0;
    // Three counters although systems is 1. The spare ones show whether a system number out of
    // range is counted in a neighbouring element.
    std::vector<int> residues = {0, 0, 0};
    std::vector<int> jacobians = {0, 0, 0};
    int failed = 0;
    int help = 0;
    int system = 1;
    int systems = 1;
    // The header prints this text whole, while the registered tag is expected without its first
    // five characters.
    const char* tag = "abcdeTagged system";

    // ido goes in as the start code or the last request and comes back as the next one. The caller
    // must have answered the request in fvec or fjac before calling again.
    int call(int& ido, int type, int flags) {
        const char* names[] = {"v"};
        return solvers::QorNLModel(&ido, type, n, x.data(), fvec.data(), fjac.data(), 1e-10, 1e-10,
                                   &info, work.data(), static_cast<int>(work.size()), state.data(),
                                   flags, 0, system, 1.5, residues.data(), jacobians.data(),
                                   systems, names, nullptr, &failed, tag, 1, &help);
    }
    // Code 2 asks for the Jacobian; the other positive codes ask for the residual at the current
    // x, difference points included. Zero means the solve has ended, and nothing is written.
    void answer(int ido) {
        if (ido == 2)
            fjac[0] = 1.0;
        else if (ido > 0)
            fvec[0] = x[0] - 2.0;
    }
    // The call comes before the answer because the start code is no request. The default -10
    // relies on fvec being valid at x; -1 has the solver ask for it.
    void solve(int type, int flags, int ido = -10) {
        do {
            call(ido, type, flags);
            answer(ido);
        } while (ido > 0);
    }
};

TEST_F(Wrappers, FirstEvaluationNotFinite) {
    for (const int flags : {0, 0x400, 0x440}) {
        SCOPED_TRACE(flags);
        CapturedLog log;
        ModelSolve s;
        s.fvec[0] = std::nan("");
        int ido = -10;
        s.call(ido, 1, flags);
        EXPECT_EQ(ido, 1);  // started again with -1: f(x) is asked for
        bool printed = false;
        for (const auto& e : log.entries)
            printed |= e == std::pair<int, std::string>{
                                0, "First evaluation failed for non-linear solver.\n\n"};
        EXPECT_EQ(printed, flags == 0);  // 0x400 silences it, with or without 0x40
        // A trial residual that is +-DBL_MAX counts as failed too.
        s.answer(ido);
        // The first call passes on the residual and the second the Jacobian, which brings the
        // solve to its first trial point, code 4.
        s.call(ido, 1, flags);
        s.answer(ido);
        s.call(ido, 1, flags);
        ASSERT_EQ(ido, 4);
        // Clears the log so that the count of two below covers only the failed trial point.
        log.entries.clear();
        // The largest finite double, written straight into fvec. Calling answer() here would
        // replace it with the true residual.
        s.fvec[0] = 1.7976931348623157e308;
        s.call(ido, 1, flags);
        EXPECT_EQ(ido, 4);  // a failed step; another trial point
        if (flags == 0) {
            ASSERT_EQ(log.entries.size(), 2u);
            EXPECT_EQ(log.entries[0].second, "Residual was NaN or Inf.\n\n");
            EXPECT_EQ(log.entries[1].second,
                      "Non-linear solver will attempt to handle this problem.\n\n");
        } else {
            EXPECT_TRUE(log.entries.empty());
        }
    }
}

TEST_F(Wrappers, FailureReportAndFailedFlag) {
    struct Case {
        int flags;
        bool report;
    };
    // The bit 0x400 alone silences the report, and adding 0x40 brings it back. That differs from
    // the messages about failed evaluations, which 0x440 leaves silent. The failed flag is set in
    // all three cases, so a caller can rely on it without any text.
    for (const Case c : {Case{0x400, false}, Case{0x440, true}, Case{0, true}}) {
        SCOPED_TRACE(c.flags);
        CapturedLog log;
        ModelSolve s;
        int ido = -1;
        s.call(ido, 4, c.flags);  // a bad type fails at once
        EXPECT_EQ(ido, 0);
        EXPECT_EQ(s.failed, 1);
        bool reported = false;
        for (const auto& e : log.entries)
            reported |=
                e.second == "\nERROR: Failed to solve nonlinear system using Newton solver.";
        EXPECT_EQ(reported, c.report);
        if (c.flags == 0x400) {
            EXPECT_TRUE(log.entries.empty());
        }
    }
}

TEST_F(Wrappers, HeaderSummaryAndIterates) {
    CapturedLog log;
    ModelSolve s;
    s.solve(1, 0x40);
    EXPECT_EQ(s.info, 1);
    EXPECT_EQ(s.failed, 0);
    ASSERT_GE(log.entries.size(), 4u);
    EXPECT_EQ(Entries(log.entries.begin(), log.entries.begin() + 4),
              (Entries{{0, " \n"},
                       {0, "Solving nonlinear system of equations number = 1\n"},
                       {0, "abcdeTagged system\n"},
                       {0, "        iteratively at Time = 1.5\n"}}));
    // The number of entries between header and summary is left open, so the summary is taken from
    // the end: six entries, written at x = 2 where the residual is 0.
    const Entries tail(log.entries.end() - 6, log.entries.end());
    EXPECT_EQ(tail[0].second, "  Solution: Infinity-norm of residue = 0\n");
    // rfind with position 0 tests for a prefix. The count itself is not pinned down, because it
    // depends on the steps the solver takes.
    EXPECT_EQ(tail[1].second.rfind("            Acc. number of residue     calc.: ", 0), 0u);
    EXPECT_EQ(tail[2].second, "            Acc. number of symbolic Jacobian calc.: 1\n");
    EXPECT_EQ(tail[3].second, "v = 2\n");
    EXPECT_EQ(tail[4].second, "Residual:\n");
    EXPECT_EQ(tail[5].second, "{ 0 }\n");

    // The iterates with 0x80: names, the residual, a blank line.
    log.entries.clear();
    ModelSolve t;
    int ido = -10;
    // A single call is enough: with -10 the start point and its given residual are printed before
    // anything is asked for.
    t.call(ido, 1, 0x80);
    EXPECT_EQ(Entries(log.entries.begin(), log.entries.begin() + 4),
              (Entries{{0, "v = 0\n"}, {0, "Residual:\n"}, {0, "{ -2 }\n"}, {0, " \n"}}));
}

TEST_F(Wrappers, CountsOnlyForKnownSystemNumbers) {
    // With one system only number 1 is in range. 0 and 2 lie just outside on either side, and the
    // solve must still converge without counting.
    for (const int system : {0, 2, 1}) {
        SCOPED_TRACE(system);
        ModelSolve s;
        s.system = system;
        s.solve(1, 0);
        EXPECT_EQ(s.info, 1);
        if (system == 1) {
            EXPECT_GT(s.residues[0], 1);
            EXPECT_EQ(s.jacobians[0], 1);
        } else {
            EXPECT_EQ(s.residues, (std::vector<int>{0, 0, 0}));
            EXPECT_EQ(s.jacobians, (std::vector<int>{0, 0, 0}));
        }
    }
    // Difference points (code 3) take one off the Jacobian count.
    ModelSolve s;
    // Type 2 never needs code 2, so nothing balances the decrements and the counter, starting at
    // 0, ends below zero.
    s.solve(2, 0, -1);
    EXPECT_EQ(s.info, 1);
    EXPECT_LT(s.jacobians[0], 0);
}

TEST_F(Wrappers, TagRegistration) {
    for (const int flags : {0, 0x20000}) {
        // Set before the diagnostics are initialized and given to the solve as well, so both
        // places agree on whether tags are registered.
        runFlags_[1] = flags;
        kernel::dsDiagnosticsInit(1);
        ModelSolve s;
        s.solve(1, flags);
        // Read before dsDiagnosticsFree, while the registry still exists.
        const char* tag = kernel::dsNonlinearTag(1);
        if (flags != 0) {
            ASSERT_NE(tag, nullptr);
            EXPECT_STREQ(tag, "Tagged system");
        } else {
            EXPECT_EQ(tag, nullptr);
        }
        kernel::dsDiagnosticsFree();
    }
}

// The logged wrappers keep their state in the caller's array, or in the one
// of the process.
TEST_F(Wrappers, LoggedWrappersSolve) {
    qornltest::Problem p = qornltest::rosenbrock();
    // Variant 0 keeps the solver state in the process, variant 1 in the caller's array, and
    // variant 2 is the plain by-reference entry without flags, counters or a failed flag.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        // Each variant gets its own solve, so all of them start from the same point with zero
        // counts.
        qornltest::Solve s(p);
        int ido = -1;
        const int type = 1, n = 2, lwork = static_cast<int>(s.work.size()), flags = 0, system = 1,
                  systems = 1;
        const double tol = 1e-10, time = 0.0;
        int residues = 0, jacobians = 0, failed = 0;
        do {
            if (variant == 0)
                solvers::QorNLLoggedStatic(&ido, &type, &n, s.x.data(), s.fvec.data(),
                                           s.fjac.data(), &tol, &s.info, s.work.data(), &lwork,
                                           &flags, &system, &time, &residues, &jacobians, &systems,
                                           &failed);
            else if (variant == 1)
                solvers::QorNLLoggedOneTol(&ido, &type, &n, s.x.data(), s.fvec.data(),
                                           s.fjac.data(), &tol, &s.info, s.work.data(), &lwork,
                                           s.state.data(), &flags, &system, &time, &residues,
                                           &jacobians, &systems, &failed);
            else
                solvers::QorNLByRef(&ido, &type, &n, s.x.data(), s.fvec.data(), s.fjac.data(), &tol,
                                    &tol, &s.info, s.work.data(), &lwork, s.state.data());
            s.answer(ido);
        } while (ido > 0);
        EXPECT_EQ(s.info, 1);
        EXPECT_NEAR(s.x[0], 1.0, 1e-9);
        EXPECT_EQ(failed, 0);
        // Variant 2 is not given the counters. For the others the residual count also includes one
        // for each Jacobian, so it equals the residuals answered plus the Jacobians.
        if (variant < 2) {
            EXPECT_EQ(jacobians, s.jacobians);
            EXPECT_EQ(residues, s.residuals + s.jacobians);
        }
    }
}

}  // namespace
