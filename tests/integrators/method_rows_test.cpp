// The catalogue as the methods' records make it: the fifteen rows, the
// refusal's table made from them and each method's part of a new run's
// options. (A sixteenth method: tests/runfiles/method_tables_test.cpp.)

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "integrators/registration.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/run/run_checks.h"
#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"
#include "tests/support/stand_in_method.h"

namespace {

using testsupport::CapturedLog;

// Fixture for the tests on the method table. Each test starts with the integrators' methods
// already registered in the kernel, so a test only looks methods up by number or lets the kernel
// choose among them.
class MethodRows : public testsupport::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // forEachIntegrationMethod hands the methods' records to registerMethod, so the rows under
        // test come from the records themselves and not from a list kept in the test.
        integrators::forEachIntegrationMethod(&kernel::registerMethod);
    }
    // The log of the check that refuses Algorithm n.
    std::string refusal(int n) {
        // Capturing has to begin before setUpRun, because the refusal is written during that call.
        CapturedLog log;
        // EXPECT and not ASSERT: an ASSERT macro returns without a value, which does not compile
        // in a function that returns a string. If the run is accepted after all, the failure is
        // recorded and the log is still returned for comparison.
        EXPECT_NE(setUpRun([n](kernel::KernelState& s) { s.experiment.Algorithm = n; }), 0);
        return log.all();
    }
};

// The neighbouring literals join into one string: the message frame, the header, one row per
// method in the order of the imethod column, and the closing rule with an empty line. Blanks and
// column widths count, since the whole text is compared.
const char* const kRefusalOf99 =
    "\n... Error message from ?????\n"
    "Integration method 99 is not defined.\nAllowed integration methods are:\n\n"
    "        |         | model |       |        | dense | state |\n"
    "method  | imethod | typ   | stiff | order  | output| event |\n"
    "--------+---------+-------+-------+--------+-------+-------+\n"
    "deabm   |    1    |   ode |   no  |  1-12  |  yes  |   no  |\n"
    "lsode1  |    2    |   ode |   no  |  1-12  |  yes  |   no  |\n"
    "lsode2  |    3    |   ode |  yes  |  1-5   |  yes  |   no  |\n"
    "lsodar  |    4    |   ode |  both |1-12,1-5|  yes  |  yes  |\n"
    "dopri5  |    5    |   ode |   no  |   5    |   no  |   no  |\n"
    "dopri8  |    6    |   ode |   no  |   8    |   no  |   no  |\n"
    "grk4t   |    7    |   ode |  yes  |   4    |   no  |   no  |\n"
    "dassl   |    8    |   dae |  yes  |  1-5   |  yes  |  yes  |\n"
    "odassl  |    9    |  hdae |  yes  |  1-5   |  yes  |  yes  |\n"
    "mexx    |   10    |  hdae |   no  |  2-24  |   no  |   no  |\n"
    "euler   |   11    |   ode |   no  |   1    |   no  |  yes  |\n"
    "rkfix2  |   12    |   ode |   no  |   2    |   no  |  yes  |\n"
    "rkfix3  |   13    |   ode |   no  |   3    |   no  |  yes  |\n"
    "rkfix4  |   14    |   ode |   no  |   4    |   no  |  yes  |\n"
    "idassl  |   15    | inline|  yes  |  1-5   |  yes  |   no  |\n"
    "--------+---------+-------+-------+--------+-------+-------+\n"
    "\n";

// 99 lies above the highest registered number, 15, so the check finds no row and lists the ones it
// has. A new or changed method record needs its line in the expected text as well.
TEST_F(MethodRows, TheRefusalListsTheRegisteredMethods) {
    EXPECT_EQ(refusal(99), kRefusalOf99);
}

