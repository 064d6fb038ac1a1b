/*
 * Takes a model through the set-up of a run in the order an owner uses: aadsInitModel, the
 * experiment's values, aadsCheckParameters, aadsCheckSettings, aadsSetupGrid and finally
 * aadsFreeAll. The steps share the kernel record behind state() and storage blocks that the record
 * names by index. The fixture's beam model supplies the dimensions and the callbacks, and a test
 * that needs other dimensions changes them before initModel. BeamEndToEnd walks the whole chain;
 * the others enter it where their rule applies and write to the record directly. Failing storage
 * and an HDAE model set up from plain arrays come at the end.
 */
#include "kernel/run/run_setup.h"
#include "kernel/storage/run_views.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup_impl.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/signal_table.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/beam_fixture.h"
#include "tests/support/kernel_fixture.h"

namespace {

using kernel::KernelState;
using testsupport::CapturedLog;

const std::string kErr = "\n... Error message from ?????\n";
const std::string kWarn = "\n... Warning message from ?????\n";

// Wraps the steps of the set-up so that a test gets each error code as a return value.
class RunSetupTest : public testsupport::BeamFixture {
protected:
    // The storage is released while the fixture still has its record, as the record holds the
    // indices of the blocks. A test may have released everything already; a second call is
    // allowed.
    void TearDown() override {
        kernel::aadsFreeAll();
        BeamFixture::TearDown();
    }

