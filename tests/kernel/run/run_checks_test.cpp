/*
 * Runs aadsCheckParameters on one altered experiment after another and compares the result, the
 * exact log text and, where a value is repaired, the record afterwards. SetUp fills the record
 * with values that pass in silence, and a case then changes a few of them. The check either
 * refuses the run with result 1 and an error text, or accepts it with 0, in some cases after a
 * repair that it logs. It works in phases and ends at the first refusal, so cases with several
 * wrong values pin down the order. The remaining tests cover unknown method numbers, the
 * description of the chosen method, a supplied time grid and the check of a single output flag.
 */
#include "kernel/run/run_checks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/padded_text.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::KernelState;
using testsupport::CapturedLog;

const std::string kErr = "\n... Error message from ?????\n";
const std::string kWarn = "\n... Warning message from ?????\n";

// Both helpers add a newline, so a text that already ends in one expects an empty line after the
// message.
std::string error(const std::string& text) { return kErr + text + "\n"; }
std::string warning(const std::string& text) { return kWarn + text + "\n"; }

// Gives each test a record that passes every check without a message. It also owns the storage
// block behind an optional time grid; the experiment holds just a copy of the block's index.
class RunChecksTest : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        // The base class has to run first, as it provides the record that state() returns and the
        // lines below fill.
        FreshKernelState::SetUp();
        // The values a run has after its set-up, with DASSL chosen.
        KernelState& s = state();
        auto& e = s.experiment;
        s.driver.tol = 1e-14;
        e.StartTime = 0;
        e.StopTime = 1;
        // A step of 0 leaves the communication grid to the count alone: 500 intervals between 0
        // and 1. The check accepts this without a message.
        e.Increment = 0;
        e.nInterval = 500;
        e.Tolerance = 1e-4;
        e.Algorithm = kernel::kMethodDassl;
        e.grid = e.nt = e.evgrid = e.evu = 1;
        e.dense = 3;
        e.pdebug = 100;
        e.eviter = 20;
        e.teps = 1e-12;
        e.eveps = 1e-10;
        e.fexcep = e.tscale = e.shared = 1;
        e.lprec = e.lx = e.lu = e.ly = e.lw = e.la = e.lres = e.lform = 1;
    }
    void TearDown() override {
        // Index 0 means that no vector was made, so tests without a time grid release nothing. The
        // block is given back before the base class takes the fixture down.
        if (tgrid != 0) {
            const int one = 1;
            const int type = kernel::kStorageDouble;
            kernel::releaseStorage(&tgrid, &one, &one, &type);
        }
        FreshKernelState::TearDown();
    }
    // Copies the values into a new storage block and enters its index and length in the
    // experiment. A failing ASSERT_EQ leaves just this helper, not the calling test, and the
    // experiment then stays without a vector.
    void setTimeGrid(const std::vector<double>& values) {
        const int n = static_cast<int>(values.size());
        const int one = 1;
        const int type = kernel::kStorageDouble;
        int e = 0;
        kernel::allocateStorage(&tgrid, &n, &one, &type, &e);
        ASSERT_EQ(e, 0);
        auto v = kernel::storageDoubles(tgrid);
        for (int i = 0; i < n; ++i) v[i] = values[i];
        state().experiment.tgrid = tgrid;
        state().experiment.ntgrid = n;
    }
    std::int64_t tgrid = 0;
};

const char* const kDaeLine =
    "The selected solver is not a DAE solver. Either select\na solver that supports DAEs or "
    "disable DAE mode\n(translation setting DAEsolver = false).\n\n";

// change alters the passing record before the check runs; check, null unless given, looks at the
// record afterwards. log must match the whole output, so an empty string demands silence. Both
// functions are plain pointers, so the lambdas in the table cannot capture anything.
struct Case {
    const char* name;
    void (*change)(KernelState&);
    int result;
    std::string log;
    void (*check)(KernelState&) = nullptr;
};

