// ODASSL and MEXX drive the beam through the integration driver, as a run
// that selects method 9 or 10 calls them: the kernel's residual and part
// callbacks, NE = NT and the split record of an ODE model.

#include <gtest/gtest.h>

#include <vector>

#include "integrators/dae/mexx.h"
#include "integrators/dae/odassl.h"
#include "integrators/registration.h"
#include "kernel/driver/integration_driver.h"
#include "kernel/driver/method_catalogue.h"
#include "kernel/driver/method_table.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/integrators/dae/hdae_problems.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/pendulum_model.h"
#include "tests/support/scripted_integrator.h"

namespace {

class HdaeBeam : public testsupport::DriverFixture {};

TEST_F(HdaeBeam, OdasslAndMexxDriveTheBeam) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    for (int method : {kernel::kMethodOdassl, kernel::kMethodMexx}) {
        SCOPED_TRACE(method);
        testsupport::CapturedLog log;
        ASSERT_EQ(setUpRun([method](kernel::KernelState& s) {
                      s.experiment.nInterval = 10;
                      s.experiment.Algorithm = method;
                  }),
                  0)
            << log.all();
        const std::vector<testsupport::DriverReturn> r = runToEnd();
        ASSERT_EQ(r.size(), 12u) << log.all();
        EXPECT_EQ(r.back().status, 1);
        for (int k = 0; k <= 10; ++k) EXPECT_DOUBLE_EQ(r[static_cast<std::size_t>(k)].t, k * 0.1);
        // The dummy state's derivative is 0: it stays at its start value.
        EXPECT_DOUBLE_EQ(kernel::storageDoubles(state().layout.current.x)[0], 1.0);
        EXPECT_EQ(state().driver.runStatus, 1);
        EXPECT_EQ(log.all(), "");
    }
}

// The index-2 pendulum as a DSblock model through the driver over one
// interval: MEXX hands the model its multiplier in the velocity constraint's
// part and reaches about the digits of a direct call (5.8 at 1e-6; the
// first step chosen from the model's own scale differs a little through the
// kernel's scaled states), on the constraints.
TEST_F(HdaeBeam, MexxDrivesTheIndexTwoPendulum) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    testsupport::PendulumModel pendulum;
    testsupport::PendulumModel::active() = &pendulum;
    kernel::installModelEntryTable(pendulum.table());
    testsupport::CapturedLog log;
    ASSERT_EQ(setUpRun([](kernel::KernelState& s) {
                  s.experiment.StopTime = hdaeproblems::kPendulumEnd;
                  s.experiment.nInterval = 1;
                  s.experiment.Tolerance = 1e-6;
                  s.experiment.Algorithm = kernel::kMethodMexx;
              }),
              0)
        << log.all();
    const std::vector<testsupport::DriverReturn> r = runToEnd(5000);
    ASSERT_EQ(r.back().status, 1) << log.all();
    const double* x = kernel::storageDoubles(state().layout.current.x).data();
    EXPECT_GT(hdaeproblems::digits(x, hdaeproblems::kPendulumReference), 5.3);
    EXPECT_EQ(log.all(), "");
    EXPECT_NEAR(x[0] * x[0] + x[1] * x[1], 1.0, 1e-6);
    EXPECT_NEAR(x[0] * x[2] + x[1] * x[3], 0.0, 1e-6);
    testsupport::PendulumModel::active() = nullptr;
}

// The index-2 pendulum through the driver with both HDAE methods at three
// tolerances. ODASSL solves for the multiplier of the velocity constraint
// beside the states and the model reads it, as under MEXX: the constraint
// force acts (the model reads the reference multiplier at the end) and both
// follow the reference trajectory to about their tolerance. Without the
// multiplier ODASSL reached 0.6 digits at every tolerance.
TEST_F(HdaeBeam, BothHdaeMethodsFollowThePendulum) {
    integrators::forEachIntegrationMethod(&kernel::registerMethod);
    const struct {
        int method;
        double tol;
        double digits;
    } cases[] = {
        {kernel::kMethodOdassl, 1e-4, 2.9}, {kernel::kMethodOdassl, 1e-7, 5.4},
        {kernel::kMethodOdassl, 1e-10, 7.7}, {kernel::kMethodMexx, 1e-4, 4.2},
        {kernel::kMethodMexx, 1e-7, 8.2},    {kernel::kMethodMexx, 1e-10, 11.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " tol " << c.tol);
        testsupport::PendulumModel pendulum;
        testsupport::PendulumModel::active() = &pendulum;
        kernel::installModelEntryTable(pendulum.table());
        testsupport::CapturedLog log;
        ASSERT_EQ(setUpRun([&](kernel::KernelState& s) {
                      s.experiment.StopTime = hdaeproblems::kPendulumShortEnd;
                      s.experiment.nInterval = 30;
                      s.experiment.Tolerance = c.tol;
                      s.experiment.Algorithm = c.method;
                  }),
                  0)
            << log.all();
        const std::vector<testsupport::DriverReturn> r = runToEnd(20000);
        ASSERT_EQ(r.back().status, 1) << log.all();
        EXPECT_EQ(r.back().t, hdaeproblems::kPendulumShortEnd);
        EXPECT_EQ(log.all(), "");
        const double* x = kernel::storageDoubles(state().layout.current.x).data();
        EXPECT_GT(hdaeproblems::digits(x, hdaeproblems::kPendulumShortReference), c.digits);
        EXPECT_NEAR(pendulum.multiplier, hdaeproblems::kPendulumShortMultiplier, 0.01);
        EXPECT_NEAR(x[0] * x[0] + x[1] * x[1], 1.0, 10 * c.tol);
        EXPECT_NEAR(x[0] * x[2] + x[1] * x[3], 0.0, 10 * c.tol);
        kernel::aadsFreeAll();
        testsupport::PendulumModel::active() = nullptr;
    }
}

}  // namespace
