/*
 * Tests the catalogue of integration methods, from choosing one to preparing and reporting its
 * run. A method is chosen by number, by name or as the default for the model form, and the choice
 * is left in the shared kernel state as the algorithm number, the padded name and a group of
 * properties. The calls for work arrays, options, restart and performance values then work from
 * that state and from the record registered for the method. The records sit in one global table,
 * so tests that register or clear methods change what the calls after them find. Most tests are
 * tables of cases that first set each field the call reads or leaves alone.
 */
#include "kernel/driver/method_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/padded_text.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_model.h"

namespace {

using testsupport::FreshKernelState;

class MethodCatalogueTest : public FreshKernelState {
protected:
    // The work arrays are freed while the kernel state that holds their indices is still there, so
    // the base fixture has to come last.
    void TearDown() override {
        kernel::clearStorageFailure();
        kernel::aadsMethodFree();
        FreshKernelState::TearDown();
    }
    // The name is a field of eight characters filled with blanks. It is read by length, not up to
    // a terminator, and the blanks take part in the comparisons.
    std::string methodName() { return std::string(state().dims.methodName, 8); }
    // Brings a name to the width of the field. A name longer than eight characters would be cut,
    // not refused.
    static std::string padded(std::string_view name) {
        std::string s(name);
        s.resize(8, ' ');
        return s;
    }
};

// A method's registered work lengths replace the catalogue's formula and see
// the run's sizes; lengths beyond an int are refused before any allocation.
// A registered method that is not part of this program gets no arrays.
TEST_F(MethodCatalogueTest, RegisteredWorkLengthsAreTheMethods) {
    // The record takes plain function pointers, which cannot capture anything from the test. The
    // inputs of the last call are therefore kept in a function-local static and read back through
    // inputs().
    struct Seen {
        static kernel::WorkLengthInputs& inputs() {
            static kernel::WorkLengthInputs in;
            return in;
        }
        static kernel::WorkLengths lengths(const kernel::WorkLengthInputs& in) {
            inputs() = in;
            // The integer length comes first, then the real one. With N = 4 and NZ = 3 this is 5
            // and 10. The other method asks for 3000000000 reals, more than the 2147483647 a
            // 32-bit int can hold.
            return {in.N + 1, in.method == kernel::kMethodLsode1 ? 3000000000LL : in.NZ + 7};
        }
    };
    // The table is global, so it is saved here and put back near the end. The checks in between
    // are EXPECT and not ASSERT, because an ASSERT would return at once and skip the restore.
    const kernel::MethodTable saved = kernel::methodTable();
    kernel::clearMethodTable();
    auto& s = state();
    s.sizes.nx = s.sizes.NEQ = 4;
    s.sizes.NG = 2;
    s.sizes.nzMax = 3;
    s.experiment.ordmax = 2;
    s.experiment.Algorithm = kernel::kMethodDassl;
    int status = -1;
    // The table is empty at this point, so DASSL has no record. That counts as success with
    // lengths 0 and no block allocated, not as an error.
    kernel::aadsMethodWorkArrays(&status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.method.LIW, 0);
    EXPECT_EQ(s.method.LRW, 0);
    EXPECT_EQ(kernel::storageBlockCount(), 0u);

    for (const int n : {kernel::kMethodDassl, kernel::kMethodLsode1}) {
        // Each number gets its own record, and both share one length function that tells them
        // apart by in.method.
        kernel::IntegrationMethod seen = testsupport::standInMethod(n, n);
        seen.workLengths = &Seen::lengths;
        kernel::registerMethod(seen);
    }
    kernel::aadsMethodWorkArrays(&status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.method.LIW, 5);
    EXPECT_EQ(s.method.LRW, 10);
    EXPECT_EQ(kernel::storageDoubles(s.method.RWORK).size(), 10u);
    const kernel::WorkLengthInputs& in = Seen::inputs();
    EXPECT_EQ(in.method, kernel::kMethodDassl);
    EXPECT_EQ(in.N, 4);
    EXPECT_EQ(in.ordmax, 2);
    EXPECT_EQ(in.NG, 2);
    EXPECT_EQ(in.NZ, 3);
    EXPECT_EQ(in.NT, 4);  // outside HDAE models the first working size is nx
    EXPECT_FALSE(in.sparse);

    s.experiment.Algorithm = kernel::kMethodLsode1;
    testsupport::CapturedLog log;
    kernel::aadsMethodWorkArrays(&status);
    // Restored as soon as the last call that needs the changed table is done.
    kernel::methodTable() = saved;
    EXPECT_EQ(status, kernel::kStorageBadLength);
    EXPECT_NE(log.all().find("(5 integers, 3000000000 reals)"), std::string::npos) << log.all();
    // The arrays DASSL was given before are gone too. A refused request leaves neither old blocks
    // nor old lengths behind.
    EXPECT_EQ(kernel::storageBlockCount(), 0u);
    EXPECT_EQ(s.method.LIW, 0);
    EXPECT_EQ(s.method.LRW, 0);
}

TEST_F(MethodCatalogueTest, DefaultChoiceFollowsTheModel) {
    struct Case {
        const char* name;
        int ftype, ng, stiff, integrationMode;
        int expected;
    };
    // The cases show which condition wins. A nonzero integration mode goes before the form: the
    // sampled DAE gets 10, not 8. The form goes before the indicators, as the HDAE with NG = 3
    // still gets 9. For an ODE, indicators go before stiffness, so 4 is chosen either way, and
    // stiffness decides between 3 and 1 when there are none. An unknown form falls back to 1.
    const Case cases[] = {
        {"ODE with indicators, stiff", 0, 2, 1, 0, 4},
        {"ODE with indicators, non-stiff", 0, 2, 0, 0, 4},
        {"stiff ODE", 0, 0, 1, 0, 3},
        {"non-stiff ODE", 0, 0, 0, 0, 1},
        {"DAE", 1, 0, 0, 0, 8},
        {"HDAE", 2, 3, 1, 0, 9},
        {"inline", 3, 0, 0, 0, 15},
        {"unknown form", 7, 0, 0, 0, 1},
        {"sampled model", 1, 0, 0, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = state();
        int runFlags[13] = {};
        // The first value is the one that becomes MaxFixedStep when the integration mode is
        // nonzero. In the other cases MaxFixedStep keeps the 0 set below.
        double timeEvents[5] = {0.25, 0, 0, 0, 0};
        runFlags[5] = c.integrationMode;
        s.views.runFlagsBlock = runFlags;
        s.views.timeEventBlock = timeEvents;
        s.experiment.MaxFixedStep = 0;
        s.dims.ftype = c.ftype;
        s.sizes.NG = c.ng;
        int status = -1;
        kernel::aadsMethodDefault(&c.stiff, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(s.experiment.Algorithm, c.expected);
        EXPECT_EQ(methodName(), padded(kernel::methodNameOf(c.expected)));
        EXPECT_EQ(s.method.properties.methodOrder,
                  kernel::methodPropertiesOf(c.expected).methodOrder);
        EXPECT_EQ(s.experiment.MaxFixedStep, c.integrationMode != 0 ? 0.25 : 0.0);
        // The views point at arrays local to this pass of the loop. They are cleared before those
        // arrays go out of scope, so the state does not keep dangling pointers into the next case
        // or the tear-down.
        s.views.runFlagsBlock = nullptr;
        s.views.timeEventBlock = nullptr;
    }
}

TEST_F(MethodCatalogueTest, PropertiesAreCopiedInTheirOwnOrder) {
    int status = -1;
    const int number = kernel::kMethodDassl;
    // Left unset on purpose of the call: with a nonzero number the name is an output, and the 8
    // passed at the end is its length.
    char name[8];
    const int mode = 0;
    kernel::aadsMethodSelect(&number, name, &mode, &status, 8);
    ASSERT_EQ(status, 0);
    const kernel::MethodProperties& p = state().method.properties;
    EXPECT_EQ(p.modelForm, 1);
    EXPECT_EQ(p.methodOrder, -5);
    EXPECT_EQ(p.stateEvents, 1);
    EXPECT_EQ(p.usesStepControls, 1);
    EXPECT_EQ(p.usesHmin, 0);
    EXPECT_EQ(p.usesSymbolicJacobian, 1);
    EXPECT_EQ(p.needsStartDerivatives, 1);
    EXPECT_EQ(p.fixedStep, 0);
    // The group keeps them in that order.
    const int* raw = &p.modelForm;
    const int expected[8] = {1, -5, 1, 1, 0, 1, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(raw[i], expected[i]) << i;
    EXPECT_EQ(kernel::methodPropertiesOf(kernel::kMethodRkfix3).fixedStep, 1);
    EXPECT_EQ(kernel::methodPropertiesOf(kernel::kMethodRkfix3).methodOrder, 3);
    // Numbers that name no method, 0 and negative ones, give zeros instead of reading outside the
    // catalogue.
    EXPECT_EQ(kernel::methodPropertiesOf(0).modelForm, 0);
    EXPECT_EQ(kernel::methodPropertiesOf(-3).methodOrder, 0);
}

TEST_F(MethodCatalogueTest, SelectionByNumberAndName) {
    struct Case {
        const char* name;
        int number;
        const char* given;
        int length, mode;
        int status, algorithm;
        const char* written;  // the name argument afterwards
    };
    // A nonzero number decides and the name is written back. A bad number gives status 2 and keeps
    // algorithm 7. With number 0 the mode decides: 0 changes nothing, 1 looks for an exact name or
    // an abbreviation that fits one method, and -1 takes the method after the match, going from 15
    // round to 1. A name that fails sets the algorithm to 0, unlike a bad number. Upper and lower
    // case count as different.
    const Case cases[] = {
        {"number", 5, "        ", 8, 0, 0, 5, "DOPRI5  "},
        {"number 16", 16, "xxxxxxxx", 8, 0, 2, 7, "xxxxxxxx"},
        {"number -3", -3, "xxxxxxxx", 8, 0, 2, 7, "xxxxxxxx"},
        {"name mode 0", 0, "DASSL   ", 8, 0, 0, 7, "DASSL   "},
        {"abbreviation", 0, "DAS     ", 8, 1, 0, 8, "DASSL   "},
        {"ambiguous", 0, "LSODE   ", 8, 1, 2, 0, "LSODE   "},
        {"exact", 0, "RKFIX2  ", 8, 1, 0, 12, "RKFIX2  "},
        {"case matters", 0, "dassl   ", 8, 1, 2, 0, "dassl   "},
        {"nine characters", 0, "DASSLXXXX", 9, 1, 2, 0, "DASSLXXXX"},
        {"next after the match", 0, "DAS     ", 8, -1, 0, 9, "ODASSL  "},
        {"after the last the first", 0, "IDASSL  ", 8, -1, 0, 1, "DEABM   "},
        {"no write-back", 0, "GRK     ", 8, 0, 0, 7, "GRK     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = state();
        // A known earlier choice, so that a case can show whether the number and the name were
        // changed or kept.
        s.experiment.Algorithm = 7;
        base::writePadded(s.dims.methodName, 8, "GRK4T");
        char name[16] = {};
        // Copies exactly the given length, since the argument is a field of that length and its
        // end is not marked by a terminator.
        std::memcpy(name, c.given, static_cast<std::size_t>(c.length));
        int status = -1;
        kernel::aadsMethodSelect(&c.number, name, &c.mode, &status, c.length);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(s.experiment.Algorithm, c.algorithm);
        EXPECT_EQ(std::string(name, static_cast<std::size_t>(c.length)), c.written);
        // The state's name changes just when a new method was chosen. After a failed search it is
        // still GRK4T, even where the algorithm has become 0.
        if (c.status == 0 && c.algorithm != 7) {
            EXPECT_EQ(methodName(), padded(kernel::methodNameOf(c.algorithm)));
        } else {
            EXPECT_EQ(methodName(), "GRK4T   ");
        }
    }
}

TEST_F(MethodCatalogueTest, DescriptionsArePaddedAndDefaultToDeabm) {
    auto& s = state();
    int status = -1;
    // 4 is a method of the catalogue, while 16 and 0 are not. Those two still give status 0 and
    // get the description of DEABM.
    for (const int n : {4, 16, 0}) {
        SCOPED_TRACE(n);
        s.experiment.Algorithm = n;
        kernel::aadsMethodDescription(nullptr, &status);
        EXPECT_EQ(status, 0);
        const std::string text(s.dims.methodDescription, 132);
        // The stand-in rows' descriptions are their names.
        const std::string expected = n == 4 ? "LSODAR" : "DEABM";
        EXPECT_EQ(text, expected + std::string(132 - expected.size(), ' '));
        // The text is 132 characters filled with blanks, and the terminator comes after them, so
        // the field needs 133.
        EXPECT_EQ(s.dims.methodDescription[132], '\0');
    }
    // The master: a selector outside 1..8 is the default choice.
    const int selector = 42;
    const int stiff = 1;
    s.dims.ftype = 0;
    s.sizes.NG = 0;
    // The null arguments are those the default choice has no use for. A stiff ODE without
    // indicators then gets LSODE2, as aadsMethodDefault would choose.
    kernel::aadsMethod(&selector, &stiff, &status, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(s.experiment.Algorithm, kernel::kMethodLsode2);
}

TEST_F(MethodCatalogueTest, OptionsForANewRun) {
    struct Case {
        const char* name;
        int method;
        // Each case gives two functions: change prepares the state before aadsMethodOptions, and
        // check looks at it afterwards. They are plain pointers, so the lambdas must not capture
        // anything.
        void (*change)(kernel::KernelState&);
        void (*check)(kernel::KernelState&);
    };
    const Case cases[] = {
        {"defaults", 8, [](kernel::KernelState&) {},
         [](kernel::KernelState& s) {
             auto& g = s.integrator;
             // The accessors count from 1, like the INFO(1) to INFO(25) of the Fortran interface.
             // Apart from 2 and 4 each switch has to be cleared, which the stale 7s set below make
             // visible.
             for (int i = 1; i <= 25; ++i)
                 EXPECT_EQ(g.info(i), (i == 2 || i == 4) ? 1 : 0) << "INFO(" << i << ")";
             EXPECT_EQ(s.experiment.grid, 1);
             EXPECT_EQ(g.options(7), 0.5);  // StartTime
             EXPECT_EQ(g.NT, 2);
             EXPECT_EQ(g.hdaeSizes[0], 2);
         }},
        {"fixed step without MaxFixedStep", 11,
         [](kernel::KernelState& s) {
             // A fixed-step method does not take grid 3: the setting itself is put back to 1 and
             // INFO(3) stays 0. Without a MaxFixedStep the step is the communication step 0.1.
             s.experiment.grid = 3;
             s.experiment.MaxFixedStep = 0;
         },
         [](kernel::KernelState& s) {
             auto& g = s.integrator;
             EXPECT_EQ(s.experiment.grid, 1);
             EXPECT_EQ(g.info(3), 0);
             EXPECT_EQ(g.options(2), 0.1);  // the communication step
             EXPECT_EQ(g.info(7), 1);
             EXPECT_EQ(g.info(9), 1);
             EXPECT_EQ(g.stats(3), 1);
         }},
        {"negative MaxFixedStep is not given", 14,
         [](kernel::KernelState& s) { s.experiment.MaxFixedStep = -0.02; },
         [](kernel::KernelState& s) {
             EXPECT_EQ(s.integrator.options(2), 0.1);
             EXPECT_EQ(s.integrator.stats(3), 4);
         }},
        {"fixed step given", 12, [](kernel::KernelState& s) { s.experiment.MaxFixedStep = 0.02; },
         [](kernel::KernelState& s) { EXPECT_EQ(s.integrator.options(2), 0.02); }},
        {"grid 3 asks for every step", 8, [](kernel::KernelState& s) { s.experiment.grid = 3; },
         [](kernel::KernelState& s) { EXPECT_EQ(s.integrator.info(3), 1); }},
        {"grid 3 after a -995 event", 8,
         [](kernel::KernelState& s) {
             // The same grid 3 sets INFO(3) in the case before. Here the continued event holds it
             // back.
             s.experiment.grid = 3;
             s.driver.eventContinued = 1;
         },
         [](kernel::KernelState& s) { EXPECT_EQ(s.integrator.info(3), 0); }},
        {"TSTOP not respected", 8,
         [](kernel::KernelState& s) {
             s.experiment.grid = 4;
             s.experiment.dense = 3;
         },
         [](kernel::KernelState& s) { EXPECT_EQ(s.integrator.info(4), 0); }},
        {"step controls", 4,
         [](kernel::KernelState& s) {
             // Each control that is given goes to its own place and switches that place on: hmax
             // to option 2 with INFO(7), h0 to option 3 with INFO(8), hmin to option 15 with
             // INFO(19), and ordmax to STATS(3) with INFO(9). A value without its switch, or a
             // switch without its value, would be a mismatch.
             s.experiment.hmax = 0.5;
             s.experiment.hmin = 1e-6;
             s.experiment.h0 = 1e-3;
             s.experiment.ordmax = 3;
         },
         [](kernel::KernelState& s) {
             auto& g = s.integrator;
             EXPECT_EQ(g.options(2), 0.5);
             EXPECT_EQ(g.info(7), 1);
             EXPECT_EQ(g.options(15), 1e-6);
             EXPECT_EQ(g.info(19), 1);
             EXPECT_EQ(g.options(3), 1e-3);
             EXPECT_EQ(g.info(8), 1);
             EXPECT_EQ(g.info(9), 1);
             EXPECT_EQ(g.stats(3), 3);
         }},
        {"Jacobian, accepted-step calls", 3,
         [](kernel::KernelState& s) {
             s.experiment.jac = 1;
             s.dims.info2 = 1;
         },
         [](kernel::KernelState& s) {
             EXPECT_EQ(s.integrator.info(5), 1);
             EXPECT_EQ(s.integrator.info(18), 1);
         }},
        {"inline IDASSL", 15,
         [](kernel::KernelState& s) {
             s.dims.ftype = 3;
             s.sizes.currentDim(12) = 1;
         },
         [](kernel::KernelState& s) {
             EXPECT_EQ(s.integrator.info(20), 1);
         }},
        {"HDAE sizes", 9,
         [](kernel::KernelState& s) {
             s.dims.ftype = 2;
             // Dimensions 12 to 16 become 2 to 6. Parts 3 and 5 are switched on and part 4 is not,
             // so its 5 counts as 0 and NT is 2 + 3 + 4 + 0 + 6 = 15.
             for (int i = 12; i <= 16; ++i) s.sizes.currentDim(i) = i - 10;
             s.experiment.f3 = 1;
             s.experiment.f5 = 1;
         },
         [](kernel::KernelState& s) {
             const auto& g = s.integrator;
             const int sizes[5] = {2, 3, 4, 0, 6};
             const int flags[5] = {1, 1, 1, 0, 1};
             for (int i = 0; i < 5; ++i) {
                 EXPECT_EQ(g.hdaeSizes[i], sizes[i]) << i;
                 EXPECT_EQ(g.hdaeFlags[i], flags[i]) << i;
             }
             EXPECT_EQ(g.NT, 15);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new kernel state by running the fixture's own steps by hand. The order
        // matters, and the loop ends with a state set up, which the framework then tears down as
        // usual.
        TearDown();
        SetUp();
        auto& s = state();
        s.experiment.Algorithm = c.method;
        s.experiment.StartTime = 0.5;
        s.experiment.grid = 1;
        s.experiment.dense = 3;
        s.sizes.nx = s.sizes.NEQ = 2;
        s.driver.dtCom = 0.1;
        // Stale values of an earlier run.
        for (int& v : s.integrator.INFO) v = 7;
        for (int& v : s.integrator.dsblockRequest) v = 7;
        s.integrator.stats(5) = s.integrator.stats(8) = 9;
        s.integrator.options(4) = 3;
        // Comes after the common values, so a case can override any of them.
        c.change(s);
        int status = -1;
        kernel::aadsMethodOptions(&status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(s.integrator.info(1), 0);
        EXPECT_EQ(s.integrator.info(2), 1);
        // The request vector held 7s as well and has to be cleared, or the new run would start
        // with requests of an earlier one.
        for (const int v : s.integrator.dsblockRequest) EXPECT_EQ(v, 0);
        EXPECT_EQ(s.integrator.stats(5), 0);
        EXPECT_EQ(s.integrator.stats(8), 0);
        EXPECT_EQ(s.integrator.options(4), 0);
        c.check(s);
    }
}

// A record's part of a new run's options sees the run's sizes after the
// common options and writes the call's vectors; a method without one gets
// only the common options.
TEST_F(MethodCatalogueTest, ARecordAddsItsOwnOptionsToANewRun) {
    // Plain function pointers again, so the inputs of the call are kept in a static.
    struct Seen {
        static kernel::NewRunInputs& inputs() {
            static kernel::NewRunInputs in;
            return in;
        }
        static void newRun(const kernel::NewRunInputs& in, const kernel::NewRunVectors& out) {
            inputs() = in;
            // The copy outlives the call, so it drops its pointer into the run's vectors. The
            // sizes are read from in itself, further down.
            inputs().hdaeSizes = nullptr;
            EXPECT_EQ(out.STATS[2], in.ordmax);  // the common maximum order is set first
            // These vectors count from 0, while the accessors used in the checks count from 1:
            // INFO[15] is info(16) and STATS[3] is stats(4). With ordmax 4, five states and two
            // algebraic ones, the values are 1, 2 * 4 = 8 and 5 - 2 = 3.
            out.INFO[15] = 1;
            out.STATS[3] = 2 * in.ordmax;
            out.splitRecord[1] = in.hdaeSizes[0] - in.algebraic;
        }
    };
    kernel::IntegrationMethod m = testsupport::standInMethod(3, 3);
    m.newRun = &Seen::newRun;
    kernel::registerMethod(m);
    auto& s = state();
    s.experiment.Algorithm = 3;
    s.experiment.ordmax = 4;
    s.sizes.nx = s.sizes.NEQ = 5;
    s.sizes.currentDim(12) = 2;
    int status = -1;
    kernel::aadsMethodOptions(&status);
    EXPECT_EQ(status, 0);
    const kernel::NewRunInputs& in = Seen::inputs();
    EXPECT_EQ(in.method, 3);
    EXPECT_EQ(in.ordmax, 4);
    EXPECT_EQ(in.neq, 5);
    EXPECT_EQ(in.form, 0);
    EXPECT_EQ(in.algebraic, 2);
    EXPECT_EQ(s.integrator.info(16), 1);
    EXPECT_EQ(s.integrator.stats(4), 8);
    EXPECT_EQ(s.integrator.splitRecord[1], 3);

    // Method 2 has no such function, so the 1 that method 3 put into INFO(16) must be gone after
    // this call.
    s.experiment.Algorithm = 2;
    kernel::aadsMethodOptions(&status);
    EXPECT_EQ(s.integrator.info(16), 0);  // INFO starts cleared
}

// The catalogue is what the records say: a method registered beyond the
// fifteen is selected by number and name, chosen as a default when its row
// says so, described, and listed where an unknown number is refused.
TEST_F(MethodCatalogueTest, ARegisteredSixteenthMethodJoinsTheCatalogue) {
    // The last argument marks the row as a default for stiff ODEs, a place that method 3 already
    // holds. The test uses this further down.
    kernel::MethodRow row = testsupport::standInRow(16, "NEWRK", 0, 3, 0, 1, 0, 0, 0, 0,
                                                    kernel::DefaultFor::kStiffOde);
    row.description = "A sixteenth method";
    row.stiff = kernel::Stiffness::kBoth;
    row.orders = "3";
    row.denseOutput = true;
    kernel::registerMethod({&row, 1, "NEWRK", nullptr, nullptr});
    EXPECT_EQ(kernel::lastMethodNumber(), 16);
    EXPECT_EQ(kernel::methodNameOf(16), "NEWRK");
    EXPECT_EQ(kernel::methodPropertiesOf(16).methodOrder, 3);
    const kernel::MethodTableCells cells = kernel::methodTableCells(row);
    EXPECT_STREQ(cells.name, "newrk");
    EXPECT_STREQ(cells.columns, "  ode |  both |   3    |  yes  |   no  |");

    auto& s = state();
    int status = -1;
    char name[8];
    // An abbreviation of three letters, which fits one name in the table. With number 0 and mode 1
    // the full name is written back over it.
    std::memcpy(name, "NEW     ", 8);
    const int none = 0;
    const int writeBack = 1;
    kernel::aadsMethodSelect(&none, name, &writeBack, &status, 8);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.experiment.Algorithm, 16);
    EXPECT_EQ(std::string(name, 8), "NEWRK   ");
    kernel::aadsMethodDescription(nullptr, &status);
    // rfind with position 0 can match at the start alone, so this tests a prefix. The blanks in it
    // show that the text is padded.
    EXPECT_EQ(std::string(s.dims.methodDescription).rfind("A sixteenth method   ", 0), 0u);

    // Two rows marked for one default: the lower number is the choice.
    const int stiff = 1;
    s.dims.ftype = 0;
    kernel::aadsMethodDefault(&stiff, &status);
    EXPECT_EQ(s.experiment.Algorithm, 3);
    // Gives number 3 a record that starts at 3, since the loop below leaves records out by their
    // first number.
    kernel::registerMethod(testsupport::standInMethod(3, 3));
    // A copy, because the table is cleared next and the loop still has to read the old records.
    kernel::MethodTable t = kernel::methodTable();
    kernel::clearMethodTable();
    for (int i = 0; i < t.count; ++i)
        if (t.records[i].first() != 3) kernel::registerMethod(t.records[i]);
    // With method 3 gone, 16 is the remaining row marked for stiff ODEs, so the choice that went
    // to the lower number now falls to it.
    kernel::aadsMethodDefault(&stiff, &status);
    EXPECT_EQ(s.experiment.Algorithm, 16);
    EXPECT_EQ(methodName(), "NEWRK   ");

    // A gap in the numbers is no method, and the numbers after it still are.
    const int three = 3;
    kernel::aadsMethodSelect(&three, name, &none, &status, 8);
    EXPECT_EQ(status, kernel::kMethodNotFound);
    const int sixteen = 16;
    kernel::aadsMethodSelect(&sixteen, name, &none, &status, 8);
    EXPECT_EQ(status, 0);
}

TEST_F(MethodCatalogueTest, RestartAndPerformanceValues) {
    auto& s = state();
    auto& g = s.integrator;
    s.experiment.StartTime = 2;
    g.info(1) = 1;
    g.info(2) = 1;
    g.stats(5) = 3;
    g.stats(7) = g.stats(8) = 4;
    g.stats(9) = 5;
    g.options(4) = g.options(9) = g.options(10) = 0.25;
    s.method.previousEvaluationCount = 11;
    kernel::aadsMethodRestart();
    // INFO(1) = 0 tells a DASSL-type integrator that a new problem starts. INFO(2), the form of
    // the tolerances, describes the run and is kept.
    EXPECT_EQ(g.info(1), 0);
    EXPECT_EQ(g.info(2), 1);
    EXPECT_EQ(g.stats(5) + g.stats(7) + g.stats(8), 0);
    EXPECT_EQ(g.stats(9), 5);  // the driver adds it to its totals first
    EXPECT_EQ(g.options(4) + g.options(9) + g.options(10), 0);
    // The integrator's T goes back to StartTime, which was set to 2 above.
    EXPECT_EQ(g.options(7), 2);
    EXPECT_EQ(s.method.previousEvaluationCount, 0);

    struct Case {
        int method;
        double order, time;
    };
    // DOPRI, GRK4T and the fixed-step methods report their own order and T;
    // MEXX reports T; the others the integrator's.
    const Case cases[] = {{5, 5, 1.5}, {7, 4, 1.5}, {13, 3, 1.5}, {10, 2, 1.5}, {8, 2, 1.25}};
    int evaluations = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        s.experiment.Algorithm = c.method;
        s.method.properties = kernel::methodPropertiesOf(c.method);
        // The two times differ, 1.5 in the experiment and 1.25 in the integrator, so the reported
        // value shows which one was taken. The order 2 in STATS(5) serves the same end against the
        // methods' own orders 5, 4 and 3.
        s.experiment.time = 1.5;
        g.stats(5) = 2;
        g.options(7) = 1.25;
        g.options(4) = 0.125;
        evaluations += 10;
        s.driver.fEvaluations = evaluations + 5;
        // The report gives the evaluations since the last report, not the total. The count is 15
        // in the first case and grows by 10 in each later one, so the values are 15 - 0 = 15, then
        // 25 - 15 = 10, and so on. Reading the count before the call is needed, as the call moves
        // it forward.
        const int before = s.method.previousEvaluationCount;
        kernel::aadsMethodPerformance();
        const double* v = s.method.performanceValues;
        EXPECT_EQ(v[0], c.time);
        EXPECT_EQ(v[1], evaluations + 5 - before);
        EXPECT_EQ(v[2], 0.125);
        EXPECT_EQ(v[3], c.order);
        EXPECT_EQ(s.method.previousEvaluationCount, evaluations + 5);
    }
}

// The derivative selector on Robertson's DAE form: the model sees x = xScale Y
// in the signal vector the callbacks use and a zero previous xd; YPRIME's
// place receives F / xScale.
class DerivativeSelector : public testsupport::ScriptedRun {};

TEST_F(DerivativeSelector, WorksOnTheCallbacksVectors) {
    setUpRun({.nx = 3, .ftype = 1, .nf1 = 2, .xScale = {1.0, 2.0, 4.0}});
    kernel::KernelState& s = state();
    s.dims.idBlock = 1;
    s.layout.Y = allocate(3, kernel::kStorageDouble);
    // Chosen so that scaling by 1, 2 and 4 gives x = 0.5 in each place, and a missed or swapped
    // scale shows at once.
    const std::vector<double> y = {0.5, 0.25, 0.125};
    std::copy(y.begin(), y.end(), kernel::storageDoubles(s.layout.Y).data());
    const kernel::RunViews& v = views();
    // Filled with 7s, so that the zeros the model must see cannot be there by chance.
    std::fill(v.previousXd, v.previousXd + 3, 7.0);
    std::vector<double> seenXd;
    // Captures seenXd by reference, which is fine here because the model is called while the test
    // is still running.
    model().derivatives = [&](const double* x, const double* xd, const double*, double* f) {
        seenXd.assign(xd, xd + 3);
        f[0] = -0.04 * x[0] + 1e4 * x[1] * x[2] - xd[0];
        f[1] = 0.04 * x[0] - 1e4 * x[1] * x[2] - 3e7 * x[1] * x[1] - xd[1];
        f[2] = x[0] + x[1] + x[2] - 1.0;
    };
    std::int64_t index = -1;
    int status = -1;
    kernel::aadsMethodDerivatives(&index, &status);
    EXPECT_EQ(status, 0);
    // The selector returns the storage index of F, not a copy of the values, so the caller reads
    // the result from the run's own block.
    EXPECT_EQ(index, s.layout.F);
    ASSERT_EQ(model().seenX.size(), 1u);
    EXPECT_EQ(model().seenX[0], (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(seenXd, (std::vector<double>{0.0, 0.0, 0.0}));
    const std::vector<double> x = {0.5, 0.5, 0.5};
    // The expected values leave out the - xd terms of the model, since xd is zero. The third row
    // is 1.5 - 1 = 0.5.
    const double f[3] = {-0.04 * x[0] + 1e4 * x[1] * x[2],
                         0.04 * x[0] - 1e4 * x[1] * x[2] - 3e7 * x[1] * x[1],
                         x[0] + x[1] + x[2] - 1.0};
    const double* F = kernel::storageDoubles(s.layout.F).data();
    // The shift 1 << i gives 1, 2 and 4, the same as xScale. The algebraic third row is divided as
    // well: 0.5 / 4 = 0.125.
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(F[i], f[i] / (1 << i)) << i;
}

}  // namespace
