#include "integrators/dae/idassl_state.h"
#include "integrators/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrators/dae/dassl.h"
#include "integrators/dae/idassl.h"
#include "integrators/dae/mexx.h"
#include "integrators/dae/odassl.h"
#include "integrators/fixed/fixed_step.h"
#include "integrators/ode/deabm.h"
#include "integrators/ode/dopri.h"
#include "integrators/ode/grk4t.h"
#include "integrators/ode/lsode.h"
#include "kernel/codes/integrator_codes.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scripted_integrator.h"
#include "tests/support/work_lengths.h"
#include "tests/support/stand_in_method.h"

namespace {

using testsupport::CapturedLog;

class Registration : public testsupport::DriverFixture {};

// Every method number has one record, with its family's work lengths and a
// call; the records of shared drivers serve all their numbers.
TEST_F(Registration, EveryMethodHasOneRecord) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    struct Case {
        int method;
        const char* name;
        kernel::WorkLengthsFn workLengths;
    };
    const Case cases[] = {
        {kernel::kMethodDeabm, "DEABM", &integrators::deabmWorkLengths},
        {kernel::kMethodLsode1, "LSODE", &integrators::lsodeWorkLengths},
        {kernel::kMethodLsode2, "LSODE", &integrators::lsodeWorkLengths},
        {kernel::kMethodLsodar, "LSODAR", &integrators::lsodarWorkLengths},
        {kernel::kMethodDopri5, "DOPRI5", &integrators::dopriWorkLengths},
        {kernel::kMethodDopri8, "DOPRI8", &integrators::dopriWorkLengths},
        {kernel::kMethodGrk4t, "GRK4T", &integrators::grk4tWorkLengths},
        {kernel::kMethodDassl, "DASSL", &integrators::dasslWorkLengths},
        {kernel::kMethodOdassl, "ODASSL", &integrators::odasslWorkLengths},
        {kernel::kMethodMexx, "MEXX", &integrators::mexxWorkLengths},
        {kernel::kMethodEuler, "RKFIX", &integrators::fixedStepWorkLengths},
        {kernel::kMethodRkfix2, "RKFIX", &integrators::fixedStepWorkLengths},
        {kernel::kMethodRkfix3, "RKFIX", &integrators::fixedStepWorkLengths},
        {kernel::kMethodRkfix4, "RKFIX", &integrators::fixedStepWorkLengths},
        {kernel::kMethodIdassl, "IDASSL", &integrators::idasslWorkLengths},
    };
    EXPECT_EQ(std::size(cases), static_cast<std::size_t>(kernel::lastMethodNumber()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const kernel::IntegrationMethod* m = kernel::integrationMethod(c.method);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->name, c.name);
        EXPECT_EQ(m->workLengths, c.workLengths);
        EXPECT_NE(m->call, nullptr);
        // The kernel's tests act on the stand-in rows' traits: the records
        // carry the same.
        EXPECT_TRUE(m->row(c.method).traits == testsupport::kStandInRows[c.method - 1].traits);
    }
    EXPECT_EQ(kernel::integrationMethod(0), nullptr);
    EXPECT_EQ(kernel::integrationMethod(kernel::lastMethodNumber() + 1), nullptr);
    // Registering again replaces: still one record a number.
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    EXPECT_EQ(kernel::methodTable().count, 11);
}

TEST_F(Registration, DasslDrivesTheBeam) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);

    CapturedLog log;
    ASSERT_EQ(setUpRun([](kernel::KernelState& s) { s.experiment.nInterval = 10; }), 0);
    const std::vector<testsupport::DriverReturn> r = runToEnd();
    ASSERT_EQ(r.size(), 12u) << log.all();
    EXPECT_EQ(r.back().status, 1);
    for (int k = 0; k <= 10; ++k) EXPECT_DOUBLE_EQ(r[static_cast<std::size_t>(k)].t, k * 0.1);
    // The dummy state's derivative is 0: it stays at its start value.
    EXPECT_DOUBLE_EQ(kernel::storageDoubles(state().layout.current.x)[0], 1.0);
    EXPECT_EQ(state().driver.runStatus, 1);
    EXPECT_GT(state().integrator.stats(11) + state().driver.steps, 0);
    EXPECT_EQ(log.all(), "");
}