// Names, descriptions and properties (in their own order: form, order,
// events, step controls, hmin, Jacobian, start derivatives, fixed step).
TEST_F(MethodRows, EveryRowAsTheRunCopiesIt) {
    struct Case {
        int number;
        const char* name;
        const char* description;
        // The first value is the model form: 0 for ode, 1 for dae, 2 for hdae and 3 for inline in
        // the refusal's table. A negative order goes with a range there: MEXX, listed as 2-24, has
        // -24, while DOPRI5 with its single order has 5.
        int properties[8];
    };
    const Case cases[] = {
        {1, "DEABM", "Multi-step solver for non-stiff ODE's (Adams method deabm)",
         {0, -12, 0, 0, 0, 0, 0, 0}},
        {2, "LSODE1", "Multi-step solver for non-stiff ODE's (lsode of ODEPACK)",
         {0, -5, 0, 1, 1, 0, 0, 0}},
        {3, "LSODE2", "Multi-step solver for stiff ODE's (lsode of ODEPACK)",
         {0, -5, 0, 1, 1, 1, 0, 0}},
        {4, "LSODAR",
         "Multi-step solver for stiff and non-stiff ODE's with root finder (lsodar of ODEPACK)",
         {0, -12, 1, 1, 1, 1, 0, 0}},
        {5, "DOPRI5",
         "One-step solver. Runge-Kutta method with 4/5 order formulae of Prince-Dormand.",
         {0, 5, 0, 0, 0, 0, 0, 0}},
        {6, "DOPRI8",
         "One-step solver. Runge-Kutta method with 7/8 order formulae of Prince-Dormand.",
         {0, 8, 0, 0, 0, 0, 0, 0}},
        {7, "GRK4T",
         "One-step solver for stiff and oscillating ODEs. Generalized Runge-Kutta of order 3/4 "
         "(grk4t)",
         {0, 4, 0, 1, 0, 1, 0, 0}},
        {8, "DASSL", "DAE multi-step solver (dassl/dasslrt, modified)", {1, -5, 1, 1, 0, 1, 1, 0}},
        {9, "ODASSL", "HDAE multi-step solver (odassl, based on dassl)", {2, -5, 1, 1, 0, 1, 1, 0}},
        {10, "MEXX", "HDAE extrapolation solver (a variant of mexx)", {2, -24, 1, 1, 0, 0, 0, 0}},
        {11, "EULER", "One-step solver with fixed stepsize and order 1", {0, 1, 1, 0, 0, 0, 0, 1}},
        {12, "RKFIX2", "One-step solver with fixed stepsize and order 2", {0, 2, 1, 0, 0, 0, 0, 1}},
        {13, "RKFIX3", "One-step solver with fixed stepsize and order 3", {0, 3, 1, 0, 0, 0, 0, 1}},
        {14, "RKFIX4", "One-step solver with fixed stepsize and order 4", {0, 4, 1, 0, 0, 0, 0, 1}},
        {15, "IDASSL", "DAE multi-step solver with inline integration (inline dassl)",
         {3, -5, 0, 1, 0, 1, 1, 0}},
    };
    // One case for every row the records register.
    ASSERT_EQ(testsupport::registeredMethods().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(kernel::methodNameOf(c.number), c.name);
        EXPECT_EQ(kernel::methodDescriptionOf(c.number), c.description);
        const kernel::MethodProperties& p = kernel::methodPropertiesOf(c.number);
        // Takes eight consecutive ints starting at modelForm, so the order in which
        // MethodProperties declares them must stay the order of the arrays above. Comparing them
        // as vectors makes a failure print both rows in full.
        EXPECT_EQ(std::vector<int>(&p.modelForm, &p.modelForm + 8),
                  std::vector<int>(c.properties, c.properties + 8));
    }
}