TEST_F(RunChecksTest, EachRuleWithItsText) {
    const std::vector<Case> cases = {
        {"usable values", [](KernelState&) {}, 0, ""},
        // Phase 1, the experiment.
        {"end before start", [](KernelState& s) { s.experiment.StartTime = 2; }, 1,
         error("Final simulation time tEnd (=1.000000e+00) must be greater than or\nequal to "
               "initial time t0 (=2.000000e+00).\n")},
        {"no interval at all",
         [](KernelState& s) {
             // With the end at the start (0 = 0) the rule on the times still passes, since it asks
             // for greater or equal. What is refused is that step and count are both zero.
             s.experiment.StopTime = 0;
             s.experiment.nInterval = 0;
         },
         1,
         error("Either communication grid size dT (=0.000000e+00) or\nnumber of communication "
               "intervalls nCom (=0)\nmust be greater than zero.\n")},
        {"dT from nCom",
         [](KernelState& s) {
             // The interval divided by the count gives 1 / 10 = 0.1, less than the 0.3 asked for,
             // so the step is lowered and the count kept.
             s.experiment.Increment = 0.3;
             s.experiment.nInterval = 10;
         },
         0, "... communication grid size dT changed to 1.00000e-01\n",
         [](KernelState& s) {
             EXPECT_EQ(s.experiment.Increment, 0.1);
             EXPECT_EQ(s.experiment.nInterval, 10);
         }},
        {"nCom from dT",
         [](KernelState& s) {
             // The reverse case: 1 / 0.1 = 10 intervals are more than the 3 asked for, so the
             // count is raised and the step kept. In both cases the finer grid wins.
             s.experiment.Increment = 0.1;
             s.experiment.nInterval = 3;
         },
         0, "... number of communication intervals nCom changed to 10\n",
         [](KernelState& s) {
             EXPECT_EQ(s.experiment.Increment, 0.1);
             EXPECT_EQ(s.experiment.nInterval, 10);
         }},
        {"a count beyond an int saturates",
         [](KernelState& s) {
             // 1e10 / 1e-3 = 1e13 intervals do not fit an int, so the count stops at 2147483647.
             // The step is then derived from that count, 1e10 / 2147483647 = 4.65661, which
             // explains the second message.
             s.experiment.StopTime = 1e10;
             s.experiment.Increment = 1e-3;
             s.experiment.nInterval = 1;
         },
         0,
         "... number of communication intervals nCom changed to 2147483647\n"
         "... communication grid size dT changed to 4.65661e+00\n",
         [](KernelState& s) { EXPECT_EQ(s.experiment.nInterval, INT_MAX); }},
        {"negative dT", [](KernelState& s) { s.experiment.Increment = -0.5; }, 1,
         error("Communication time gride size dT (=-5.000000e-01)\nmust be greater than or equal "
               "to zero.\n")},
        {"negative nCom",
         [](KernelState& s) {
             // The step of 0.5 is usable, so the message can only come from the sign of the count.
             s.experiment.Increment = 0.5;
             s.experiment.nInterval = -2;
         },
         1, error("Number of communication intervals nCom (=-2)\nmust be greater than or equal to "
                  "zero.\n")},
        {"first error of the experiment",
         [](KernelState& s) {
             // A zero tolerance is refused when it stands alone, as the case "tolerance" shows.
             // Here the negative step is tested earlier, and its message is the only one.
             s.experiment.Increment = -1;
             s.experiment.Tolerance = 0;
             s.experiment.grid = 9;
         },
         1,
         error("Communication time gride size dT (=-1.000000e+00)\nmust be greater than or equal "
               "to zero.\n")},
        {"a refused method stops before its values",
         [](KernelState& s) {
             // The zero nt and the lres of 2 would each be refused in a later phase. The check has
             // to return at the method, before it looks at them.
             s.experiment.Algorithm = 15;
             s.experiment.nt = 0;
             s.experiment.lres = 2;
         },
         1, error("IDASSL is only allowed for an inline DAE model\n")},
        {"tolerance", [](KernelState& s) { s.experiment.Tolerance = 0; }, 1,
         error("Relative tolerance TolRel (=0.000000e+00) must be\ngreater than zero.\n")},
        // Phase 2, the method.
        {"DAE with an ODE method",
         [](KernelState& s) {
             // The texts show what ftype selects: 1 is a DAE model, 2 an HDAE model and 3 an
             // inline DAE model. Cases that leave it alone run as an ODE.
             s.dims.ftype = 1;
             s.experiment.Algorithm = kernel::kMethodLsodar;
         },
         1,
         error("Integration method LSODAR is not allowed, since for a\nDAE-model only DAE "
               "integration methods are possible\n(use method=DASSL).\n") +
             kDaeLine},
        {"HDAE with an ODE method",
         [](KernelState& s) {
             s.dims.ftype = 2;
             // currentDim counts from 1, like the DIM(13) in the message. A single algebraic
             // equation is enough for the refusal; the other two counts stay 0.
             s.sizes.currentDim(13) = 1;
             s.experiment.Algorithm = kernel::kMethodDeabm;
         },
         1,
         error("ODE integration method DEABM is not allowed for a\nHDAE-model, if algebraic "
               "equations are present.\n(DIM(13) of blockB = NF2 = 1,\n DIM(14) of blockB = NF3 "
               "= 0,\n DIM(15) of blockB = NF4 = 0)\n")},
        {"HDAE with MEXX",
         [](KernelState& s) {
             s.dims.ftype = 2;
             s.sizes.currentDim(13) = 2;
             s.experiment.Algorithm = kernel::kMethodMexx;
         },
         1,
         error("HDAE integration method MEXX is not allowed for a\nHDAE-model, if algebraic "
               "equations are present\n(DIM(13) of blockB = NF2 = 2). \n")},
        {"inline model with DASSL", [](KernelState& s) { s.dims.ftype = 3; }, 1,
         error("Integration method DASSL is not allowed, since for an\ninline DAE-model only "
               "IDASSL is allowed.\n")},
        {"IDASSL for an ODE", [](KernelState& s) { s.experiment.Algorithm = 15; }, 1,
         error("IDASSL is only allowed for an inline DAE model\n")},
        // Phase 3: only the first error is reported.
        {"first error of the method values",
         [](KernelState& s) {
             s.experiment.nt = 0;
             s.experiment.dense = 0;
         },
         1, error("Parameter nT (= 0) must be greater than 0.\n")},
        {"EvU", [](KernelState& s) { s.experiment.evu = 2; }, 1,
         error("EvU (= 2) must be 0 or 1.\n(EvU = 0: Discontinuities of input functions never "
               "induce time events.\n     = 1: Discontinuities of input functions induce time "
               "events\n          according to EvUord)\n")},
        {"PriDebug", [](KernelState& s) { s.experiment.pdebug = 0; }, 1,
         error("Parameter PriDebug = 0, must be > 0.\n")},
        {"EvIter", [](KernelState& s) { s.experiment.eviter = 0; }, 1,
         error("Parameter EvIter (= 0) must be > 0\n(EvIter > 0: maximum number of iterations at "
               "an event).\n")},
        {"EvEps", [](KernelState& s) { s.experiment.eveps = 0; }, 1,
         error("Parameter EvEps (= 0.000000e+00) must be > 0\n(EvEps > 0: hysteresis epsilon at "
               "event points).\n")},
        {"HMIN reduced to HMAX",
         [](KernelState& s) {
             // Two phases speak here. The first lowers HMIN from 0.1 to the 0.01 of HMAX; the
             // fourth then reports that DASSL makes no use of HMIN, starting with an empty line of
             // its own.
             s.experiment.hmax = 0.01;
             s.experiment.hmin = 0.1;
         },
         0,
         "\n... minimum stepsize HMIN bigger than maximum stepsize HMAX.\n"
         "    Reduced to HMIN = 1.0e-02  (= HMAX)\n"
         "\n... Minimum stepsize HMIN ignored for used integration method DASSL\n",
         [](KernelState& s) { EXPECT_EQ(s.experiment.hmin, 0.01); }},
        {"fexcep and shared are repaired",
         [](KernelState& s) {
             // These two are repaired instead of refused: each falls back to 1 with its own
             // warning and the result stays 0. The tscale case below shows the other treatment.
             s.experiment.fexcep = 5;
             s.experiment.shared = 3;
         },
         0,
         warning("Parameter \"fexcep\" (= 5) must be 0 or 1. fexcep=1 assumed.\n(0/1 floating "
                 "exception crashes/stops talsker).\n") +
             warning("Parameter \"shared\" (= 3) must be 0, 1 or 2. shared=1 assumed.\n(type of "
                     "process communication, if grid = 5\n = 0: no communication (single "
                     "process, no hardware clock)\n = 1: no communication (single process, "
                     "hardware clock)\n = 2: shared memory (multiple processes, hardware "
                     "clock)).\n"),
         [](KernelState& s) {
             EXPECT_EQ(s.experiment.fexcep, 1);
             EXPECT_EQ(s.experiment.shared, 1);
         }},
        {"tscale", [](KernelState& s) { s.experiment.tscale = 0; }, 1,
         error("Parameter \"tscale\" (= 0.000000e+00) must be > 0.\n(tscale = "
               "simulation-clock/hardware-clock, if grid=5\n        > 1: simulation is too slow; "
               "scale hardware-clock\n        = 1: simulation-time = real-time (hardware-clock)\n"
               "        < 1: hardware-clock is too slow; scale simulation).\n")},
        // Phase 4: one empty line before the first line only.
        {"what DEABM ignores",
         [](KernelState& s) {
             // Each of the four settings draws one line, in a fixed order that does not depend on
             // the order of the assignments. hmin is left alone and draws none.
             s.experiment.Algorithm = kernel::kMethodDeabm;
             s.experiment.h0 = 0.1;
             s.experiment.hmax = 0.2;
             s.experiment.ordmax = 3;
             s.experiment.jac = 1;
         },
         0,
         "\n... Initial stepsize H0 ignored for used integration method DEABM\n"
         "... Maximum stepsize HMAX ignored for used integration method DEABM\n"
         "... Maximum integrator order ORDMAX ignored for used integration method DEABM\n"
         "... Symbolic calculation of Jacobian not used by integration method DEABM\n"},
        {"HDAE Jacobian is dropped",
         [](KernelState& s) {
             // The symbolic Jacobian is not an error for this model: the check switches jac from 1
             // to 0 in the record and lets the run go on.
             s.dims.ftype = 2;
             s.experiment.Algorithm = kernel::kMethodOdassl;
             s.experiment.jac = 1;
         },
         0,
         warning("Only numeric calculation of Jacobian possible, therefore\ncode for symbolic "
                 "Jacobian will not be used.\n"),
         [](KernelState& s) { EXPECT_EQ(s.experiment.jac, 0); }},
        {"HDAE with F5 and an ODE method",
         [](KernelState& s) {
             // No algebraic equations are entered, so the rule that refused DEABM for an HDAE
             // model in phase 2 lets it pass, and F5 alone causes the refusal.
             s.dims.ftype = 2;
             s.experiment.Algorithm = kernel::kMethodDeabm;
             s.experiment.f5 = 1;
         },
         1,
         error("ODE integration method not allowed, if F5 equation activated\n(F5=1: solve "
               "overdetermined DAE using stabilization equation).\n")},
        {"HDAE with F3 and F4 and DASSL",
         [](KernelState& s) {
             s.dims.ftype = 2;
             s.experiment.f3 = s.experiment.f4 = 1;
         },
         1,
         error("DAE integration method DASSL not allowed for overdetermined\nDAE with actual "
               "setting of F3/F4/F5\n(F3 = 1, F4 = 1, F5 = 0).\n")},
        {"RKFIX with grid 3",
         [](KernelState& s) {
             // Grid 3 is the automatic mode, which the RKFIX methods cannot use. This is also why
             // a missing time vector sends DASSL to grid 3 but RKFIX4 to grid 1 in phase 5.
             s.experiment.Algorithm = kernel::kMethodRkfix2;
             s.experiment.grid = 3;
         },
         1,
         error("When using integration method rkfix, an automatic communication\ntime grid "
               "(grid=3) is not possible.\n")},
        // Phase 5, the time grid.
        {"grid 2 without a vector",
         [](KernelState& s) { s.experiment.grid = 2; }, 0,
         warning("Grid = 2 and no communication time grid vector tgrid\nis provided. Grid is "
                 "changed to 3 (automatic mode).\n"),
         [](KernelState& s) { EXPECT_EQ(s.experiment.grid, 3); }},
        {"grid 2 without a vector, RKFIX4",
         [](KernelState& s) {
             s.experiment.grid = 2;
             s.experiment.Algorithm = kernel::kMethodRkfix4;
         },
         0,
         warning("Grid = 2 and no communication time grid vector tgrid\nis provided. Grid is "
                 "changed to 1 (equidistant mode).\n"),
         [](KernelState& s) { EXPECT_EQ(s.experiment.grid, 1); }},
        // Phase 6, the output flags.
        {"lres 2", [](KernelState& s) { s.experiment.lres = 2; }, 1,
         error("Input parameter lres (= 2) must be 0 or 1.\n")},
        {"lprec -1 before lres", [](KernelState& s) {
             s.experiment.lres = 2;
             s.experiment.lprec = -1;
         }, 1, error("Input parameter lprec (= -1) must be 0 or 1.\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh record, so neither its changes nor a repair made by the check can
        // reach the next one. The framework has already called SetUp before the first round and
        // calls TearDown after the last, so tearing down first keeps the pairs balanced.
        TearDown();
        SetUp();
        c.change(state());
        // The capture begins after the change and ends with the round, so log.all() holds the
        // output of this one check.
        CapturedLog log;
        // -1 is not among the expected results, so a check that never writes its result fails the
        // test.
        int result = -1;
        kernel::aadsCheckParameters(&result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log.all(), c.log);
        if (c.check != nullptr) c.check(state());
    }
}

TEST_F(RunChecksTest, MethodNumbersOutsideTheCatalogueAreRefused) {
    // 0 and -3 lie below the method numbers, and 16 is one above 15, the number of IDASSL.
    for (const int n : {0, -3, 16}) {
        SCOPED_TRACE(n);
        state().experiment.Algorithm = n;
        CapturedLog log;
        int result = -1;
        kernel::aadsCheckParameters(&result);
        EXPECT_EQ(result, 1);
        // Only the start of the message is compared; the list of allowed methods follows it and
        // may grow without breaking this test.
        const std::string head = kErr + "Integration method " + std::to_string(n) +
                                 " is not defined.\nAllowed integration methods are:\n";
        EXPECT_EQ(log.all().substr(0, head.size()), head);
        // The refused number stays in the record; the check puts no default method in its place.
        EXPECT_EQ(state().experiment.Algorithm, n);
    }
}

TEST_F(RunChecksTest, SelectedMethodIsDescribed) {
    state().experiment.Algorithm = kernel::kMethodDopri5;
    int result = -1;
    kernel::aadsCheckParameters(&result);
    EXPECT_EQ(result, 0);
    // The name is padded with blanks to eight characters, so DOPRI5 is followed by two of them.
    EXPECT_EQ(std::string(state().dims.methodName, 8), "DOPRI5  ");
    // rfind with start 0 can match only at position 0, which makes this a test for a prefix. The
    // three blanks show that padding follows the description.
    EXPECT_EQ(std::string(state().dims.methodDescription).rfind(
                  std::string(kernel::methodDescriptionOf(5)) + "   ", 0),
              0u);
    EXPECT_EQ(state().method.properties.methodOrder, 5);
}

TEST_F(RunChecksTest, TimeGridThatDoesNotIncreaseIsDropped) {
    // Equal neighbours already break the rule, as it asks for a strict increase. The message
    // counts from 1, so tCom( 3 ) and tCom( 2 ) are the elements 2 and 1 of this list.
    setTimeGrid({0, 0.5, 0.5, 2});
    state().experiment.grid = 2;
    CapturedLog log;
    int result = -1;
    kernel::aadsCheckParameters(&result);
    // Despite the error text the run is accepted: only the vector is dropped, and grid 2 without a
    // vector becomes grid 3 as in the table above.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log.all(),
              error("Time instants of communication time grid vector tCom\nare not strict "
                    "monotonically increasing\n(tCom( 3 ) = 5.000000e-01,\n tCom( 2 ) = "
                    "5.000000e-01).\n") +
                  warning("Grid = 2 and no communication time grid vector tgrid\nis provided. "
                          "Grid is changed to 3 (automatic mode).\n"));
    EXPECT_EQ(state().experiment.grid, 3);
    EXPECT_EQ(state().driver.tgridGiven, 0);
}

TEST_F(RunChecksTest, IncreasingTimeGridIsKept) {
    // The vector ends at 2, beyond the StopTime of 1, and is still accepted without a message.
    setTimeGrid({0, 0.5, 2});
    state().experiment.grid = 2;
    CapturedLog log;
    int result = -1;
    kernel::aadsCheckParameters(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(state().experiment.grid, 2);
    EXPECT_EQ(state().driver.tgridGiven, 1);
}

TEST_F(RunChecksTest, OneOutputFlagAlone) {
    state().experiment.lform = 7;
    struct Case {
        int number, result;
    };
    // 13 names lform, the one wrong flag here, and gives 2 where the full check gives 1. For 1, 0
    // and 14 the answer is 0 and the log stays empty although lform is still 7, so just the flag
    // asked for is looked at.
    for (const Case c : {Case{13, 2}, Case{1, 0}, Case{0, 0}, Case{14, 0}}) {
        SCOPED_TRACE(c.number);
        CapturedLog log;
        int result = -1;
        kernel::aadsCheckOutputFlag(&c.number, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log.all(), c.result == 2 ? error("Input parameter lform (= 7) must be 0 or 1.\n")
                                           : "");
    }
}

}  // namespace