class RegisteredWorkArrays : public testsupport::FreshKernelState {
protected:
    void SetUp() override {
        testsupport::FreshKernelState::SetUp();
        saved_ = kernel::methodTable();
        integrators::forEachIntegrationMethod(&kernel::registerMethod);
    }
    void TearDown() override {
        kernel::aadsMethodFree();
        kernel::methodTable() = saved_;
        testsupport::FreshKernelState::TearDown();
    }
    kernel::MethodTable saved_;
};

using testsupport::WorkCase;

// Lengths worked out by hand from the methods' formulas (a = 12, b = 5,
// c = 24 unless ordmax limits them; no sparse solver), as the catalogue sizes
// the arrays from the registered records. DASSL, ODASSL and MEXX have their
// own tests (tests/integrators/dae/*_lengths_test.cpp).
const WorkCase kWorkCases[] = {
    // N 3, NG 2, NZ 2.
    {1, 3, 2, 2, 0, 50, 193},
    {2, 3, 2, 2, 0, 20, 68},
    {3, 3, 2, 2, 0, 23, 58},
    {4, 3, 2, 2, 0, 23, 74},
    {5, 3, 2, 2, 0, 6, 39},
    {6, 3, 2, 2, 0, 6, 39},
    {7, 3, 2, 2, 0, 16, 39},
    {11, 3, 2, 2, 0, 0, 3},
    {12, 3, 2, 2, 0, 0, 9},
    {13, 3, 2, 2, 0, 0, 15},
    {14, 3, 2, 2, 0, 0, 21},
    {15, 3, 2, 2, 0, 23, 92},  // 40 + (5 + 4) N + N^2 + the inline area 5 N + 1
    // A model without states.
    {1, 0, 0, 0, 0, 50, 130},
    {3, 0, 0, 0, 0, 20, 22},
    {4, 0, 0, 0, 0, 20, 22},
    {7, 0, 0, 0, 0, 13, 3},
    {11, 0, 0, 0, 0, 0, 0},
    {15, 0, 0, 0, 0, 20, 41},
    // ordmax limits a and b.
    {2, 2, 0, 0, 3, 20, 34},
    {3, 2, 0, 0, 3, 22, 40},
    {4, 2, 1, 0, 1, 22, 43},
    // Numbers outside 2..15 take DEABM's lengths.
    {16, 2, 0, 0, 0, 50, 172},
};

TEST_F(RegisteredWorkArrays, FollowTheMethodsFormulas) {
    for (const WorkCase& c : kWorkCases) {
        SCOPED_TRACE(testsupport::workCaseLabel(c));
        auto& s = state();
        ASSERT_NO_FATAL_FAILURE(testsupport::expectWorkArrays(s, c));
        // Blocks exist exactly for the lengths of at least 1.
        EXPECT_EQ(kernel::storageInts(s.method.IWORK).size(), static_cast<std::size_t>(c.liw));
        EXPECT_EQ(s.method.IWORK == 0, c.liw == 0);
        EXPECT_EQ(s.method.RWORK == 0, c.lrw == 0);
        // A second call releases the first blocks.
        EXPECT_EQ(kernel::storageBlockCount(), static_cast<std::size_t>((c.liw > 0) + (c.lrw > 0)));
    }
}

// The beam with an own state s' = 1 from 0 and the indicator s - 0.3: as
// "DASSL" it stops at the crossing t = 0.3 and handles it as an event.
void crossingCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                  double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                  double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    testsupport::EventScript::call(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z,
                                   timeEventBlock, runFlagsBlock, extra, ierr);
    if (z != nullptr && x != nullptr) z[0] = x[0] - 0.3;
}