    // The final 7 is the length of "dsblock". ierr starts at -7, which no test expects, so a step
    // that leaves it unwritten is noticed.
    int initModel() {
        const int id = 1;
        const int option = -1;
        int ierr = -7;
        kernel::aadsInitModel(&id, &option, "dsblock", &ierr, 7);
        return ierr;
    }
    // What an owner does between the set-up and the grid: the experiment,
    // the checks and the settings.
    int prepare(void (*experiment)(KernelState&)) {
        // These values replace what initModel put into the experiment, its default method
        // included, so prepare has to come after initModel.
        auto& e = state().experiment;
        e.StartTime = 0;
        e.StopTime = 1;
        e.Increment = 0;
        e.nInterval = 100;
        e.Algorithm = kernel::kMethodDassl;
        // Called after the assignments above, so whatever the test sets here wins.
        if (experiment != nullptr) experiment(state());
        int result = 0;
        kernel::aadsCheckParameters(&result);
        // The settings are looked at only if the parameters were accepted. Adding 10 keeps the two
        // sources apart: a refusal with result 1 comes back as 11.
        if (result != 0) return 10 + result;
        int ierr = 0;
        kernel::aadsCheckSettings(&ierr);
        return ierr;
    }
    int setupGrid() {
        int ierr = -7;
        kernel::aadsSetupGrid(&ierr);
        return ierr;
    }
    // The span refers to the storage itself: writing through it changes the run's vector, and it
    // must not be used after aadsFreeAll.
    std::span<double> vec(std::int64_t index) { return kernel::storageDoubles(index); }
};

TEST_F(RunSetupTest, BeamEndToEnd) {
    CapturedLog log;
    ASSERT_EQ(initModel(), 0) << log.all();
    auto& s = state();
    const auto& d = s.sizes;
    // Seven characters went in; the stored name is padded with a blank to eight.
    EXPECT_EQ(std::string(s.dims.blockName), "dsblock ");
    EXPECT_EQ(s.dims.idBlock, 1);
    EXPECT_EQ(s.dims.ftype, 0);
    EXPECT_EQ(d.nx, 1);
    EXPECT_EQ(d.NEQ, 1);
    EXPECT_EQ(d.nu + d.ny + d.nzMax + d.NG, 0);
    EXPECT_EQ(d.nw, 1);
    EXPECT_EQ(d.nSignals, 4);
    EXPECT_EQ(d.nExtra, 6);
    EXPECT_EQ(d.dim10, 17);
    // Time, x, w, xd and the extra area; the previous block up to xd.
    const auto& l = s.layout;
    // The four signals and the six extra elements make 10. The previous block has no extra area
    // and ends at 4.
    EXPECT_EQ(vec(l.signals).size(), 10u);
    EXPECT_EQ(vec(l.previousSignals).size(), 4u);
    // Indices count elements, so adding 1 to the index of the block names x, which follows the
    // time. vec() takes such an inner index too, as the check of l.current.x further down does.
    EXPECT_EQ(l.current.x, l.signals + 1);
    EXPECT_EQ(l.current.w, l.signals + 2);
    EXPECT_EQ(l.current.xd, l.signals + 3);
    EXPECT_EQ(l.extra, l.signals + 4);
    EXPECT_EQ(l.previous.xd, l.previousSignals + 3);
    for (const std::int64_t v : {l.F, l.Y, l.YPRIME, l.ATOL, l.RTOL})
        EXPECT_EQ(vec(v).size(), 1u);
    // Index 0 means that no block exists: without indicator signals no crossing vectors are made.
    EXPECT_EQ(l.JCROSS, 0);
    EXPECT_EQ(l.JROOT, 0);
    // The result reads its constants from the new vectors.
    EXPECT_EQ(s.signals.values.signals, vec(l.signals).data());
    EXPECT_EQ(s.signals.values.signalCount, 4);
    EXPECT_EQ(s.signals.values.parameterCount, 4);
    EXPECT_EQ(s.signals.values.parameters[2], 250);
    EXPECT_EQ(s.entry.adapters.integratorInfo, s.integrator.INFO);
    EXPECT_EQ(s.requests.inputsLoading, 1);
    // Defaults and the default method of a non-stiff ODE.
    EXPECT_EQ(s.experiment.Algorithm, kernel::kMethodDeabm);
    EXPECT_EQ(std::string(s.dims.methodName), "DEABM   ");
    EXPECT_EQ(s.experiment.teps, 1e-12);
    EXPECT_EQ(s.experiment.pdebug, 100);
    EXPECT_EQ(s.experiment.memkey, 2473);
    EXPECT_EQ(s.experiment.nInterval, 100);
    EXPECT_EQ(s.experiment.lprec, 0);
    EXPECT_EQ(s.experiment.lw, 1);
    EXPECT_EQ(s.experiment.lxd, 0);
    EXPECT_EQ(kernel::dsblockJacobianFlagCopy(), 0);

    // From here on the method is DASSL, as prepare overwrites the DEABM that the set-up chose by
    // itself.
    ASSERT_EQ(prepare(nullptr), 0) << log.all();
    EXPECT_EQ(s.dims.settings.runInts[0], 2);
    EXPECT_EQ(s.dims.settings.runInts[2], 20);
    EXPECT_EQ(s.dims.settings.runReals[0], 1e-12);
    EXPECT_EQ(kernel::getRunFlagsBlock()[0], 0);
    EXPECT_GE(s.driver.tTimeEvent, 1e37);  // the beam asks for no time event

    ASSERT_EQ(setupGrid(), 0) << log.all();
    EXPECT_EQ(log.all(), "");
    const auto& dr = s.driver;
    EXPECT_EQ(dr.ACTION, 1);
    // DASSL's work lengths for the beam: tests/integrators/dae/dassl_beam_test.cpp.
    EXPECT_EQ(dr.dtCom, 0.01);
    EXPECT_EQ(dr.tGridStart, 0);
    EXPECT_EQ(dr.tGridEnd, 1);
    // This time lies 1e-13 before the end of the grid. The case with a grid end of 2 expects a
    // margin of 2e-13, so the margin grows with the grid.
    EXPECT_EQ(dr.tEndEps, 1 - 1e-13);
    EXPECT_EQ(dr.TOUT, 0);
    EXPECT_EQ(dr.atOutputTime, 1);
    EXPECT_EQ(dr.smallestStep, 1);
    EXPECT_EQ(dr.lastIndicatorTime, -1);
    EXPECT_EQ(dr.timeEventPending, 1);
    EXPECT_EQ(dr.eventKind, 2);
    EXPECT_EQ(dr.tEvent, dr.tTimeEvent);
    EXPECT_EQ(vec(l.Y)[0], 1.0);  // the dummy state starts at 1
    EXPECT_EQ(vec(l.current.x)[0], 1.0);
    EXPECT_EQ(vec(l.ATOL)[0], 1e-4);
    EXPECT_EQ(vec(l.RTOL)[0], 1e-4);
    EXPECT_EQ(s.integrator.info(2), 1);
    EXPECT_EQ(s.integrator.info(4), 1);
    EXPECT_EQ(s.integrator.info(3), 0);

    kernel::aadsFreeAll();
    EXPECT_EQ(kernel::storageBlockCount(), 0u);
    EXPECT_EQ(kernel::getRunFlagsBlock(), nullptr);
    // This pointer led into the signals block, so the release has to clear it too, or a reader
    // would follow it into freed storage.
    EXPECT_EQ(s.signals.values.signals, nullptr);
    // Releasing a second time must find nothing to do, since TearDown calls aadsFreeAll once more.
    kernel::aadsFreeAll();
    EXPECT_EQ(kernel::storageBlockCount(), 0u);
}

TEST_F(RunSetupTest, LogFlagsWordFromDebugAndPriDebug) {
    ASSERT_EQ(initModel(), 0);
    struct Case {
        int debug, pdebug, word;
    };
    // The bits 2 and 4 of debug go straight into the word: 6 gives 6 even at PriDebug 100. Bit 1
    // lets PriDebug add more: 0x6 from 5 on, 0x40 from 10, 0x80 from 11 and 0x1000 from 80. So
    // 1/79 gives 0x6 + 0x40 + 0x80 = 0xC6, and 3/3 keeps just the 2 of debug.
    const Case cases[] = {{0, 100, 0},      {1, 100, 0x10C6}, {1, 80, 0x10C6}, {1, 79, 0xC6},
                          {1, 10, 0x46},    {1, 9, 0x6},      {1, 5, 0x6},     {1, 4, 0},
                          {3, 3, 2},        {6, 100, 6},      {7, 11, 0xC6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.debug) + "/" + std::to_string(c.pdebug));
        state().experiment.debug = c.debug;
        state().experiment.pdebug = c.pdebug;
        int ierr = -1;
        // The rounds share one record, so the word has to be built anew at each call: 1/4 expects
        // 0 right after a round that gave 0x6.
        kernel::aadsCheckSettings(&ierr);
        EXPECT_EQ(ierr, 0);
        EXPECT_EQ(state().dims.settings.runInts[1], c.word);
    }
}

