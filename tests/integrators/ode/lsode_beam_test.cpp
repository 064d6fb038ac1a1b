// The Nordsieck drivers on the beam's run, as the integration driver calls
// them: the kernel's callbacks and the work arrays of the method set-up.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrators/ode/lsode.h"
#include "integrators/registration.h"
#include "kernel/driver/method_table.h"
#include "kernel/codes/dsblock_layout.h"
#include "kernel/driver/integrator_interface.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/run/run_checks.h"
#include "kernel/run/run_setup.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/beam_fixture.h"
#include "tests/support/scripted_model.h"
#include "tests/support/run_call.h"

namespace {

// The method set-up sizes the work arrays from the registered records.
class NordsieckBeam : public testsupport::BeamFixture {
protected:
    void SetUp() override {
        testsupport::BeamFixture::SetUp();
        integrators::forEachIntegrationMethod(&kernel::registerMethod);
    }
    void TearDown() override {
        kernel::aadsFreeAll();
        BeamFixture::TearDown();
    }
};

// The dummy state (NEQ 1, y' = 0) goes from output point to output point
// with IDID 3, stays at its start value, and the evaluation state is back
// to 0 after every return.
TEST_F(NordsieckBeam, DummyStateFromPointToPoint) {
    for (int method : {kernel::kMethodLsode1, kernel::kMethodLsode2, kernel::kMethodLsodar}) {
        SCOPED_TRACE(method);
        testsupport::CapturedLog log;
        const int id = 1, option = -1;
        int ierr = -1;
        kernel::aadsInitModel(&id, &option, "dsblock", &ierr, 7);
        ASSERT_EQ(ierr, 0) << log.all();
        kernel::KernelState& s = state();
        s.experiment.StartTime = 0;
        s.experiment.StopTime = 1;
        s.experiment.nInterval = 4;
        s.experiment.Algorithm = method;
        int result = 0;
        kernel::aadsCheckParameters(&result);
        ASSERT_EQ(result, 0) << log.all();
        kernel::aadsCheckSettings(&ierr);
        ASSERT_EQ(ierr, 0) << log.all();
        kernel::aadsSetupGrid(&ierr);
        ASSERT_EQ(ierr, 0) << log.all();
        ASSERT_EQ(s.sizes.NEQ, 1);

        kernel::IntegratorInterface& in = s.integrator;
        EXPECT_EQ(in.info(16), method == kernel::kMethodLsode2 ? 1 : 0);
        int neq = s.sizes.NEQ;
        double* y = kernel::storageDoubles(s.layout.Y).data();
        double* rtol = kernel::storageDoubles(s.layout.RTOL).data();
        double* atol = kernel::storageDoubles(s.layout.ATOL).data();
        double* rwork = kernel::storageDoubles(s.method.RWORK).data();
        int* iwork = kernel::storageInts(s.method.IWORK).data();
        ASSERT_NE(rwork, nullptr);
        ASSERT_NE(iwork, nullptr);
        int lrw = s.method.LRW;
        int liw = s.method.LIW;
        const double y0 = y[0];
        in.info(4) = 0;
        double t = 0;
        double rpar = 0;
        int ipar = 0;
        for (int k = 1; k <= 4; ++k) {
            double tout = 0.25 * k;
            int idid = 0;
            const bool lsodar = method == kernel::kMethodLsodar;
            const kernel::IntegratorCall c =
                testsupport::inRun({.rightHandSide = kernel::aadsff,
                                    .indicators = lsodar ? kernel::AADSFH : nullptr,
                                    .odeJacobian = kernel::AADSJ1,
                                    .NEQ = &neq,
                                    .T = &t,
                                    .Y = y,
                                    .TOUT = &tout,
                                    .INFO = in.INFO,
                                    .RTOL = rtol,
                                    .ATOL = atol,
                                    .OPTIONS = in.OPTIONS,
                                    .STATS = in.STATS,
                                    .IDID = &idid,
                                    .RWORK = rwork,
                                    .LRW = &lrw,
                                    .IWORK = iwork,
                                    .LIW = &liw,
                                    .RPAR = &rpar,
                                    .IPAR = &ipar,
                                    .NG = lsodar ? &s.sizes.NG : nullptr});
            const int rc = lsodar ? integrators::RPDOC1(c) : integrators::RPDOB1(c);
            ASSERT_EQ(rc, 0) << log.all();
            EXPECT_EQ(idid, 3);
            EXPECT_EQ(t, tout);
            EXPECT_EQ(y[0], y0);
            EXPECT_EQ(kernel::getRunFlagsBlock()[3], 0);
        }
        EXPECT_GT(in.stats(11), 0);
        kernel::aadsFreeAll();
    }
}

class NordsieckScripted : public testsupport::ScriptedRun {};

// y' = -x through the kernel's right-hand side and Jacobian callbacks; the
// difference columns run with the evaluation state 1 and leave it at 0.
TEST_F(NordsieckScripted, DecayThroughTheKernelCallbacks) {
    for (int bdf : {0, 1}) {
        SCOPED_TRACE(bdf);
        setUpRun({.nx = 1, .xScale = {1.0}});
        model().derivatives = [](const double* x, const double*, const double*, double* f) {
            f[0] = -x[0];
        };
        testsupport::OneState a(60, 21);
        a.info[15] = bdf;
        ASSERT_EQ(integrators::RPDOB1(testsupport::inRun(
                      {.rightHandSide = kernel::aadsff, .odeJacobian = kernel::AADSJ1}, a)),
                  0);
        EXPECT_EQ(a.idid, 3);
        EXPECT_NEAR(a.y, std::exp(-1.0), 1e-5);
        EXPECT_EQ(kernel::getRunFlagsBlock()[3], 0);
    }
}

}  // namespace

namespace {

// In one-step mode LSODAR asks the model before each return whether the
// step ends in an event: a pending event turns that step's IDID 1 into 5 at
// the step's end; the next call steps on.
TEST_F(NordsieckScripted, LsodarOneStepEventQuery) {
    setUpRun({.nx = 1, .xScale = {1.0}});
    model().derivatives = [](const double* x, const double*, const double*, double* f) {
        f[0] = -x[0];
    };
    int ng = 0;
    testsupport::OneState a(60, 21);
    a.info[2] = 1;   // one step per call
    a.info[17] = 1;  // stop at events
    auto call = [&] {
        return integrators::RPDOC1(testsupport::inRun({.rightHandSide = kernel::aadsff,
                                                       .indicators = kernel::AADSFH,
                                                       .odeJacobian = kernel::AADSJ1,
                                                       .NG = &ng},
                                                      a));
    };
    ASSERT_EQ(call(), 0);
    ASSERT_EQ(a.idid, 1);
    ASSERT_EQ(call(), 0);
    ASSERT_EQ(a.idid, 1);
    const int steps = a.stats[10];
    kernel::getRunFlagsBlock()[kernel::runflag::kPendingEvent] = 1;
    ASSERT_EQ(call(), 0);
    EXPECT_EQ(a.idid, 5);
    EXPECT_EQ(a.t, a.options[6]);  // T = TN
    EXPECT_EQ(a.stats[10], steps + 1);
    EXPECT_EQ(kernel::getRunFlagsBlock()[3], 0);
    ASSERT_EQ(call(), 0);
    EXPECT_EQ(a.idid, 1);
    EXPECT_EQ(a.stats[10], steps + 2);
}

}  // namespace
