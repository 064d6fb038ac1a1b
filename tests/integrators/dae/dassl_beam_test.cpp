// The DASSL driver on the beam's run, as the integration driver calls it:
// the kernel's residual and Jacobian callbacks and the work arrays of the
// method set-up.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "integrators/dae/dassl.h"
#include "integrators/registration.h"
#include "kernel/driver/method_table.h"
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

// Registration comes after the base set-up, and the kernel's storages are freed before the base
// tear-down, so the kernel part is undone in reverse order around the beam fixture.
class DasslBeam : public testsupport::BeamFixture {
protected:
    void SetUp() override {
        BeamFixture::SetUp();
        integrators::forEachIntegrationMethod(&kernel::registerMethod);
    }
    void TearDown() override {
        kernel::aadsFreeAll();
        BeamFixture::TearDown();
    }
};

// The dummy state (NEQ 1, y' = 0) goes from output point to output point
// with IDID 3 and stays at its start value.
TEST_F(DasslBeam, DummyStateFromPointToPoint) {
    testsupport::CapturedLog log;
    const int id = 1, option = -1;
    int ierr = -1;
    // The trailing 7 is the length of "dsblock", passed separately from the characters in the
    // Fortran manner. IERR starts at -1, so the 0 asserted next must have been written by the
    // call.
    kernel::aadsInitModel(&id, &option, "dsblock", &ierr, 7);
    ASSERT_EQ(ierr, 0) << log.all();
    kernel::KernelState& s = state();
    s.experiment.StartTime = 0;
    s.experiment.StopTime = 1;
    s.experiment.nInterval = 4;
    s.experiment.Algorithm = kernel::kMethodDassl;
    int result = 0;
    // Parameters, settings and grid are taken in this order. Each step is asserted at once,
    // because the sizes, layout and work arrays read below are only meaningful when all of them
    // succeeded.
    kernel::aadsCheckParameters(&result);
    ASSERT_EQ(result, 0) << log.all();
    kernel::aadsCheckSettings(&ierr);
    ASSERT_EQ(ierr, 0) << log.all();
    kernel::aadsSetupGrid(&ierr);
    ASSERT_EQ(ierr, 0) << log.all();
    ASSERT_EQ(s.sizes.NEQ, 1);
    // DASSL's lengths for one equation: 20 + NEQ = 21 integers, and with a maximum order of 5, 40
    // + (5 + 4) * NEQ + NEQ * NEQ = 50 reals.
    EXPECT_EQ(s.method.LIW, 21);
    EXPECT_EQ(s.method.LRW, 50);

    kernel::IntegratorInterface& in = s.integrator;
    int neq = s.sizes.NEQ;
    double* y = kernel::storageDoubles(s.layout.Y).data();
    double* yp = kernel::storageDoubles(s.layout.YPRIME).data();
    double* rtol = kernel::storageDoubles(s.layout.RTOL).data();
    double* atol = kernel::storageDoubles(s.layout.ATOL).data();
    double* rwork = kernel::storageDoubles(s.method.RWORK).data();
    int* iwork = kernel::storageInts(s.method.IWORK).data();
    ASSERT_NE(y, nullptr);
    ASSERT_NE(rwork, nullptr);
    ASSERT_NE(iwork, nullptr);
    int lrw = s.method.LRW;
    int liw = s.method.LIW;
    // The start value is kept apart because the driver writes its solution through y; each output
    // point is compared with this copy.
    const double y0 = y[0];
    in.info(4) = 0;  // no TSTOP in this direct run
    double t = 0;
    double rpar = 0;
    int ipar = 0;
    int steps = 0;
    // t, y, yp and both work arrays carry over from call to call, so each call continues the same
    // integration. The output points 0.25, 0.5, 0.75 and 1 are exact in binary.
    for (int k = 1; k <= 4; ++k) {
        double tout = 0.25 * k;
        int idid = 0;
        ASSERT_EQ(integrators::RPDAA1(testsupport::inRun({.residual = kernel::AADSFD,
                                                          .daeJacobian = kernel::AADSJ2,
                                                          .NEQ = &neq,
                                                          .T = &t,
                                                          .Y = y,
                                                          .YPRIME = yp,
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
                                                          .IPAR = &ipar})),
                  0)
            << log.all();
        // IDID 3 means that the step went past TOUT and the solution there was interpolated, which
        // is possible because no TSTOP holds the step back.
        EXPECT_EQ(idid, 3);
        EXPECT_EQ(t, tout);
        EXPECT_EQ(y[0], y0);
        // Equality is allowed here: when an earlier step already reached beyond this output point,
        // the call only interpolates and the step count stays as it was.
        EXPECT_GE(in.stats(11), steps);
        steps = in.stats(11);
    }
    EXPECT_GT(steps, 0);
    // Flag 3 is raised while the iteration matrix is being formed, so after the run it has to be
    // back at 0.
    EXPECT_EQ(kernel::getRunFlagsBlock()[3], 0);
}

}  // namespace

namespace {

// Every accepted step hands its time to the model's extra evaluation.
class DasslScripted : public testsupport::ScriptedRun {};

TEST_F(DasslScripted, ExtraEvaluationAfterEveryAcceptedStep) {
    setUpRun({.nx = 1, .xScale = {1.0}});
    model().derivatives = [](const double* x, const double*, const double*, double* f) {
        f[0] = -x[0];
    };
    testsupport::OneState a(50, 21);
    // The start derivative has to agree with the model: f = -x gives -1 for a start value of 1.
    // The expected end value exp(-1) belongs to the same start and a unit interval.
    a.yp = -1;
    ASSERT_EQ(integrators::RPDAA1(testsupport::inRun(
                  {.residual = kernel::AADSFD, .daeJacobian = kernel::AADSJ2}, a)),
              0);
    EXPECT_EQ(a.idid, 3);
    EXPECT_NEAR(a.y, std::exp(-1.0), 1e-4);
    EXPECT_GT(a.stats[10], 0);
    // Equality with the step count means one extra evaluation for each accepted step and none for
    // a rejected one.
    EXPECT_EQ(model().setPointerCalls, a.stats[10]);
    // The model was evaluated for residuals and difference columns only.
    for (int mode : model().modes) EXPECT_EQ(mode, 2);
}

}  // namespace