TEST_F(MethodRows, TheDefaultChoiceFollowsTheModel) {
    struct Case {
        const char* name;
        int ftype, ng, stiff, integrationMode;
        int expected;
    };
    // The rows show which input wins. Event indicators outrank stiffness: NG = 2 with stiff = 1
    // gives 4, the same stiff model with NG = 0 gives 3. A DAE gives 8, but integration mode 2
    // turns the same form into 10. The unknown form 7 ends at 1, like a non-stiff ODE.
    const Case cases[] = {
        {"ODE with indicators", 0, 2, 1, 0, 4}, {"stiff ODE", 0, 0, 1, 0, 3},
        {"non-stiff ODE", 0, 0, 0, 0, 1},      {"DAE", 1, 0, 0, 0, 8},
        {"HDAE", 2, 3, 1, 0, 9},                {"inline", 3, 0, 0, 0, 15},
        {"unknown form", 7, 0, 0, 0, 1},        {"sampled model", 1, 0, 0, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = state();
        int runFlags[13] = {};
        runFlags[5] = c.integrationMode;
        // The view points at an array local to this round of the loop, so it must not outlive the
        // round.
        s.views.runFlagsBlock = runFlags;
        s.dims.ftype = c.ftype;
        s.sizes.NG = c.ng;
        int status = -1;
        kernel::aadsMethodDefault(&c.stiff, &status);
        EXPECT_EQ(s.experiment.Algorithm, c.expected);
        // Drops the pointer before runFlags goes out of scope. The check above is an EXPECT, so a
        // failed case still gets here.
        s.views.runFlagsBlock = nullptr;
    }
}

// What LSODE2, LSODAR, ODASSL, MEXX and IDASSL add to a new run's options.
// ODASSL takes one multiplier per row of F_4 only where the model has no
// algebraic states (DIM(13) = 0).
TEST_F(MethodRows, EachMethodsPartOfANewRun) {
    struct Case {
        const char* name;
        int method, ordmax, ftype;
        int bdf, maxOrder, bdfOrder, split0, split1, split2;
        // Only the multiplier case overrides this default. With 3 algebraic states ODASSL on an
        // HDAE expects split1 = 0, with none it expects 5.
        int algebraicStates = 3;
    };
    const Case cases[] = {
        {"LSODE1 Adams", 2, 0, 0, 0, 0, 0, 0, 0, 0},
        {"LSODE2 BDF", 3, 0, 0, 1, 0, 0, 0, 0, 0},
        {"LSODAR both orders", 4, 3, 0, 0, 3, 3, 0, 0, 0},
        {"ODASSL on an ODE", 9, 0, 0, 0, 0, 0, 4, 0, 0},
        {"ODASSL HDAE with algebraic states", 9, 0, 2, 0, 0, 0, 2, 0, 0},
        {"ODASSL HDAE multipliers", 9, 0, 2, 0, 0, 0, 2, 5, 0, 0},
        {"MEXX at least order 2", 10, 1, 0, 0, 2, 0, 4, 0, 0},
        {"MEXX HDAE split", 10, 0, 2, 0, 0, 0, 2, 5, 6},
        {"IDASSL inline split", 15, 0, 3, 0, 0, 0, 4, 3, 0},
        {"IDASSL on an ODE", 15, 0, 0, 0, 0, 0, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = state();
        s.experiment.Algorithm = c.method;
        s.experiment.ordmax = c.ordmax;
        s.experiment.f4 = s.experiment.f5 = 1;
        s.dims.ftype = c.ftype;
        s.sizes.nx = s.sizes.NEQ = 4;
        // Gives DIM(12) to DIM(16) the values 2, 3, 4, 5 and 6. As they differ, a wrong source
        // shows in the result: the MEXX HDAE case expects 5 and 6, the values of DIM(15) and
        // DIM(16).
        for (int i = 12; i <= 16; ++i) s.sizes.currentDim(i) = i - 10;
        s.sizes.currentDim(12) = c.ftype == 2 ? 2 : 1;
        s.sizes.currentDim(13) = c.algebraicStates;
        // The cases share one state, so what an earlier case wrote has to go. LSODAR leaves 3 in
        // STATS[2] and STATS[3], and the ODASSL case after it expects 0 in both.
        std::fill(std::begin(s.integrator.STATS), std::end(s.integrator.STATS), 0);
        std::fill(std::begin(s.integrator.splitRecord), std::end(s.integrator.splitRecord), 0);
        int status = -1;
        kernel::aadsMethodOptions(&status);
        ASSERT_EQ(status, 0);
        const kernel::IntegratorInterface& g = s.integrator;
        // INFO is not cleared between the cases. LSODE2 leaves 1 here, so the 0 expected for
        // LSODAR right after it must be written by the call itself.
        EXPECT_EQ(g.INFO[15], c.bdf);
        // ordmax is not always taken as it is: LSODAR passes 3 on to both order entries, while
        // MEXX raises 1 to its lowest order, 2.
        EXPECT_EQ(g.STATS[2], c.maxOrder);
        EXPECT_EQ(g.STATS[3], c.bdfOrder);
        EXPECT_EQ(g.splitRecord[0], c.split0);
        EXPECT_EQ(g.splitRecord[1], c.split1);
        EXPECT_EQ(g.splitRecord[2], c.split2);
    }
}

}  // namespace