TEST_F(Registration, DasslWithIndicatorsStopsAtTheCrossing) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    model.ownState = true;
    model.dim[11] = 1;
    model.parts[0] = 1;
    model.derivative = 1;
    model.dim[3] = 1;  // one indicator function in the fourth part
    model.sig[3] = 1;
    model.parts[3] = 1;
    model.dim[8] = 8;
    kernel::ModelEntryTable table = state().entry.table;
    table.dsblockCall = &crossingCall;
    kernel::installModelEntryTable(table);
    CapturedLog log;
    ASSERT_EQ(setUpRun([](kernel::KernelState& s) { s.experiment.nInterval = 4; }), 0)
        << log.all();
    ASSERT_EQ(state().sizes.NG, 1);
    const std::vector<testsupport::DriverReturn> r = runToEnd();
    EXPECT_EQ(r.back().status, 1) << log.all();
    ASSERT_EQ(events.eventTimes.size(), 1u) << log.all();
    EXPECT_NEAR(events.eventTimes[0], 0.3, 1e-9);
    EXPECT_NEAR(kernel::storageDoubles(state().layout.current.x)[0], 1.0, 1e-9);
    EXPECT_GT(state().integrator.stats(8), 0);
    EXPECT_EQ(log.all(), "");
}

// The ODE methods, a stand-in for a new one among them, take the beam from
// point to point; the fixed-step ones on their grid, at their order.
TEST_F(Registration, OdeMethodsDriveTheBeam) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    testsupport::registerStandInMethod();
    for (const int method : testsupport::registeredOdeMethods()) {
        if (kernel::methodPropertiesOf(method).modelForm != kernel::kFormOde) continue;
        SCOPED_TRACE(method);
        CapturedLog log;
        ASSERT_EQ(setUpRun([method](kernel::KernelState& s) {
                      s.experiment.nInterval = 10;
                      s.experiment.Algorithm = method;
                      s.experiment.MaxFixedStep = 0.05;
                  }),
                  0)
            << log.all();
        const std::vector<testsupport::DriverReturn> r = runToEnd();
        ASSERT_EQ(r.size(), 12u) << log.all();
        EXPECT_EQ(r.back().status, 1);
        for (int k = 0; k <= 10; ++k) EXPECT_NEAR(r[static_cast<std::size_t>(k)].t, k * 0.1, 1e-12);
        if (kernel::isFixedStepMethod(method)) {
            EXPECT_EQ(state().integrator.stats(kernel::stats::kLastOrder),
                      kernel::methodPropertiesOf(method).methodOrder);
        }
        EXPECT_EQ(state().driver.runStatus, 1);
        EXPECT_EQ(log.all(), "");
        kernel::aadsFreeAll();
    }
}

// The beam with an own state in the inline form, s' = 1 from 0 (DIM(12) = 1:
// the state is solved for its value): the model's code solves its
// discretized equation s'_pred + (X - s_pred)/CJ - 1 = 0 for X = s with the
// inline corrector whenever the step asks (the inline record running),
// asks for a stop after the first accepted step that reaches s = 0.3, and
// has a time event at 0.9.
struct InlineBeam {
    int solves = 0;
    bool stopAsked = false;
    double pd[1] = {0};
    int ipvt[1] = {0};
};
InlineBeam* g_inlineBeam = nullptr;