TEST_F(RunSetupTest, SettingsOfFixedStepAndInlineRuns) {
    struct Case {
        const char* name;
        int method, integrationMode;
        double maxFixedStep;
        int ierr, methodKind;
        double rate;
        std::string log;
    };
    // The rate is the inverse of the fixed step: 1 / 0.25 = 4 and 1 / 0.5 = 2. It is 0 for a
    // negative step, which counts as not given, and for DASSL even though a step is set. The
    // method kind 2 is expected just for Euler with integrationMode 1.
    const Case cases[] = {
        {"Euler", kernel::kMethodEuler, 1, 0.25, 0, 2, 4.0, ""},
        {"RKFIX2", kernel::kMethodRkfix2, 0, 0.5, 0, 0, 2.0, ""},
        {"no fixed step given", kernel::kMethodRkfix2, 0, -0.5, 0, 0, 0.0, ""},
        {"DASSL", kernel::kMethodDassl, 0, 0.5, 0, 0, 0.0, ""},
        {"inline with DASSL", kernel::kMethodDassl, 1, 0, 1, 0, 0.0,
         kWarn + "Inline integration can only be combined with Euler.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Set before initModel, so that the whole set-up sees a model of this kind.
        model.integrationMode = c.integrationMode;
        ASSERT_EQ(initModel(), 0);
        auto& e = state().experiment;
        e.MaxFixedStep = c.maxFixedStep;
        int status = 0;
        const int mode = 0;
        // The method is selected after initModel, because that step chooses a default of its own.
        // The 8 is the length of the name field.
        kernel::aadsMethodSelect(&c.method, state().dims.methodName, &mode, &status, 8);
        CapturedLog log;
        int ierr = -1;
        kernel::aadsCheckSettings(&ierr);
        EXPECT_EQ(ierr, c.ierr);
        EXPECT_EQ(log.all(), c.log);
        EXPECT_EQ(kernel::getRunFlagsBlock()[0], c.methodKind);
        // After a refusal the rate and the flag are not looked at, so the rate in the last row of
        // the table has no meaning.
        if (c.ierr == 0) {
            EXPECT_EQ(state().requests.fixedStepRate, c.rate);
            // The number of the method decides this flag: 11 and above give 1.
            EXPECT_EQ(state().dims.settings.runInts[3], c.method >= 11 ? 1 : 0);
        }
    }
}

TEST_F(RunSetupTest, StartRoutineAnswersAreChecked) {
    // No model is set up here. The two maxima are written by hand, since acceptStartDimensions
    // compares the answers of the start routine with them.
    auto& d = state().sizes;
    d.nx = 2;
    d.nzMax = 3;
    struct Case {
        const char* name;
        int NX, NZ;
        std::vector<int> jcross;
        bool ok;
        std::string log;
    };
    // Only the first NZ crossing directions count. The first row has NZ = 2 and passes in spite of
    // the 5 in third place, and the 7s pass with NZ = 0. In the last row NZ is 3, so the 2 is
    // reached and refused; the message calls it HCROSS (3) because it counts from 1.
    const Case cases[] = {
        {"within the limits", 1, 2, {1, -1, 5}, true, ""},
        {"no states", 0, 0, {7, 7, 7}, true, ""},
        {"NX too large", 3, 1, {0, 0, 0}, false,
         kErr + "In DSblock-subroutine blockS dimension of the state vector\nmodified to NX = "
                "DIMNEW(1) = 3. However, in DS-block subroutine\nblockB, the maximum number of "
                "state variables was defined to be\nNXMAX = DIM(1) = 2. Integration will be "
                "terminated.\nModify blockS or blockB subroutine to prevent this message.\n\n"},
        {"NZ negative", 2, -1, {0, 0, 0}, false,
         kErr + "In DSblock-subroutine blockS dimension of the vector of\nindicator signals "
                "modified to NZ = DIMNEW(2) = -1.\nHowever, in DS-block subroutine blockB, the "
                "maximum number of\nindicator signals was defined to be NZMAX = DIM(4) = 3.\n"
                "Integration will be terminated. Modify blockS or blockB subroutine\nto prevent "
                "this message.\n\n"},
        {"crossing direction 2", 2, 3, {1, 0, 2}, false,
         kErr + "DSblock-subroutine blockS, argument HCROSS (3) was\nset to 2. However, "
                "HCROSS(i) must be -1, 0 or 1.\nIntegration will be terminated.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 9 matches no row, so an accepted answer has to have replaced both values with its own NX
        // and NZ.
        d.NEQ = d.NG = 9;
        CapturedLog log;
        EXPECT_EQ(kernel::detail::acceptStartDimensions(c.NX, c.NZ, c.jcross.data()), c.ok);
        EXPECT_EQ(log.all(), c.log);
        if (c.ok) {
            EXPECT_EQ(d.NEQ, c.NX);
            EXPECT_EQ(d.NG, c.NZ);
        }
    }
}

// change runs after initModel, when the model views and the storage blocks exist, so a case may
// write to them as well as to the experiment. check looks at the record after the grid has been
// set up.
struct GridCase {
    const char* name;
    void (*change)(KernelState&);
    int ierr;
    std::string log;
    void (*check)(KernelState&) = nullptr;
};

TEST_F(RunSetupTest, CommunicationGrid) {
    const std::vector<GridCase> cases = {
        {"dT lowered to the interval",
         [](KernelState& s) {
             // The count gives 1 / 10 = 0.1, finer than the 0.3 asked for, so the step is lowered.
             s.experiment.Increment = 0.3;
             s.experiment.nInterval = 10;
         },
         0, "... communication grid size dT changed to 1.00000e-01\n",
         [](KernelState& s) { EXPECT_EQ(s.driver.dtCom, 0.1); }},
        {"nCom kept", [](KernelState& s) {
             // 1 / 5 = 0.2 is coarser than the step of 0.1, so the step stays. Unlike
             // aadsCheckParameters, the grid set-up does not raise the count to 10 and writes no
             // message.
             s.experiment.Increment = 0.1;
             s.experiment.nInterval = 5;
         },
         0, "",
         [](KernelState& s) {
             EXPECT_EQ(s.experiment.nInterval, 5);
             EXPECT_EQ(s.driver.dtCom, 0.1);
         }},
        // Without saturation the rounded count would not fit an int (UBSan build).
        {"huge count", [](KernelState& s) {
             // The step fits 1e10 / 1e-3 = 1e13 times into the interval, far beyond an int. It is
             // still the finer choice against 1e10 / 5 = 2e9 and is kept.
             s.experiment.StopTime = 1e10;
             s.experiment.Increment = 1e-3;
             s.experiment.nInterval = 5;
         },
         0, "",
         [](KernelState& s) {
             EXPECT_EQ(s.experiment.nInterval, 5);
             EXPECT_EQ(s.driver.dtCom, 1e-3);
         }},
        {"nCom alone", [](KernelState& s) { s.experiment.nInterval = 4; }, 0, "",
         [](KernelState& s) { EXPECT_EQ(s.driver.dtCom, 0.25); }},
        {"no grid", [](KernelState& s) { s.experiment.nInterval = 0; }, 1,
         kErr + "Parameters dT (communication grid-size) and nCom (number of\ncommunication "
                "intervals) are both zero. This is not allowed.\nIntegration will be terminated. "
                "Modify dT or nCom to prevent this\nmessage.\n\n",
         [](KernelState& s) {
             // Both indices at 0 show that the refusal comes before the work arrays are made.
             EXPECT_EQ(s.method.IWORK, 0);
             EXPECT_EQ(s.method.RWORK, 0);
         }},
        {"model-fixed step under fmuMode", [](KernelState& s) {
             // Element 4 of the time event block holds the model's fixed step. Under fmuMode 1 it
             // replaces 1 / 10 = 0.1 as the communication step; the next case has the same 0.2
             // without that mode and gets 0.1.
             s.files.fmuMode = 1;
             s.views.timeEventBlock[4] = 0.2;
             s.experiment.nInterval = 10;
         },
         0, "", [](KernelState& s) { EXPECT_EQ(s.driver.dtCom, 0.2); }},
        {"model-fixed step ignored stand-alone",
         [](KernelState& s) {
             s.views.timeEventBlock[4] = 0.2;
             s.experiment.nInterval = 10;
         },
         0, "", [](KernelState& s) { EXPECT_EQ(s.driver.dtCom, 0.1); }},
        {"communication step a multiple of the fixed step",
         [](KernelState& s) {
             // 0.1 / 0.03 = 3.33, so the nearest whole number of steps is 3 and the communication
             // step becomes 3 * 0.03 = 0.09.
             s.experiment.Algorithm = kernel::kMethodEuler;
             s.experiment.MaxFixedStep = 0.03;
             s.experiment.nInterval = 10;
         },
         0,
         "NOTE: Adjusting communication step-size\n from 0.1 to 0.09 which is closest multiple "
         "of fixed step-size\n",
         [](KernelState& s) {
             EXPECT_EQ(s.driver.stepsPerCom, 3);
             // Written as a product because EXPECT_EQ compares doubles exactly, and a computed
             // product need not equal the literal 0.09 in its last bit.
             EXPECT_EQ(s.driver.dtCom, 3 * 0.03);
             EXPECT_EQ(s.integrator.options(2), 0.03);
         }},
        {"communication step raised to the fixed step",
         [](KernelState& s) {
             s.experiment.Algorithm = kernel::kMethodRkfix4;
             // The communication step 1 / 10 = 0.1 is shorter than a single fixed step, so it is
             // raised to 0.5 with one step in each interval.
             s.experiment.MaxFixedStep = 0.5;
             s.experiment.nInterval = 10;
         },
         0, "NOTE: Increasing communication step-size\n from 0.1 to fixed step-size 0.5.\n",
         [](KernelState& s) {
             EXPECT_EQ(s.driver.stepsPerCom, 1);
             EXPECT_EQ(s.driver.dtCom, 0.5);
         }},
        {"fixed step without MaxFixedStep",
         [](KernelState& s) {
             s.experiment.Algorithm = kernel::kMethodRkfix2;
             // A negative value counts as not given, and the communication step 1 / 10 = 0.1 then
             // serves as the fixed step too.
             s.experiment.MaxFixedStep = -1;
             s.experiment.nInterval = 10;
         },
         0, "",
         [](KernelState& s) {
             EXPECT_EQ(s.driver.stepsPerCom, 1);
             EXPECT_EQ(s.driver.dtCom, 0.1);
             EXPECT_EQ(s.integrator.options(2), 0.1);
         }},
        {"sampled model lowers the fixed step",
         [](KernelState& s) {
             // These two entries make the model a sampled one with the period 0.01. The fixed step
             // of 0.05 would run past the sampling points, so it is lowered, also in the
             // experiment. With 100 intervals the communication step is 0.01 as well, hence one
             // step in each.
             s.views.runFlagsBlock[5] = 2;
             s.views.timeEventBlock[0] = 0.01;
             s.experiment.Algorithm = kernel::kMethodEuler;
             s.experiment.MaxFixedStep = 0.05;
         },
         0, "NOTE: Decreasing fixed step-size\n from 0.05 to sampling rate 0.01.\n",
         [](KernelState& s) {
             EXPECT_EQ(s.experiment.MaxFixedStep, 0.01);
             EXPECT_EQ(s.driver.dtCom, 0.01);
             EXPECT_EQ(s.driver.stepsPerCom, 1);
         }},
        {"sampled model sets h0", [](KernelState& s) {
             // The same sampling with DASSL: there is no fixed step to lower, so the period
             // becomes the initial stepsize.
             s.views.runFlagsBlock[5] = 2;
             s.views.timeEventBlock[0] = 0.01;
         },
         0, "", [](KernelState& s) { EXPECT_EQ(s.experiment.h0, 0.01); }},
        {"absolute error control", [](KernelState& s) {
             s.experiment.Tolerance = 1e-6;
             // A negative scale asks for absolute error control: the tolerance goes to ATOL and
             // RTOL becomes 0. The scale itself is stored as its magnitude 2, and the state 1
             // enters Y as 1 / 2 = 0.5.
             kernel::storageDoubles(s.experiment.xScale)[0] = -2;
         },
         0, "",
         [](KernelState& s) {
             EXPECT_EQ(kernel::storageDoubles(s.layout.RTOL)[0], 0);
             EXPECT_EQ(kernel::storageDoubles(s.layout.ATOL)[0], 1e-6);
             EXPECT_EQ(kernel::storageDoubles(s.experiment.xScale)[0], 2);
             EXPECT_EQ(kernel::storageDoubles(s.layout.Y)[0], 0.5);
         }},
        {"grid 2 spans the time grid", [](KernelState& s) {
             // With grid 2 the ends of the vector define the grid, so it reaches 2 although
             // StopTime is 1.
             s.experiment.grid = 2;
             std::int64_t index = 0;
             const int n = 3, one = 1, type = kernel::kStorageDouble;
             int e = 0;
             kernel::allocateStorage(&index, &n, &one, &type, &e);
             const double t[] = {0, 0.5, 2};
             std::copy(t, t + 3, kernel::storageDoubles(index).begin());
             s.experiment.tgrid = index;
             s.experiment.ntgrid = 3;
         },
         0, "",
         [](KernelState& s) {
             EXPECT_EQ(s.driver.tGridStart, 0);
             EXPECT_EQ(s.driver.tGridEnd, 2);
             EXPECT_EQ(s.driver.tEndEps, 2 - 2e-13);
             EXPECT_EQ(s.driver.gridVectorIndex, s.experiment.tgrid);
             // The case made this block by itself, so it also gives it back.
             const int one = 1, type = kernel::kStorageDouble;
             kernel::releaseStorage(&s.experiment.tgrid, &one, &one, &type);
         }},
        {"grid 4 without a model step", [](KernelState& s) { s.experiment.grid = 4; }, 0,
         kWarn + "Grid = 4, but no stepsize was set in the model.\nGrid is changed to 1 "
                 "(equidistant mode).\n\n",
         [](KernelState& s) { EXPECT_EQ(s.experiment.grid, 1); }},
        {"grid 4 with a model step", [](KernelState& s) {
             s.experiment.grid = 4;
             // With grid 4 the step set by the model is taken in place of 1 / 100 = 0.01.
             const double step = 0.125;
             kernel::blo3SetGridStep(&step);
         },
         0, "", [](KernelState& s) { EXPECT_EQ(s.driver.dtCom, 0.125); }},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh fixture, and initModel has to follow before change writes
        // to the blocks and views it creates.
        TearDown();
        SetUp();
        ASSERT_EQ(initModel(), 0);
        auto& e = state().experiment;
        // Set directly and without aadsCheckParameters, so the rules and messages seen here are
        // those of the grid set-up. change comes afterwards and can override each of these values.
        e.StartTime = 0;
        e.StopTime = 1;
        e.Increment = 0;
        e.nInterval = 100;
        e.Algorithm = kernel::kMethodDassl;
        c.change(state());
        CapturedLog log;
        EXPECT_EQ(setupGrid(), c.ierr);
        EXPECT_EQ(log.all(), c.log);
        if (c.check != nullptr) c.check(state());
    }
}

TEST_F(RunSetupTest, StateEventsNeedAMethodThatHandlesThem) {
    model.sig[3] = 1;
    // This array counts from 0, so element 3 is DIM(4), the maximum number of indicator signals.
    model.dim[3] = 2;
    model.dim[8] = 9;
    ASSERT_EQ(initModel(), 0);
    auto& s = state();
    EXPECT_EQ(s.sizes.nzMax, 2);
    EXPECT_EQ(s.experiment.Algorithm, kernel::kMethodLsodar);  // indicators: the root finder
    EXPECT_EQ(kernel::storageInts(s.layout.JCROSS).size(), 2u);
    EXPECT_EQ(kernel::storageInts(s.layout.JROOT).size(), 2u);
    s.experiment.nInterval = 10;
    s.experiment.StopTime = 1;
    // Replaces the LSODAR chosen by the set-up with a method that has no root finder, which the
    // two indicators need.
    s.experiment.Algorithm = kernel::kMethodDeabm;
    CapturedLog log;
    EXPECT_EQ(setupGrid(), 1);
    EXPECT_EQ(log.all(),
              kErr + "Integration will be terminated, since actual number of\nindicator signals "
                     "NZ = 2 is not zero and the choosen\nintegration method DEABM cannot handle "
                     "state events.\nUse one of the integration methods with root finder\n(e.g. "
                     "lsodar (=4) or dassl (=8)).\n\n");
    // The refusal leaves no work arrays behind, so the same record can go through the grid set-up
    // again with DASSL.
    EXPECT_EQ(s.method.IWORK, 0);
    EXPECT_EQ(s.method.RWORK, 0);
    s.experiment.Algorithm = kernel::kMethodDassl;
    EXPECT_EQ(setupGrid(), 0);  // its work lengths: tests/integrators/dae/dassl_lengths_test.cpp
}

TEST_F(RunSetupTest, ScaledDerivativesThroughTheRouter) {
    model.ownState = true;
    model.dim[11] = 1;  // DIM(12): the state is the model's own
    model.parts[0] = 1;
    model.derivative = 4;
    ASSERT_EQ(initModel(), 0);
    auto& s = state();
    // Y holds the scaled state: the model must see 3 * 2 = 6, and its derivative 4 comes back
    // divided by the scale, 4 / 2 = 2.
    vec(s.experiment.xScale)[0] = 2;
    vec(s.layout.Y)[0] = 3;
    // failMode names the call that the model lets fail. -1 matches none, and 2 is the mode of the
    // derivative call, as the last entry of model.modes shows.
    for (const int fail : {-1, 2}) {
        SCOPED_TRACE(fail);
        model.failMode = fail;
        // Cleared in each round, so the 2 expected below must come from this call.
        vec(s.layout.F)[0] = 0;
        std::int64_t index = -1;
        int status = -1;
        kernel::aadsMethodDerivatives(&index, &status);
        EXPECT_EQ(status, fail == 2 ? 1 : 0);
        // The index is set in the failing round too; only the status tells whether F may be used.
        EXPECT_EQ(index, s.layout.F);
        // The model state the callbacks use, not the experiment's copy.
        EXPECT_EQ(kernel::runViews(s).x[0], 6);
        if (fail < 0) {
            EXPECT_EQ(vec(s.layout.F)[0], 2);
        }
        EXPECT_EQ(model.modes.back(), 2);
    }
    // Without states nothing is evaluated; the index names YPRIME.
    s.sizes.nx = 0;
    // Emptied so that the list shows calls made from here on, of which there must be none.
    model.modes.clear();
    std::int64_t index = -1;
    int status = -1;
    kernel::aadsMethodDerivatives(&index, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(index, s.layout.YPRIME);
    EXPECT_TRUE(model.modes.empty());
}

// Every block of the set-up failing in turn: ierr 1, and the release frees
// every block by its stored index, also after a failed DSblock set-up.
TEST_F(RunSetupTest, StorageFailuresLeakNothing) {
    int failures = 0;
    // Each round lets succeed allocations pass and makes the next one fail, so the failure moves
    // through the set-up block by block. The loop ends when the set-up needs no more than succeed
    // blocks and returns 0; 40 is just an upper bound.
    for (int succeed = 0; succeed < 40; ++succeed) {
        SCOPED_TRACE(succeed);
        TearDown();
        SetUp();
        CapturedLog log;
        kernel::injectStorageFailure(succeed, 1);
        const int ierr = initModel();
        // In the last round the injected failure has not been used up, and it would hit a later
        // allocation if it were not removed here.
        kernel::clearStorageFailure();
        if (ierr == 0) break;
        ++failures;
        EXPECT_EQ(ierr, 1);
        // With succeed = 0 the very first block fails and nothing is stored. Otherwise the earlier
        // blocks are still there, since a failed initModel leaves their release to aadsFreeAll.
        EXPECT_EQ(kernel::storageBlockCount() > 0, succeed > 0);
        kernel::aadsFreeAll();
        EXPECT_EQ(kernel::storageBlockCount(), 0u);
    }
    // Six blocks of the DSblock set-up and its parameter vector, then the
    // seven of the run: signals, previous signals, F, Y, YPRIME, ATOL, RTOL.
    EXPECT_EQ(failures, 13);
}

TEST_F(RunSetupTest, ListingOfTheInitialConditions) {
    ASSERT_EQ(initModel(), 0);
    CapturedLog log;
    kernel::aadsListInitial();
    const std::string tail =
        "\nInitial conditions x0:\n     1  1\n\nx-scale vector xScale:\n     1  1\n"
        "\n... No signal U defined\n\n";
    const std::string all = log.all();
    // This has to be an ASSERT: with a shorter listing the unsigned subtraction in the next line
    // would wrap round.
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail) << all;
    EXPECT_NE(all.find("explicit Ordinary Differential Equation (ODE)"), std::string::npos);
}

}  // namespace

namespace {

// An HDAE model's Y and YPRIME hold all its parts (MEXX keeps the
// multipliers of the constraint parts behind the states); the tolerances
// stay per state.
TEST(RunSetupHdae, StateVectorsHoldEveryPart) {
    // No fixture is used, so the test makes, installs and resets the record by itself and calls
    // aadsSetupModel with plain arrays in place of a model's answers.
    auto owned = std::make_unique<kernel::KernelState>();
    kernel::setCurrentKernelState(owned.get());
    kernel::resetKernelState(0);
    const int info[3] = {2, 0, 0};
    int dim[20] = {};
    dim[0] = 4;   // states
    dim[11] = 4;  // F_1
    // F_4 and F_5 in DIM(18) and DIM(19), where the DSblock set-up keeps an
    // HDAE model's parts.
    dim[kernel::kDimFirstHdaePartKept] = 1;
    dim[kernel::kDimFirstHdaePartKept + 1] = 1;
    const double reals[8] = {0, 1, 0, 1e-4, 0, 0, 0, 0};
    const int ints[6] = {500, 8, 0, 0, 0, 0};
    int ierr = -1;
    kernel::aadsSetupModel(info, dim, reals, ints, &ierr);
    ASSERT_EQ(ierr, 0);
    const auto& l = kernel::currentKernelState().layout;
    // Four states and one multiplier for each of the two constraint parts: 4 + 1 + 1 = 6. The
    // tolerances below stay at 4.
    EXPECT_EQ(kernel::storageDoubles(l.Y).size(), 6u);
    EXPECT_EQ(kernel::storageDoubles(l.YPRIME).size(), 6u);
    EXPECT_EQ(kernel::storageDoubles(l.RTOL).size(), 4u);
    // The order matters: aadsFreeAll works on the current record, so it runs before the pointer is
    // cleared, and both come before owned is destroyed.
    kernel::aadsFreeAll();
    kernel::clearCurrentKernelState();
}

}  // namespace