void inlineCall(int* mode, int* request, double* time, double* x, double* xd, double* u,
                double* dp, int* ip, int* lp, double* f, double* y, double* w, double* z,
                double* timeEventBlock, int* runFlagsBlock, void* extra, int* ierr) {
    testsupport::EventScript::call(mode, request, time, x, xd, u, dp, ip, lp, f, y, w, z,
                                   timeEventBlock, runFlagsBlock, extra, ierr);
    kernel::KernelState& s = kernel::currentKernelState();
    if (*mode == kernel::kModeEvent) runFlagsBlock[kernel::runflag::kPendingEvent] = 0;
    if (*mode != kernel::kModeDerivatives || *ierr != 0) return;
    if (f != nullptr) f[0] = 1.0;
    integrators::IdasslInlineRecord& r =
        integrators::idasslInline(kernel::groupOf<kernel::MethodStates>(s));
    if (r.status != integrators::kInlineRunning || xd == nullptr || x == nullptr) return;
    ++g_inlineBeam->solves;
    double* iw = xd + s.sizes.nx;  // the inline work follows xd
    const double cj = iw[r.o2 - 1];
    const double sPred = x[0];
    const double dsPred = xd[0];
    const int n = 1;
    const int map[1] = {1};
    double X = sPred;
    double F = 0;
    int req = -1;
    int result[3] = {};
    for (int guard = 0; guard < 100; ++guard) {
        kernel::idasslInlineCorrector(&req, nullptr, &n, map, &X, &F, g_inlineBeam->pd,
                                      g_inlineBeam->ipvt, iw, result);
        if (req == 0) break;
        F = dsPred + (X - sPred) / cj - 1.0;
    }
    x[0] = X;
    if (X >= 0.3 && !g_inlineBeam->stopAsked) {
        g_inlineBeam->stopAsked = true;
        runFlagsBlock[kernel::runflag::kPendingEvent] = 1;
    }
}

TEST_F(Registration, AnInlineModelWithEventsRunsAsIdassl) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    InlineBeam beam;
    g_inlineBeam = &beam;
    model.ownState = true;
    model.info[0] = kernel::kFormInline;
    model.info[1] = 1;   // the model may ask for a stop at accepted steps
    model.dim[11] = 1;   // DIM(12): the state is the model's own
    model.parts[0] = 1;
    model.derivative = 1;
    events.startEvent = 0.9;
    events.nextEvents = {0.9};  // announced again at the stop
    kernel::ModelEntryTable table = state().entry.table;
    table.dsblockCall = &inlineCall;
    kernel::installModelEntryTable(table);
    CapturedLog log;
    ASSERT_EQ(setUpRun([](kernel::KernelState& s) {
                  s.experiment.nInterval = 4;
                  s.experiment.Algorithm = kernel::kMethodIdassl;
              }),
              0)
        << log.all();
    EXPECT_EQ(state().dims.ftype, kernel::kFormInline);
    const std::vector<testsupport::DriverReturn> r = runToEnd();
    EXPECT_EQ(r.back().status, 1) << log.all();
    EXPECT_EQ(state().driver.runStatus, 1) << log.all();
    EXPECT_GT(beam.solves, 0);
    EXPECT_EQ(state().integrator.info(kernel::info::kStopAtEvents), 1);
    // The stop asked for at a step end past 0.3, then the time event.
    ASSERT_EQ(events.eventTimes.size(), 2u) << log.all();
    EXPECT_GE(events.eventTimes[0], 0.3);
    EXPECT_LT(events.eventTimes[0], 0.9);
    EXPECT_DOUBLE_EQ(events.eventTimes[1], 0.9);
    EXPECT_NEAR(kernel::storageDoubles(state().layout.current.x)[0], 1.0, 1e-9);
    EXPECT_EQ(log.all(), "");
    g_inlineBeam = nullptr;
}

// The model's entry to the inline corrector serves the run's method: under a
// method without one the solve ends at once as failed, and nothing is read.
TEST_F(Registration, TheInlineCorrectorOfAMethodWithoutOneEndsFailed) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    const int n = 1;
    const int map[1] = {1};
    double x = 0.5, f = 0, pd[1] = {}, iw[1] = {};
    int ipvt[1] = {};
    for (const int method : {kernel::kMethodDassl, 99}) {
        SCOPED_TRACE(method);
        state().experiment.Algorithm = method;
        int request = -1;
        int result[3] = {9, 9, 9};
        EXPECT_EQ(
            kernel::idasslInlineCorrector(&request, nullptr, &n, map, &x, &f, pd, ipvt, iw, result),
            0);
        EXPECT_EQ(request, 0);
        EXPECT_EQ(result[0], -1);
        EXPECT_EQ(result[1], 0);
        EXPECT_EQ(result[2], 0);
        EXPECT_EQ(x, 0.5);
    }
}

}  // namespace
